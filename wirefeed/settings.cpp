// The settings file: baud rate, stop-bit selector, port word and optionally
// flow control and a line format, in the current directory, else in $HOME,
// else beside the program.
#include "wirefeed/settings.h"

#include "platform/runtime.h"
#include "wirefeed/messages.h"
#include "wirefeed/options.h"
#include "wirefeed/text_input.h"

namespace {

// The file's name, with the separator it takes after $HOME; without its
// first two characters, the name in the current folder and beside the
// program.
constexpr const char* HOME_SETTINGS = "/.wirefeed.cfg";
constexpr const char* LOCAL_SETTINGS = HOME_SETTINGS + 2;

// Opens `name` after the first `length` characters of `folder`, the whole
// path kept in `path`; null when it does not fit there.
FILE* open_in(char* path, const char* folder, size_t length, const char* name) {
    if (length >= CONFIG_TEXT_SIZE) return nullptr;
    memcpy(path, folder, length);
    uint16_t room = static_cast<uint16_t>(CONFIG_TEXT_SIZE - length);
    return copy_fitting(path + length, name, room) ? fopen(path, "r") : nullptr;
}

// DOS gives the program's full path, drive and folders included; a path
// too long for the buffer names no file we could open.
FILE* open_beside_program(const char* program_path, char* path) {
    const char* name = program_path;
    for (const char* p = program_path; *p; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    }
    if (name == program_path || strlen(program_path) >= CONFIG_TEXT_SIZE) return nullptr;
    return open_in(path, program_path, static_cast<size_t>(name - program_path), LOCAL_SETTINGS);
}

// Each place is tried in `path`, which keeps the name of the one opened.
FILE* open_settings(const char* program_path, char* path) {
    FILE* f = open_in(path, "", 0, LOCAL_SETTINGS);
    const char* home = getenv("HOME");
    if (!f && home) f = open_in(path, home, strlen(home), HOME_SETTINGS);
    if (!f && program_path) f = open_beside_program(program_path, path);
    if (!f) path[0] = '\0';
    return f;
}

// The next word after white space and comments into `word` (a 256-byte
// buffer).
WordResult next_word(FILE* f, char* word) {
    skip_comments(f);
    return read_word(f, word, CONFIG_TEXT_SIZE);
}

// A number of the file's, or the word that stands where it should; the
// word is kept for the refusal, and the next value is read after it.
// A number too long, or a sign without digits, is read as before: the
// open refuses the value.
bool read_number(FILE* f, int32_t* value, char* bad) {
    int c = skip_comments(f);
    if ((c >= '0' && c <= '9') || c == '-' || c == '+') return read_decimal(f, value);
    if (read_word(f, bad, CONFIG_TEXT_SIZE) == WORD_TOO_LONG) copy_fitting(bad, "...", CONFIG_TEXT_SIZE);
    return false;
}

// The optional words after the port: flow control and a line format, in
// either order, and the words for the send and the receive (options.h)
// anywhere among them, each read where it belongs when it is what it looks
// like. Reading ends at the
// first word that is none of them once the flow word is read, as words
// after the flow word always stayed unread. A word too long keeps what
// fitted: no kind has a word that long. A word read is never empty, so an
// empty flow or format word is one still to read.
void read_optional_words(FILE* f, Settings* s) {
    char word[CONFIG_TEXT_SIZE];
    while (next_word(f, word) != WORD_NONE) {
        char* to;
        if (is_setting_word(word) && s->setting_word_count < SETTINGS_WORDS)
            to = s->setting_words[s->setting_word_count++];
        else if (s->format_word[0] == '\0' && looks_like_line_format(word))
            to = s->format_word;
        else if (s->flow_word[0] == '\0')
            to = s->flow_word;
        else
            return;
        copy_fitting(to, word, CONFIG_TEXT_SIZE);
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
    if (next_word(f, s->port_spec) == WORD_TOO_LONG) s->port_spec[0] = '\0';
    read_optional_words(f, s);
    fclose(f);
    return true;
}
