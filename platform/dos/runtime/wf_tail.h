// The DOS command tail (PSP:80h: a length byte, the text, a CR) as argv.
#pragma once

#include <stdint.h>

// Copies the tail's text from tail (the 128 bytes at PSP:80h) into text
// (128 bytes) and splits it at blanks and tabs into argv[first..]; stops at
// the CR, at the length byte or at 127 characters, whichever comes first.
// argv must hold max entries; the entry after the last word is null.
// Returns the number of entries used, first included.
int wf_split_tail(const uint8_t *tail, char *text, char **argv, int first, int max);

// The environment block (NAME=value strings, an empty string, a word count
// and the program path), read one byte at a time: on DOS it lies in another
// segment. Offsets at or past limit are not read.
struct wf_env {
    uint8_t (*peek)(const struct wf_env *env, uint16_t off);
    uint16_t limit;
};

// Copies the value of name into value (size bytes) and returns value; returns
// null when name is not set or its value does not fit (a shortened value
// would name something else).
char *wf_env_find(const struct wf_env *env, const char *name, char *value, uint16_t size);

// Copies the program path into path (size bytes) and returns path, or
// returns "" when the block has none or it does not fit.
const char *wf_program_path(const struct wf_env *env, char *path, uint16_t size);
