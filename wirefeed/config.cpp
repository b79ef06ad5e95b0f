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
    s->from_command_line =
        static_cast<uint8_t>((o.port ? SETTING_PORT : 0) | (o.flow ? SETTING_FLOW : 0));
}

// What a command line that gives part of the line lacks, for the hint
// after the settings file's message.
const char* missing_from(const Options& o) {
    if (o.baud == 0) return o.port ? "baud rate or stop bits" : "baud rate, stop bits or port";
    if (o.stop_bits == 0) return o.port ? "stop bits" : "stop bits or port";
    return "port";
}

// A refusal of a word the settings file gave says which file.
bool refuse_from_file(const Settings* s, uint8_t word) {
    if (s->source[0] != '\0' && !(s->from_command_line & word))
        add_hint(MSG_HINT_IN_SETTINGS, s->source);
    return false;
}

// The file's baud and stop words that were no numbers, where the command
// line does not give its own.
bool check_numbers(Settings* s) {
    const char* format = MSG_ILLEGAL_BAUD_WORD;
    const char* word = s->bad_baud;
    if (s->line.baud != 0 || word[0] == '\0') {
        format = MSG_ILLEGAL_STOP_WORD;
        word = s->bad_stop;
        if (s->line.stop_bits != 0 || word[0] == '\0') return true;
    }
    refuse(format, word);
    return refuse_from_file(s, 0);
}

// The parity and data bits still unset from the line-format word, or else
// 8N. Refuses a word that is no line format.
bool resolve_line_format(Settings* s) {
    int16_t data_bits = DATA_BITS_DEFAULT;
    char parity = PARITY_DEFAULT;
    const char* word = s->format_word;
    if (word[0] != '\0' && !scan_line_format(word, &data_bits, &parity))
        return refuse(MSG_ILLEGAL_FORMAT, word);
    if (s->line.data_bits == 0) s->line.data_bits = data_bits;
    if (s->line.parity == 0) s->line.parity = parity;
    return true;
}

// The file's words for the send and the receive, under the switches the
// command line gave.
bool apply_setting_words(Settings* s, Options* o) {
    for (int16_t i = 0; i < s->setting_word_count; ++i) {
        if (!read_setting_word(s->setting_words[i], o)) return refuse_from_file(s, 0);
    }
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
    if (!load_settings(s, file_needed, argv[0])) {
        // A run with no switches for the line keeps the message alone.
        if (o.baud != 0 || o.port) add_hint(MSG_HINT_PARTIAL, missing_from(o));
        return false;
    }
    apply_options(o, s);
    s->line.shown = s->port_spec;
    return check_numbers(s) && apply_setting_words(s, &o);
}

bool configure_line(Config* c) {
    Settings* s = &c->settings;
    if (!choose_port_index(s->port_spec, &s->line.index)) return refuse_from_file(s, SETTING_PORT);
    if (!choose_flow(s->flow_word, &s->line.flow)) {
        // The file's word names the file; a /F value hears the other spellings.
        if (s->from_command_line & SETTING_FLOW) add_hint(MSG_HINT_FLOW_WORDS, nullptr);
        return refuse_from_file(s, SETTING_FLOW);
    }
    return resolve_line_format(s) || refuse_from_file(s, 0);
}
