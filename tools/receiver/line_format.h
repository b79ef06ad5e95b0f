// The character format of a serial line: what a device is set to, and what
// the report measures a rate against.
#pragma once

#include <cstdint>
#include <string>

namespace receiver {

enum class Parity { None, Even, Odd, Mark, Space };

struct LineFormat {
    uint32_t baud = 115200;
    int data_bits = 8;
    Parity parity = Parity::None;
    int stop_bits = 1;
};

// Start bit, data bits, parity bit, stop bits.
int bits_per_character(const LineFormat& f);

// "9600 7E2", as stty users and the DOS side's MODE write it.
std::string format_name(const LineFormat& f);

// none, even, odd, mark, space (lower case); false for anything else.
bool parity_named(const std::string& name, Parity& parity);

}  // namespace receiver
