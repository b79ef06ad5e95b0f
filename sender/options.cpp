// The command line. Switches are DOS style: a slash, a letter in either
// case and, for those that take one, a colon and the value. Any other
// argument, "/DATA.BIN" (a file in the root) included, names a file.
#include "sender/options.h"

#include "platform/runtime.h"
#include "sender/sender.h"
#include "sender/words.h"

// Turns the command line into an Options record and reads line-format words such as 7E.
// parse_command_line looks for help first, then hands each switch to read_switch, which sends it
// to read_plain or read_valued depending on whether a colon follows the letter. Values are checked
// while they are read, and the first bad one ends the program through refuse, so a record that
// comes back holds only accepted numbers. The message quotes switch_text, which read_switch must
// set before any of the readers run.
const char* const OPTIONS_HELP_TEXT =
    "WIREFEED [switches] [file]   sends a file out of a serial port, byte for byte\n"
    "Settings in wirefeed.cfg, $HOME/.wirefeed.cfg or beside WIREFEED.COM:\n"
    "  baud stop port [flow] [format]   e.g. 9600 0 com1 xon 7E\n"
    "  baud 2 to 115200; stop 0 for 1 stop bit, 1 for 2\n"
    "  port com1 to com4, or base,irq in hexadecimal (2f8,3)\n"
    "  flow none (default), xon or rts; format 7 or 8 data bits, parity N E O M S (8N)\n"
    "Switches, over the file (not needed with /P and /L with stop bits):\n"
    "  /P:port  /F:flow  /L:baud[,parity[,data[,stop]]]  e.g. /L:9600,E,7,1\n"
    "  /W:xon|any|cts  wait for the device's XON, any byte or CTS before sending\n"
    "  /D:ms  /E:ms    delay after each byte, after each LF (0 to 60000)\n"
    "  /T              send each bare LF as CR LF\n"
    "  /R  /I:s  /N:n  receive into the file, until s seconds quiet (5) or n bytes\n"
    "  /? /H           this help\n";

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The switch as typed, for the messages.
const char* switch_text;

// The message must hold one %s, for the switch. Callers rely on this not returning: some have no
// return value or break after it.
[[noreturn]] void refuse(const char* message) { exit_refusing(message, switch_text); }

// A decimal number and nothing after it.
uint32_t whole_number(const char* value, uint32_t min, uint32_t max, const char* message) {
    uint32_t n = 0;
    const char* rest = scan_decimal(value, max, &n);
    // Text left after the digits is refused along with a number that is too large or too small, so
    // 96x does not pass as 96.
    if (!rest || *rest != '\0' || n < min) refuse(message);
    return n;
}

struct StartName {
    const char* name;
    StartSignal start;
};
constexpr StartName START_NAMES[] = {{"xon", START_XON}, {"any", START_ANY}, {"cts", START_CTS}};

StartSignal start_signal_named(const char* value) {
    for (const StartName& n : START_NAMES) {
        if (strcasecmp(value, n.name) == 0) return n.start;
    }
    refuse("Illegal switch %s, the start signal must be xon, any or cts\n");
}

bool is_parity_letter(char c) {
    c = upper(c);
    return c == 'N' || c == 'E' || c == 'O' || c == 'M' || c == 'S';
}

// One comma-separated piece of /L; the text after it (past the comma), or
// null at the end. An empty piece leaves its value as it was.
const char* next_piece(const char* text, char* piece, uint16_t size) {
    uint16_t len = 0;
    while (*text != '\0' && *text != ',') {
        // One place is kept for the terminator: a size of 12 takes 11 characters, and a longer
        // piece is refused, not cut.
        if (len + 1 >= size) refuse("Illegal switch %s, the line is baud[,parity[,data[,stop]]]\n");
        piece[len++] = *text++;
    }
    piece[len] = '\0';
    // A comma at the very end gives a pointer to an empty string, not null, so the caller still
    // sees one more, empty piece.
    return *text == ',' ? text + 1 : nullptr;
}

// MODE's order: baud[,parity[,data[,stop]]].
void read_line(const char* value, Options* o) {
    constexpr uint16_t PIECE_SIZE = 12;
    char piece[PIECE_SIZE];
    // For 9600,,,2 the baud becomes 9600, parity and data bits stay as they were, and the stop
    // selector becomes 1. The baud alone has no test for an empty piece, so it cannot be skipped.
    const char* rest = next_piece(value, piece, PIECE_SIZE);
    o->baud = static_cast<int32_t>(
        whole_number(piece, 2, 115200, "Illegal switch %s, the baud rate must be 2 to 115200\n"));
    if (rest) {
        rest = next_piece(rest, piece, PIECE_SIZE);
        if (piece[0] != '\0') {
            if (piece[1] != '\0' || !is_parity_letter(piece[0]))
                refuse("Illegal switch %s, the parity must be N, E, O, M or S\n");
            o->parity = upper(piece[0]);
        }
    }
    if (rest) {
        rest = next_piece(rest, piece, PIECE_SIZE);
        if (piece[0] != '\0')
            o->data_bits =
                static_cast<int16_t>(whole_number(piece, 7, 8, "Illegal switch %s, the data bits must be 7 or 8\n"));
    }
    if (rest) {
        rest = next_piece(rest, piece, PIECE_SIZE);
        // The user gives the number of stop bits, the selector counts from 0: 1 is stored as 0 and
        // 2 as 1.
        if (piece[0] != '\0')
            o->stop_selector = static_cast<int16_t>(
                whole_number(piece, 1, 2, "Illegal switch %s, the stop bits must be 1 or 2\n") - 1);
    }
    // Text remains only when a comma followed the fourth piece, so even 9600,E,7,1, is refused.
    if (rest) refuse("Illegal switch %s, the line is baud[,parity[,data[,stop]]]\n");
}

uint16_t delay_ms(const char* value) {
    return static_cast<uint16_t>(
        whole_number(value, 0, OPTIONS_DELAY_MAX_MS, "Illegal switch %s, the delay must be 0 to 60000 ms\n"));
}

void read_valued(char letter, const char* value, Options* o) {
    switch (letter) {
    case 'P': o->port = value; break;
    case 'F': o->flow = value; break;
    case 'L': read_line(value, o); break;
    case 'W': o->start = start_signal_named(value); break;
    case 'D': o->byte_delay_ms = delay_ms(value); break;
    case 'E': o->line_delay_ms = delay_ms(value); break;
    case 'I':
        o->quiet_seconds = static_cast<uint16_t>(whole_number(
            value, 1, OPTIONS_QUIET_MAX_S, "Illegal switch %s, the quiet time must be 1 to 3600 s\n"));
        break;
    case 'N':
        o->receive_count = whole_number(value, 1, 0xFFFFFFFFu,
                                        "Illegal switch %s, the count must be 1 to 4294967295\n");
        break;
    default: refuse("Unknown switch %s, WIREFEED /? lists them\n");
    }
}

void read_plain(char letter, Options* o) {
    switch (letter) {
    case '?':
    case 'H': o->help = true; break;
    case 'T': o->lf_as_crlf = true; break;
    case 'R': o->receive = true; break;
    // Known letters that lack their value get a message of their own instead of being called
    // unknown.
    case 'P':
    case 'F':
    case 'L':
    case 'W':
    case 'D':
    case 'E':
    case 'I':
    case 'N': refuse("Switch %s needs a value after a colon\n");
    default: refuse("Unknown switch %s, WIREFEED /? lists them\n");
    }
}

// The third character decides: /T and /D:50 are switches, while /DATA.BIN and a lone slash are
// file names.
bool is_switch(const char* a) { return a[0] == '/' && a[1] != '\0' && (a[2] == '\0' || a[2] == ':'); }

void read_switch(const char* text, Options* o) {
    switch_text = text;
    char letter = upper(text[1]);
    if (text[2] == '\0') return read_plain(letter, o);
    // Caught here because read_valued does not know these letters and would call them unknown.
    if (letter == '?' || letter == 'H' || letter == 'T' || letter == 'R')
        refuse("Switch %s takes no value\n");
    read_valued(letter, text + 3, o);
}

}  // namespace

// Tests only the shape, a digit and one more character: 9E passes here but fails in
// scan_line_format.
bool looks_like_line_format(const char* word) {
    return word[0] >= '0' && word[0] <= '9' && word[1] != '\0' && word[2] == '\0';
}

// Either case is taken and the parity is stored as a capital: 8n gives 8 and N. On false neither
// output is written.
bool scan_line_format(const char* word, int16_t* data_bits, char* parity) {
    if (!looks_like_line_format(word) || (word[0] != '7' && word[0] != '8') || !is_parity_letter(word[1]))
        return false;
    *data_bits = static_cast<int16_t>(word[0] - '0');
    *parity = upper(word[1]);
    return true;
}

void parse_command_line(int argc, char** argv, Options* o) {
    *o = Options{};
    // 0 is a real choice, 1 stop bit, so -1 marks that no switch set it.
    o->stop_selector = -1;
    o->quiet_seconds = OPTIONS_QUIET_DEFAULT_S;
    // Help first, wherever it stands: it needs nothing else to be right.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] == '/' && (a[1] == '?' || a[1] == 'h' || a[1] == 'H') && a[2] == '\0') o->help = true;
    }
    // The other switches are not read at all, so a wrong one beside /? cannot hide the help behind
    // an error.
    if (o->help) return;
    for (int i = 1; i < argc; ++i) {
        // Switches and the file name may come in any order. A repeated switch overwrites the
        // earlier value, whereas the first file name is kept.
        if (is_switch(argv[i]))
            read_switch(argv[i], o);
        else if (!o->file_name)
            o->file_name = argv[i];
    }
}
