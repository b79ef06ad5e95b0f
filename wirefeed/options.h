// The command line: the file name and the switches, each of which overrides
// the settings file's value for the same thing.
#pragma once

#include <stdint.h>

// What must arrive before the first byte goes out.
enum StartSignal : int16_t {
    START_NONE = 0,
    START_XON = 1,  // the device's XON (DC1)
    START_ANY = 2,  // any byte from the device
    START_CTS = 3,  // CTS high
};

constexpr uint16_t OPTIONS_DELAY_MAX_MS = 60000;
constexpr uint16_t OPTIONS_QUIET_DEFAULT_S = 5;
constexpr uint16_t OPTIONS_QUIET_MAX_S = 3600;

// A field that was not given keeps its "not given" value: null, 0, -1.
struct Options {
    const char* file_name;   // the first argument that is no switch
    const char* port;        // /P
    const char* flow;        // /F
    int32_t baud;            // /L, 0: not given
    char parity;             // /L, 0: not given
    int16_t data_bits;       // /L, 0: not given
    int16_t stop_selector;   // /L, stop bits - 1 as in the file, -1: not given
    StartSignal start;       // /W
    uint32_t byte_delay_ms;  // /D
    uint32_t line_delay_ms;  // /E
    bool lf_as_crlf;         // /T
    bool receive;            // /R
    uint32_t quiet_seconds;  // /I, with /R
    uint32_t receive_count;  // /N, with /R; 0: no limit
    bool help;               // /? /H
};

// Reads argv into `options`. A switch that is not known, or a value it
// cannot take, is refused with a message and exit status 1.
void parse_command_line(int argc, char** argv, Options* options);

// A settings-file or /L line-format word of data bits and parity: "7E",
// "8N", ... True with both set when `word` is one.
bool scan_line_format(const char* word, int16_t* data_bits, char* parity);

// Whether `word` is meant as a line format (a digit and one more
// character), right or wrong, rather than as a flow word.
bool looks_like_line_format(const char* word);

// Whether any option that works byte by byte is on.
inline bool options_pace_bytes(const Options& o) {
    return o.lf_as_crlf || o.byte_delay_ms != 0 || o.line_delay_ms != 0;
}

extern const char* const OPTIONS_HELP_TEXT;
