// The configuration resolved: the command line's values over the settings
// file's, then the port word, the flow word and the line format.
#include "wirefeed/config.h"

#include "platform/runtime.h"
#include "wirefeed/messages.h"
#include "wirefeed/options.h"
#include "wirefeed/port_choice.h"
#include "wirefeed/settings.h"
#include "wirefeed/text_input.h"

namespace {

constexpr char PARITY_DEFAULT = 'N';  // unless the settings say otherwise
constexpr int16_t DATA_BITS_DEFAULT = 8;

// The command line's values over the file's. Words from the command line
// that do not fit are cut to nothing, which the port choice refuses.
void apply_options(const Options& o, Settings* s) {
    if (o.baud != 0) s->line.baud = o.baud;
    if (o.stop_bits != 0) s->line.stop_bits = o.stop_bits;
    if (o.parity != 0) s->line.parity = o.parity;
    if (o.data_bits != 0) s->line.data_bits = o.data_bits;
    if (o.port) copy_fitting(s->port_spec, o.port, CONFIG_TEXT_SIZE);
    if (o.flow) copy_fitting(s->flow_word, o.flow, CONFIG_TEXT_SIZE);
}

// The parity and data bits still unset from the line-format word, or else
// 8N. Refuses a word that is no line format.
bool resolve_line_format(Settings* s) {
    int16_t data_bits = DATA_BITS_DEFAULT;
    char parity = PARITY_DEFAULT;
    const char* word = s->format_word;
    if (word[0] != '\0' && !scan_line_format(word, &data_bits, &parity)) return refuse(MSG_ILLEGAL_FORMAT, word);
    if (s->line.data_bits == 0) s->line.data_bits = data_bits;
    if (s->line.parity == 0) s->line.parity = parity;
    return true;
}

}  // namespace

bool configure(int argc, char** argv, Config* c) {
    Options& o = c->options;
    if (!parse_command_line(argc, argv, &o)) return false;
    if (o.help) return true;
    bool file_needed = o.baud == 0 || o.stop_bits == 0 || !o.port;
    // argv[0] is the program's path; null without one, as argv[argc] always is.
    Settings* s = &c->settings;
    if (!load_settings(s, file_needed, argv[0])) return false;
    apply_options(o, s);
    s->line.shown = s->port_spec;
    return true;
}

bool configure_line(Config* c) {
    Settings* s = &c->settings;
    return choose_port_index(s->port_spec, &s->line.index) && choose_flow(s->flow_word, &s->line.flow) &&
           resolve_line_format(s);
}
