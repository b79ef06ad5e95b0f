// The settings file: baud rate, stop-bit selector, port word and optionally
// flow control and a line format (configuration's own header).
#pragma once

#include <stdint.h>

#include "wirefeed/config.h"

// Reads the settings file into `s`. Without one, refuses (false) when
// `required`, else leaves `s` as a file of no values would. `program_path`
// (argv[0]) names the last place looked in.
bool load_settings(Settings* s, bool required, const char* program_path);
