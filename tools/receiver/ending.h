// Where a received stream ends by its content, as the DOS side's receive
// does: after a terminator byte, or after the '%' that closes a punched
// tape (a tape runs from one '%' to the next, with leader before). The
// byte that ends it is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace receiver {

constexpr uint8_t TAPE_MARK = '%';

struct Ending {
    int terminator = -1;  // a byte value, or -1: none
    bool tape = false;
    bool tape_open = false;  // the first '%' has come
    bool reached = false;
};

// How many of the `n` bytes belong to the stream; fewer than `n` once its
// end is among them.
size_t bytes_to_end(Ending& e, const uint8_t* data, size_t n);

// A byte as typed: one character ("%"), a control character ("^Z"), a
// decimal (26) or hexadecimal (0x1a) number up to 255. False otherwise.
bool byte_named(const std::string& text, uint8_t& byte);

}  // namespace receiver
