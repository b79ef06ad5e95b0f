// Bounded text input for the program's 256-byte buffers. A word or name that
// does not fit is refused rather than cut short: cut, it would name another
// file or another port.
#pragma once

#include <stdint.h>

#include "platform/runtime.h"

enum WordResult : int16_t {
    WORD_TOO_LONG = -1,
    WORD_NONE = 0,  // end of input before a word, or no conversion
    WORD_OK = 1,
};

// Reads one white-space delimited word into `word` (capacity `size`).
WordResult read_word(FILE* in, char* word, uint16_t size);

// Reads an optionally signed decimal number as "%ld" reads one: white space
// first, then a sign, then digits; the first character after them is put
// back. True with *value set when digits were read and the number fits 32
// bits; otherwise *value is left alone (a sign or digits read stay read, as
// after a failed conversion).
bool read_decimal(FILE* in, int32_t* value);

// Reads one unsigned hexadecimal number of up to 16 bits at `text` (an
// optional 0x and leading zeros allowed, no sign). Returns the text after it,
// or null when there is no number there or it does not fit.
const char* scan_hex16(const char* text, uint16_t* value);

// Reads one unsigned decimal number at `text` (digits only, no sign, no
// white space). Returns the text after it, or null when there is no number
// there or it is above `max`.
const char* scan_decimal(const char* text, uint32_t max, uint32_t* value);

// Copies `src` into `dst` (capacity `size`) when it fits, terminated; else
// leaves `dst` empty and returns false.
bool copy_fitting(char* dst, const char* src, uint16_t size);

// `c` in upper case when it is a letter a to z; any other byte as it is.
char upper(char c);

// The place of `word` in `names`, in any case: names in upper case,
// terminated one after the other, the list ended by an empty one. A name
// ending in '=' matches any word it starts ("leader=20"). -1 when none
// matches.
int16_t name_place(const char* word, const char* names);

// Skips white space and comments: from a ; or # that starts a word to the
// end of its line (a settings file's notes). Returns the character after
// them, left unread, or EOF.
int skip_comments(FILE* in);
