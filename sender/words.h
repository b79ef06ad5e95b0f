// Bounded text input for the program's 256-byte buffers. A word or name that
// does not fit is refused rather than cut short: cut, it would name another
// file or another port.
#pragma once

#include <stdint.h>

#include "platform/runtime.h"

enum WordResult : int16_t {
    WORD_TOO_LONG = -1,
    WORD_NONE = 0,   // end of input before a word, or no conversion
    WORD_OK = 1,
};

// Reads one white-space delimited word into `word` (capacity `size`).
WordResult read_word(FILE* in, char* word, uint16_t size);

// Copies `src` into `dst` (capacity `size`) when it fits, terminated.
bool copy_fitting(char* dst, const char* src, uint16_t size);

// Builds `a` + `b` + `c` into `dst` when the whole fits.
bool join_fitting(char* dst, uint16_t size, const char* a, const char* b, const char* c);
