// What the receive does to the bytes it takes (receive_shape.h).
#include "wirefeed/receive_shape.h"

namespace {

constexpr uint8_t DC2 = 0x12;  // the tape reader's start
constexpr uint8_t DC4 = 0x14;  // and stop
constexpr uint8_t DEL = 0x7F;  // a punched-out (deleted) frame

bool is_filler(uint8_t c) { return c == 0 || c == DC2 || c == DC4 || c == DEL; }

}  // namespace

uint16_t shape_run_bytes(uint8_t* block, uint16_t n, ReceiveShape* s, bool* ended) {
    // DOSBox's 7-bit line, and some UARTs, deliver the eighth bit as well.
    if (s->mask != 0xFF) {
        for (uint16_t i = 0; i < n; ++i) block[i] &= s->mask;
    }
    if (s->marks == 0) return n;
    for (uint16_t i = 0; i < n; ++i) {
        if (block[i] == s->until && --s->marks == 0) {
            *ended = true;
            return static_cast<uint16_t>(i + 1);
        }
    }
    return n;
}

uint16_t clean_block(uint8_t* block, uint16_t n, bool keep_last) {
    uint16_t kept = 0;
    for (uint16_t i = 0; i < n; ++i) {
        if (!is_filler(block[i]) || (keep_last && i + 1 == n)) block[kept++] = block[i];
    }
    return kept;
}
