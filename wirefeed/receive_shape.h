// What the receive does to the bytes it takes, a block at a time: bit 7
// cleared under 7 data bits, the run's end at its terminator, and with /C
// the tape's filler left out. Nothing of it runs on an 8-bit receive with
// neither /U nor /C.
#pragma once

#include <stdint.h>

struct ReceiveShape {
    uint8_t mask;   // the data bits in use: 7Fh or FFh
    uint8_t until;  // the terminator
    uint8_t marks;  // terminators still to come; 0: none is looked for
    bool clean;
};

// Whether a block needs any of it.
inline bool shape_needed(const ReceiveShape& s) { return s.mask != 0xFF || s.marks != 0 || s.clean; }

// Masks the first n bytes of `block` and looks for the terminator: returns
// how many belong to the run (all, or up to and including the last
// terminator), with *ended set when it was found.
uint16_t shape_run_bytes(uint8_t* block, uint16_t n, ReceiveShape* s, bool* ended);

// With /C: leaves out NUL (the tape's leader and trailer), DC2, DC4 and DEL,
// the terminator (the last byte when `keep_last`) kept whatever it is;
// returns how many bytes are left at the start of `block`.
uint16_t clean_block(uint8_t* block, uint16_t n, bool keep_last);
