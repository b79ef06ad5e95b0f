// The command line. Switches are DOS style: a slash, a letter in either
// case and, for those that take one, a colon and the value. Any other
// argument, "/DATA.BIN" (a file in the root) included, names a file.
#include "wirefeed/options.h"

#include "platform/runtime.h"
#include "serial/serial.h"  // the baud range the driver takes
#include "wirefeed/messages.h"
#include "wirefeed/text_input.h"

const char* const HELP_TEXT =
    "WIREFEED [switches] [file|*.NC]  sends a file out of a serial port\n"
    "wirefeed.cfg: baud stop(0 1) port(com1-4 or 2f8,3) [flow] [8N|7E..] [words]\n"
    "/P:port  /L:baud[,parity[,data[,stop]]]  /F:none|xon|rts|dsr  /? /H  help\n"
    "send: /W:xon|any|cts wait  /D:ms /E:ms delay per byte, LF  /T LF as CR LF\n"
    "  /O:cr|lf|crlf line ends  /Z end at Ctrl-Z  /G:n[,m] NULs before, after\n"
    "  /S:text /X:text start and end texts, ^B or \\x02 a control byte\n"
    "/R receive: /I:s until s seconds quiet  /N:n until n bytes  /Y overwrite\n"
    "  /U:x until x (%, ^Z, 0x1A)  /B:s first byte wait  /C drop NUL DC2 DC4 DEL\n";

namespace {

// The switch as typed, for the messages.
const char* switch_text;

bool refuse_switch(const char* message) { return refuse(message, switch_text); }

// A settings file's word is refused as a setting, a switch as a switch.
const char* value_refusal = MSG_ILLEGAL_SWITCH;

bool refuse_value(const char* reason) { return refuse(value_refusal, switch_text, reason); }

// The switch letters by kind, as their places below: those that take no
// value (?, H: nothing to set), then the numbers, the port and flow words,
// the named values, the texts, /L, /U and /G.
constexpr const char* SWITCH_LETTERS = "?HTRYCZDEINBPFWOSXLUG";
static_assert(OPTIONS_SWITCHES == 21, "one place a letter");
constexpr int16_t PLAIN_SWITCHES = 7;
constexpr int16_t FIRST_WORD = 12, FIRST_NAMED = 14, FIRST_TEXT = 16, LINE_PLACE = 18, UNTIL_PLACE = 19;
// Each letter's direction, by its place: 1 send only, 2 receive only.
constexpr uint8_t SWITCH_DIRECTION[] = {0, 0, 1, 0, 2, 2, 1, 1, 1, 2, 2, 2, 0, 0, 1, 1, 1, 1, 0, 2, 1};
static_assert(sizeof SWITCH_DIRECTION == OPTIONS_SWITCHES, "one direction a letter");

// The flags T, R, Y, C and Z set, as offsets in Options.
constexpr uint8_t FLAG_FIELDS[] = {offsetof(Options, send.pacing.lf_as_crlf), offsetof(Options, receive),
                                   offsetof(Options, receive_options.overwrite),
                                   offsetof(Options, receive_options.clean),
                                   offsetof(Options, send.feed.ends_at_ctrl_z)};

// A decimal number and nothing after it.
bool whole_number(const char* value, uint32_t min, uint32_t max, const char* reason, uint32_t* n) {
    const char* rest = scan_decimal(value, max, n);
    return (rest && *rest == '\0' && *n >= min) || refuse_value(reason);
}

// The numbers D, E, I, N and B: the field as its offset in Options and the
// least value last, as bytes: 12 bytes a row.
struct NumberSwitch {
    uint32_t max;
    const char* reason;
    uint16_t field;
    uint8_t min;
};
constexpr NumberSwitch NUMBER_SWITCHES[] = {
    {OPTIONS_DELAY_MAX_MS, MSG_VALUE_DELAY, offsetof(Options, send.pacing.byte_delay_ms), 0},
    {OPTIONS_DELAY_MAX_MS, MSG_VALUE_DELAY, offsetof(Options, send.pacing.line_delay_ms), 0},
    {OPTIONS_QUIET_MAX_S, MSG_VALUE_QUIET, offsetof(Options, receive_options.quiet_seconds), 1},
    {0xFFFFFFFFu, MSG_VALUE_COUNT, offsetof(Options, receive_options.limit), 1},
    {OPTIONS_QUIET_MAX_S, MSG_VALUE_FIRST_BYTE, offsetof(Options, receive_options.first_byte_seconds),
     1},
};

char* field_at(Options* o, uint16_t offset) { return reinterpret_cast<char*>(o) + offset; }

// /W's and /O's words, the value stored their place plus one.
constexpr const char* START_NAMES = "XON\0ANY\0CTS\0";
static_assert(START_XON == 1 && START_ANY == 2 && START_CTS == 3, "START_NAMES order");
constexpr const char* LINE_END_NAMES = "CR\0LF\0CRLF\0";
static_assert(LINE_END_CR == 1 && LINE_END_LF == 2 && LINE_END_CRLF == 3, "LINE_END_NAMES order");

bool read_named(const char* value, const char* names, int16_t* field, const char* reason) {
    int16_t place = name_place(value, names);
    if (place < 0) return refuse_value(reason);
    *field = static_cast<int16_t>(place + 1);
    return true;
}

// /U's byte: one character as typed ("%": the tape's closing one, the
// second), ^ and a control letter (^Z, ^C; ^? is DEL), two or more decimal
// digits (26, 04) or hexadecimal after 0x (0x1A).
bool read_terminator(const char* v, ReceiveOptions* r) {
    uint32_t n = 0;
    const char* rest = nullptr;
    if (v[0] != '\0' && v[1] == '\0') {
        n = static_cast<uint8_t>(v[0]);
        rest = v + 1;
    } else if (v[0] == '^' && v[2] == '\0') {
        char c = upper(v[1]);
        if (c == '?')
            n = 0x7F;
        else if (c >= '@' && c <= '_')
            n = static_cast<uint32_t>(c - '@');
        else
            return refuse_value(MSG_VALUE_UNTIL);
        rest = v + 2;
    } else if (v[0] == '0' && upper(v[1]) == 'X') {
        uint16_t h = 0;
        rest = scan_hex16(v, &h);
        n = h;
    } else {
        rest = scan_decimal(v, 0xFF, &n);
    }
    if (!rest || *rest != '\0' || n > 0xFF) return refuse_value(MSG_VALUE_UNTIL);
    r->until = static_cast<uint8_t>(n);
    r->until_marks = v[0] == '%' && v[1] == '\0' ? 2 : 1;  // no strcmp call
    return true;
}

bool is_parity_letter(char c) { return c != '\0' && strchr("NEOMS", upper(c)) != nullptr; }

// The ranges of /L's numbers: baud, (parity), data bits, stop bits. One
// reason for every fault of /L: it names every part's range at once.
constexpr uint8_t LINE_MIN[] = {COM_BAUD_MIN, 0, 7, 1};
constexpr uint32_t LINE_MAX[] = {COM_BAUD_MAX, 0, 8, 2};

// MODE's two-digit baud rates, as its users type them on /L: 96 is 9600.
constexpr uint8_t MODE_SHORT_BAUD[] = {11, 15, 30, 60, 12, 24, 48, 96, 19};
constexpr uint16_t MODE_BAUD[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200};
static_assert(sizeof MODE_SHORT_BAUD == sizeof MODE_BAUD / 2, "one rate a short form");
uint32_t mode_baud(uint32_t n) {
    for (int16_t i = 0; i < 9; ++i) {
        if (n == MODE_SHORT_BAUD[i]) return MODE_BAUD[i];
    }
    return n;
}

void store_line_number(int16_t at, uint32_t n, Options* o) {
    if (at == 0)
        o->baud = static_cast<int32_t>(n);
    else if (at == 2)
        o->data_bits = static_cast<int16_t>(n);
    else
        o->stop_bits = static_cast<int16_t>(n);
}

// MODE's order: baud[,parity[,data[,stop]]], parity and data bits in
// either order (the settings file's 7E puts the data bits first). A part
// after the baud rate left empty keeps its value.
bool read_line(const char* p, Options* o) {
    bool parity_seen = false, data_seen = false;
    for (int16_t at = 0;; ++at) {
        bool given = at == 0 || (*p != ',' && *p != '\0');
        if (given && (at == 1 || at == 2) && is_parity_letter(*p)) {
            if (parity_seen) return refuse_value(MSG_VALUE_LINE);
            parity_seen = true;
            o->parity = upper(*p++);
        } else if (given) {
            int16_t part = at == 1 ? 2 : at;  // a number in parity's place: the data bits
            if (part == 2 && data_seen) return refuse_value(MSG_VALUE_LINE);
            data_seen = data_seen || part == 2;
            const char* digits = p;
            uint32_t n = 0;
            p = scan_decimal(p, LINE_MAX[part], &n);
            if (!p || n < LINE_MIN[part]) return refuse_value(MSG_VALUE_LINE);
            if (part == 0 && p - digits == 2) n = mode_baud(n);
            store_line_number(part, n, o);
        }
        if (*p == '\0') return true;
        if (*p != ',' || at == 3) return refuse_value(MSG_VALUE_LINE);
        ++p;
    }
}

// /G:leader[,trailer]: NULs before and after; the trailer as the leader
// unless given.
bool read_leader(const char* value, Feed* feed) {
    uint32_t leader = 0, trailer = 0;
    const char* rest = scan_decimal(value, 0xFFFF, &leader);
    trailer = leader;
    if (rest && *rest == ',') rest = scan_decimal(rest + 1, 0xFFFF, &trailer);
    if (!rest || *rest != '\0') return refuse_value(MSG_VALUE_LEADER);
    feed->leader = static_cast<uint16_t>(leader);
    feed->trailer = static_cast<uint16_t>(trailer);
    return true;
}

// The start text's bytes, then the end text's.
uint8_t texts[2][SEND_TEXT_MAX];

// A byte of a text: ^B for a control character (^@ to ^_, in either case),
// \xHH for any byte, \\ and \^ for the two marks themselves; null when
// it is none of those.
const char* text_byte(const char* p, uint8_t* c) {
    if (*p == '^') {
        char k = upper(p[1]);
        if (k < '@' || k > '_') return nullptr;
        *c = static_cast<uint8_t>(k & 0x1F);
        return p + 2;
    }
    if (*p != '\\') {
        *c = static_cast<uint8_t>(*p);
        return p + 1;
    }
    if (p[1] == '\\' || p[1] == '^') {
        *c = static_cast<uint8_t>(p[1]);
        return p + 2;
    }
    uint16_t n = 0;
    const char* rest = upper(p[1]) == 'X' ? scan_hex16(p + 2, &n) : nullptr;
    if (!rest || rest - p != 4) return nullptr;
    *c = static_cast<uint8_t>(n);
    return rest;
}

bool read_text(const char* p, uint8_t* buffer, FeedText* text) {
    uint16_t n = 0;
    for (; *p; ++n) {
        if (n == SEND_TEXT_MAX || !(p = text_byte(p, buffer + n))) return refuse_value(MSG_VALUE_TEXT);
    }
    *text = FeedText{buffer, n};
    return true;
}

// The switch at `place` with its value (null for one that takes none).
[[gnu::noinline]] bool read_value(int16_t place, const char* value, Options* o) {
    if (place < PLAIN_SWITCHES) {
        if (place >= 2) *field_at(o, FLAG_FIELDS[place - 2]) = true;
        return true;
    }
    if (place < FIRST_WORD) {
        const NumberSwitch& n = NUMBER_SWITCHES[place - PLAIN_SWITCHES];
        return whole_number(value, n.min, n.max, n.reason,
                            reinterpret_cast<uint32_t*>(field_at(o, n.field)));
    }
    if (place < FIRST_NAMED) {
        (place == FIRST_WORD ? o->port : o->flow) = value;
        return true;
    }
    // Both enums are int16_t underneath.
    if (place == FIRST_NAMED)
        return read_named(value, START_NAMES, reinterpret_cast<int16_t*>(&o->send.start),
                          MSG_VALUE_START);
    if (place < FIRST_TEXT)
        return read_named(value, LINE_END_NAMES, reinterpret_cast<int16_t*>(&o->send.pacing.line_end),
                          MSG_VALUE_LINE_END);
    if (place < LINE_PLACE) {
        int16_t which = place - FIRST_TEXT;
        return read_text(value, texts[which], &o->send.feed.start + which);
    }
    if (place == LINE_PLACE) return read_line(value, o);
    if (place == UNTIL_PLACE) return read_terminator(value, &o->receive_options);
    return read_leader(value, &o->send.feed);
}

[[gnu::noinline]] bool read_switch(const char* text, Options* o) {
    switch_text = text;
    const char* known = strchr(SWITCH_LETTERS, upper(text[1]));
    if (!known) return refuse_switch(MSG_UNKNOWN_SWITCH);
    int16_t place = static_cast<int16_t>(known - SWITCH_LETTERS);
    o->given[place] = 1;
    o->one_way[SWITCH_DIRECTION[place]] = text;
    bool plain = place < PLAIN_SWITCHES;
    const char* value = nullptr;
    if (text[2] == ':') {
        if (plain) return refuse_switch(MSG_SWITCH_TAKES_NO_VALUE);
        // An empty value would quietly undo the settings file's word.
        value = text + 3;
        if (*value == '\0') return refuse_switch(MSG_SWITCH_NEEDS_VALUE);
    } else if (!plain) {
        return refuse_switch(MSG_SWITCH_NEEDS_VALUE);
    }
    return read_value(place, value, o);
}

// The settings file's words, as the places of the switches each stands
// for: the send's, then the receive's; "ctrlz" and "clean" alone.
constexpr const char* SETTING_WORDS =
    "START=\0END=\0LEADER=\0EOL=\0CTRLZ\0UNTIL=\0CLEAN\0FIRST=\0QUIET=\0";
constexpr uint8_t SETTING_WORD_PLACES[] = {16, 17, 20, 15, 6, 19, 5, 11, 9};
static_assert(sizeof SETTING_WORD_PLACES == SETTINGS_WORDS, "a place a word");

// A switch starts at `p`: a slash, a letter (or ?), then the end, a colon
// or the next switch run on ("/R/I:10", as DOS users type them). "/DATA.BIN"
// is none; a value's own slash ("/F:XON/XOFF") starts none either.
bool switch_starts(const char* p) {
    return p[0] == '/' && p[1] != '\0' && p[1] != '/' && (p[2] == '\0' || p[2] == ':' || p[2] == '/');
}

// Switches run together, each copied out to a terminated text of its own
// (the values stay in use); the DOS command line holds at most 127
// characters, so the room here never runs out on DOS.
char run_texts[CONFIG_TEXT_SIZE];
uint16_t run_used;

bool read_switch_run(const char* a, Options* o) {
    while (*a) {
        const char* end = a + 2;
        while (*end && !switch_starts(end)) ++end;
        // The last one is terminated already.
        if (*end == '\0') return read_switch(a, o);
        uint16_t length = static_cast<uint16_t>(end - a);
        if (length + 1u > static_cast<uint16_t>(CONFIG_TEXT_SIZE - run_used))
            return refuse(MSG_UNKNOWN_SWITCH, a);
        char* text = run_texts + run_used;
        memcpy(text, a, length);
        text[length] = '\0';
        run_used = static_cast<uint16_t>(run_used + length + 1);
        if (!read_switch(text, o)) return false;
        a = end;
    }
    return true;
}

// /?, /H, /HELP, -?, -h, --help, in any case.
bool asks_for_help(const char* a) {
    if (a[0] == '-' && a[1] == '-') ++a;
    return (a[0] == '/' || a[0] == '-') && name_place(a + 1, "?\0H\0HELP\0") >= 0;
}

bool names_a_file(const char* name) {
    FILE* f = fopen(name, "rb");
    if (f) fclose(f);
    return f != nullptr;
}

// A name in quotes, as other programs take it: "PART.NC" is PART.NC.
char* unquoted(char* a) {
    size_t n = strlen(a);
    if (n < 2 || a[0] != '"' || a[n - 1] != '"') return a;
    a[n - 1] = '\0';
    return a + 1;
}

}  // namespace

bool is_setting_word(const char* word) { return name_place(word, SETTING_WORDS) >= 0; }

bool read_setting_word(const char* word, Options* o) {
    int16_t place = SETTING_WORD_PLACES[name_place(word, SETTING_WORDS)];
    if (o->given[place]) return true;  // the command line's instead
    switch_text = word;
    const char* value = strchr(word, '=');
    if (value) ++value;
    value_refusal = MSG_ILLEGAL_SETTING;
    bool read = read_value(place, value, o);
    value_refusal = MSG_ILLEGAL_SWITCH;
    return read;
}

bool looks_like_line_format(const char* word) {
    return word[0] >= '0' && word[0] <= '9' && word[1] != '\0' && word[2] == '\0';
}

bool scan_line_format(const char* word, int16_t* data_bits, char* parity) {
    if (word[0] < '7' || word[0] > '8' || !is_parity_letter(word[1]) || word[2] != '\0') return false;
    *data_bits = static_cast<int16_t>(word[0] - '0');
    *parity = upper(word[1]);
    return true;
}

bool parse_command_line(int argc, char** argv, Options* o) {
    *o = Options{};
    run_used = 0;
    o->receive_options.quiet_seconds = OPTIONS_QUIET_DEFAULT_S;
    // Help first, wherever it stands: it needs nothing else to be right.
    for (int i = 1; i < argc; ++i) {
        if (asks_for_help(argv[i])) {
            o->help = true;
            return true;
        }
    }
    const char* mistyped = nullptr;  // the first slash or dash word that is no switch and no file
    for (int i = 1; i < argc; ++i) {
        char* a = unquoted(argv[i]);
        if (switch_starts(a)) {
            if (!read_switch_run(a, o)) return false;
            continue;
        }
        if ((a[0] == '/' || a[0] == '-') && !mistyped && !names_a_file(a)) mistyped = a;
        if (!o->file_name) o->file_name = a;
    }
    // "-P", "/P=COM2": a switch mistyped, not a file to look for. The file a
    // receive creates need not be there yet ("/NEW.BIN" in the root): the
    // check of the file to create judges that name.
    if (mistyped && !(o->receive && mistyped == o->file_name))
        return refuse(MSG_UNKNOWN_SWITCH, mistyped);
    // A receive refuses a send's switch, a send a receive's.
    const char* wrong = o->one_way[o->receive ? 1 : 2];
    if (wrong) return refuse(o->receive ? MSG_SEND_ONLY : MSG_RECEIVE_ONLY, wrong);
    return true;
}
