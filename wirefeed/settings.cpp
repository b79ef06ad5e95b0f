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

// Each place is tried in `path`, which keeps the name of the one opened.
FILE* open_in_home(char* path) {
    const char* home = getenv("HOME");
    if (!home) return nullptr;
    // A HOME too long for the path buffer names no file we could open.
    int length = snprintf(path, CONFIG_TEXT_SIZE, "%s/%s", home, HOME_SETTINGS);
    if (length < 0 || length >= static_cast<int>(CONFIG_TEXT_SIZE)) return nullptr;
    return fopen(path, "r");
}

// DOS gives the program's full path, drive and folders included.
FILE* open_beside_program(const char* program_path, char* path) {
    if (!copy_fitting(path, program_path, CONFIG_TEXT_SIZE)) return nullptr;
    char* name = path;
    for (char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    }
    uint16_t room = static_cast<uint16_t>(CONFIG_TEXT_SIZE - static_cast<size_t>(name - path));
    if (name == path || !copy_fitting(name, LOCAL_SETTINGS, room)) return nullptr;
    return fopen(path, "r");
}

FILE* open_settings(const char* program_path, char* path) {
    copy_fitting(path, LOCAL_SETTINGS, CONFIG_TEXT_SIZE);
    FILE* f = fopen(LOCAL_SETTINGS, "r");
    if (!f) f = open_in_home(path);
    if (!f && program_path) f = open_beside_program(program_path, path);
    if (!f) path[0] = '\0';
    return f;
}

// A number of the file's, or the word that stands where it should; the
// word is kept for the refusal, and the next value is read after it.
// A number too long, or a sign without digits, is read as before: the
// open refuses the value.
bool read_number(FILE* f, int32_t* value, char* bad) {
    skip_comments(f);
    int c = getc(f);
    if (c != EOF) ungetc(c, f);
    if ((c >= '0' && c <= '9') || c == '-' || c == '+') return read_decimal(f, value);
    if (read_word(f, bad, CONFIG_TEXT_SIZE) == WORD_TOO_LONG) copy_fitting(bad, "...", CONFIG_TEXT_SIZE);
    return false;
}

// The optional words after the port: flow control and a line format, in
// either order, and the send's words (options.h) anywhere among them, each
// read where it belongs when it is what it looks like. Reading ends at the
// first word that is none of them once the flow word is read, as words
// after the flow word always stayed unread. A word too long keeps what
// fitted: no kind has a word that long.
void read_optional_words(FILE* f, Settings* s) {
    char word[CONFIG_TEXT_SIZE];
    bool flow_read = false, format_read = false;
    for (;;) {
        skip_comments(f);
        if (read_word(f, word, CONFIG_TEXT_SIZE) == WORD_NONE) return;
        if (is_setting_word(word) && s->send_word_count < SETTINGS_SEND_WORDS) {
            copy_fitting(s->send_words[s->send_word_count++], word, CONFIG_TEXT_SIZE);
        } else if (!format_read && looks_like_line_format(word)) {
            copy_fitting(s->format_word, word, CONFIG_TEXT_SIZE);
            format_read = true;
        } else if (!flow_read) {
            copy_fitting(s->flow_word, word, CONFIG_TEXT_SIZE);
            flow_read = true;
        } else {
            return;
        }
    }
}

}  // namespace

// Values that are missing or do not convert keep starting values that the
// port's open refuses (baud 0, stop bits 0) or the port choice does (an
// empty port word), so a broken file gets the port's own error message
// instead of a run with stale values. No fourth word leaves `flow_word`
// empty: no flow control.
bool load_settings(Settings* s, bool required, const char* program_path) {
    *s = Settings{};
    FILE* f = open_settings(program_path, s->source);
    if (!f) return !required || refuse(MSG_NO_SETTINGS, nullptr);  // a text without values
    read_number(f, &s->line.baud, s->bad_baud);
    int32_t selector = 0;
    if (read_number(f, &selector, s->bad_stop) && (selector == 0 || selector == 1))
        s->line.stop_bits = static_cast<int16_t>(selector + 1);
    skip_comments(f);
    if (read_word(f, s->port_spec, CONFIG_TEXT_SIZE) == WORD_TOO_LONG) s->port_spec[0] = '\0';
    read_optional_words(f, s);
    fclose(f);
    return true;
}
