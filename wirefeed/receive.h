// The receive: WIREFEED /R FILE. What arrives on the port goes into the file,
// byte for byte, until the line has been quiet for a while, a byte limit is
// reached or the user presses Ctrl-C.
#pragma once

#include <stdint.h>

#include "platform/runtime.h"

struct ReceiveOptions {
    uint32_t quiet_seconds;  // after the first byte, a line quiet this long ends the run
    uint32_t limit;          // bytes; 0: no limit
    bool overwrite;          // /Y: a stored file of that name may be replaced
    uint32_t first_byte_seconds;  // /B: no byte in this long ends the run; 0: waits for ever
    // /U: the run ends with the until_marks-th byte `until` (kept in the
    // file); 2 for a tape's %, the one that closes it; 0: no terminator.
    uint8_t until;
    uint8_t until_marks;
    bool clean;  // /C: NUL, DC2, DC4 and DEL are not kept
};

// With the port open for receiving: receives into f (opened "wb", named
// `name`; null: a stored file of that name, replaced once the first byte is
// there) until the line has been quiet, the limit is reached, a Ctrl-C or
// a write failure; prints the final line and returns the exit status.
int receive_file(FILE* f, const char* name, const ReceiveOptions* options);
