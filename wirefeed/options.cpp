// The command line. Switches are DOS style: a slash, a letter in either
// case and, for those that take one, a colon and the value. Any other
// argument, "/DATA.BIN" (a file in the root) included, names a file.
#include "wirefeed/options.h"

#include "platform/runtime.h"
#include "wirefeed/sender.h"
#include "wirefeed/text_input.h"

const char* const OPTIONS_HELP_TEXT =
    "WIREFEED [switches] [file]   sends a file out of a serial port\n"
    "wirefeed.cfg: baud stop(0 1) port(com1-4 or 2f8,3) [none|xon|rts] [8N|7E..]\n"
    "/P:port /F:flow /L:baud[,parity[,data[,stop]]]  /W:xon|any|cts wait\n"
    "/D:ms /E:ms  delay per byte, LF   /T  LF as CR LF\n"
    "/R /I:s /N:n  receive until s seconds quiet or n bytes   /? /H  help\n";

namespace {

// Out of line: the switch letter, the help check and the parity share it.
[[gnu::noinline]] char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The switch as typed, for the messages.
const char* switch_text;

[[noreturn]] void refuse(const char* message) { exit_refusing(message, switch_text); }

[[noreturn]] void refuse_value(const char* reason) {
    printf("Illegal switch %s, %s\n", switch_text, reason);
    exit(1);
}

// A decimal number and nothing after it.
uint32_t whole_number(const char* value, uint32_t min, uint32_t max, const char* reason) {
    uint32_t n = 0;
    const char* rest = scan_decimal(value, max, &n);
    if (!rest || *rest != '\0' || n < min) refuse_value(reason);
    return n;
}

// The letter and the least value last, as bytes: 16 bytes a row, not 20.
struct NumberSwitch {
    uint32_t Options::*field;
    uint32_t max;
    const char* reason;
    char letter;
    uint8_t min;
};
constexpr NumberSwitch NUMBER_SWITCHES[] = {
    {&Options::byte_delay_ms, OPTIONS_DELAY_MAX_MS, "the delay must be 0 to 60000 ms", 'D', 0},
    {&Options::line_delay_ms, OPTIONS_DELAY_MAX_MS, "the delay must be 0 to 60000 ms", 'E', 0},
    {&Options::quiet_seconds, OPTIONS_QUIET_MAX_S, "the quiet time must be 1 to 3600 s", 'I', 1},
    {&Options::receive_count, 0xFFFFFFFFu, "the count must be 1 to 4294967295", 'N', 1},
};

constexpr const char* START_NAMES[] = {"xon", "any", "cts"};
static_assert(START_XON == 1 && START_ANY == 2 && START_CTS == 3, "START_NAMES order");

StartSignal start_signal_named(const char* value) {
    for (int16_t i = 0; i < 3; ++i) {
        if (strcasecmp(value, START_NAMES[i]) == 0) return static_cast<StartSignal>(i + 1);
    }
    refuse_value("the start signal must be xon, any or cts");
}

bool is_parity_letter(char c) { return c != '\0' && strchr("NEOMS", upper(c)) != nullptr; }

// One reason for every fault of /L: it names every part's range at once.
constexpr const char* LINE_FORM =
    "the line is baud 2 to 115200[,parity N E O M or S[,data bits 7 or 8[,stop bits 1 or 2]]]";

// The ranges of /L's numbers: baud, (parity), data bits, stop bits.
constexpr uint8_t LINE_MIN[] = {2, 0, 7, 1};
constexpr uint32_t LINE_MAX[] = {115200, 0, 8, 2};

void store_line_number(int16_t at, uint32_t n, Options* o) {
    if (at == 0)
        o->baud = static_cast<int32_t>(n);
    else if (at == 2)
        o->data_bits = static_cast<int16_t>(n);
    else
        o->stop_selector = static_cast<int16_t>(n - 1);
}

// MODE's order: baud[,parity[,data[,stop]]]. A part after the baud rate
// left empty keeps its value.
void read_line(const char* p, Options* o) {
    for (int16_t at = 0;; ++at) {
        bool given = at == 0 || (*p != ',' && *p != '\0');
        if (given && at == 1) {
            if (!is_parity_letter(*p)) refuse_value(LINE_FORM);
            o->parity = upper(*p++);
        } else if (given) {
            uint32_t n = 0;
            p = scan_decimal(p, LINE_MAX[at], &n);
            if (!p || n < LINE_MIN[at]) refuse_value(LINE_FORM);
            store_line_number(at, n, o);
        }
        if (*p == '\0') return;
        if (*p != ',' || at == 3) refuse_value(LINE_FORM);
        ++p;
    }
}

constexpr const char* UNKNOWN = "Unknown switch %s, WIREFEED /? lists them\n";

void read_valued(char letter, const char* value, Options* o) {
    for (const NumberSwitch& n : NUMBER_SWITCHES) {
        if (letter == n.letter) {
            o->*n.field = whole_number(value, n.min, n.max, n.reason);
            return;
        }
    }
    switch (letter) {
    case 'P': o->port = value; break;
    case 'F': o->flow = value; break;
    case 'L': read_line(value, o); break;
    case 'W': o->start = start_signal_named(value); break;
    default: refuse(UNKNOWN);
    }
}

// The switches that take no value first, then those that need one.
constexpr const char* SWITCH_LETTERS = "?HTRPFLWDEIN";
constexpr int16_t PLAIN_SWITCHES = 4;

[[gnu::noinline]] void read_switch(const char* text, Options* o) {
    switch_text = text;
    char letter = upper(text[1]);
    const char* known = strchr(SWITCH_LETTERS, letter);
    if (!known) refuse(UNKNOWN);
    bool plain = known - SWITCH_LETTERS < PLAIN_SWITCHES;
    if (text[2] == ':') {
        if (plain) refuse("Switch %s takes no value\n");
        return read_valued(letter, text + 3, o);
    }
    if (!plain) refuse("Switch %s needs a value after a colon\n");
    if (letter == 'T') o->lf_as_crlf = true;
    if (letter == 'R') o->receive = true;
}

bool is_switch(const char* a) { return a[0] == '/' && a[1] != '\0' && (a[2] == '\0' || a[2] == ':'); }

}  // namespace

bool looks_like_line_format(const char* word) {
    return word[0] >= '0' && word[0] <= '9' && word[1] != '\0' && word[2] == '\0';
}

bool scan_line_format(const char* word, int16_t* data_bits, char* parity) {
    if (word[0] < '7' || word[0] > '8' || !is_parity_letter(word[1]) || word[2] != '\0') return false;
    *data_bits = static_cast<int16_t>(word[0] - '0');
    *parity = upper(word[1]);
    return true;
}

void parse_command_line(int argc, char** argv, Options* o) {
    *o = Options{};
    o->stop_selector = -1;
    o->quiet_seconds = OPTIONS_QUIET_DEFAULT_S;
    // Help first, wherever it stands: it needs nothing else to be right.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] == '/' && (a[1] == '?' || upper(a[1]) == 'H') && a[2] == '\0') {
            o->help = true;
            return;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (is_switch(argv[i]))
            read_switch(argv[i], o);
        else if (!o->file_name)
            o->file_name = argv[i];
    }
}
