// Host target: the system's C library.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// The DOS runtime's device queries; the host program has them from
// platform/sim/program.
int wf_is_console_output(FILE* f);              // a terminal
long wf_file_size(FILE* f);                     // -1 for anything but a regular file
const char* wf_find_file(const char* pattern);  // DOS's find-first (pattern) and find-next (null)
