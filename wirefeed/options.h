// The command line: the file name and the switches, each of which overrides
// the settings file's value for the same thing (configuration's own header).
#pragma once

#include <stdint.h>

#include "wirefeed/config.h"

constexpr uint16_t OPTIONS_DELAY_MAX_MS = 60000;
constexpr uint16_t OPTIONS_QUIET_DEFAULT_S = 5;
constexpr uint16_t OPTIONS_QUIET_MAX_S = 3600;

// Reads argv into `options`. A switch that is not known, or a value it
// cannot take, is refused: false.
bool parse_command_line(int argc, char** argv, Options* options);

// A settings-file or /L line-format word of data bits and parity: "7E",
// "8N", ... True with both set when `word` is one.
bool scan_line_format(const char* word, int16_t* data_bits, char* parity);

// Whether `word` is meant as a line format (a digit and one more
// character), right or wrong, rather than as a flow word.
bool looks_like_line_format(const char* word);

// The settings file's words: for the send start=TEXT, end=TEXT,
// leader=N[,M], eol=cr|lf|crlf and ctrlz, as /S, /X, /G, /O and /Z take
// them; for the receive until=X, clean, first=S and quiet=S, as /U, /C, /B
// and /I take them; in any case. Each is read for either direction and used
// by its own.
bool is_setting_word(const char* word);
// Applies one unless the command line gave its switch; false (refused) for
// a value the switch would refuse.
bool read_setting_word(const char* word, Options* options);
