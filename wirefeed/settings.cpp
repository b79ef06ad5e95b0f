// The settings file: baud rate, stop-bit selector, port word and optionally
// flow control and a line format, in the current directory, else in $HOME,
// else beside the program.
#include "wirefeed/settings.h"

#include "platform/runtime.h"
#include "wirefeed/messages.h"
#include "wirefeed/options.h"
#include "wirefeed/text_input.h"

namespace {

constexpr const char* LOCAL_SETTINGS = "wirefeed.cfg";
constexpr const char* HOME_SETTINGS = ".wirefeed.cfg";

FILE* open_in_home() {
    const char* home = getenv("HOME");
    if (!home) return nullptr;
    // A HOME too long for the path buffer names no file we could open.
    char path[CONFIG_TEXT_SIZE];
    int length = snprintf(path, sizeof path, "%s/%s", home, HOME_SETTINGS);
    if (length < 0 || length >= static_cast<int>(sizeof path)) return nullptr;
    return fopen(path, "r");
}

// DOS gives the program's full path, drive and folders included.
FILE* open_beside_program(const char* program_path) {
    char path[CONFIG_TEXT_SIZE];
    if (!copy_fitting(path, program_path, sizeof path)) return nullptr;
    char* name = path;
    for (char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    }
    uint16_t room = static_cast<uint16_t>(sizeof path - static_cast<size_t>(name - path));
    if (name == path || !copy_fitting(name, LOCAL_SETTINGS, room)) return nullptr;
    return fopen(path, "r");
}

FILE* open_settings(const char* program_path) {
    FILE* f = fopen(LOCAL_SETTINGS, "r");
    if (!f) f = open_in_home();
    if (!f && program_path) f = open_beside_program(program_path);
    return f;
}

// The optional words after the port: flow control and a line format, in
// either order, each read where it belongs when it is what it looks like. A
// fifth word that is neither stays unread, as words after the flow word
// always were. A word too long keeps what fitted: neither kind has a name
// that long.
void read_optional_words(FILE* f, Settings* s) {
    read_word(f, s->flow_word, CONFIG_TEXT_SIZE);
    if (looks_like_line_format(s->flow_word)) {
        copy_fitting(s->format_word, s->flow_word, CONFIG_TEXT_SIZE);
        read_word(f, s->flow_word, CONFIG_TEXT_SIZE);
        return;
    }
    read_word(f, s->format_word, CONFIG_TEXT_SIZE);
    if (!looks_like_line_format(s->format_word)) s->format_word[0] = '\0';
}

}  // namespace

// Values that are missing or do not convert keep starting values that the
// port's open refuses (baud 0, stop bits 0) or the port choice does (an
// empty port word), so a broken file gets the port's own error message
// instead of a run with stale values. No fourth word leaves `flow_word`
// empty: no flow control.
bool load_settings(Settings* s, bool required, const char* program_path) {
    *s = Settings{};
    FILE* f = open_settings(program_path);
    if (!f) return !required || refuse(MSG_NO_SETTINGS, nullptr);  // a text without values
    read_decimal(f, &s->line.baud);
    int32_t selector = 0;
    if (read_decimal(f, &selector) && (selector == 0 || selector == 1))
        s->line.stop_bits = static_cast<int16_t>(selector + 1);
    if (read_word(f, s->port_spec, CONFIG_TEXT_SIZE) == WORD_TOO_LONG) s->port_spec[0] = '\0';
    read_optional_words(f, s);
    fclose(f);
    return true;
}
