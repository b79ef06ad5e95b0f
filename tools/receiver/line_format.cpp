/*
 * Describes a serial line format: its length in bits, its short name and the parity meant by a
 * word. One table ties each parity's word, value and letter together, so both directions of naming
 * agree.
 */
#include "tools/receiver/line_format.h"

namespace receiver {

namespace {

struct ParityName {
    const char* name;
    Parity parity;
    char letter;
};

constexpr ParityName PARITIES[] = {{"none", Parity::None, 'N'},
                                   {"even", Parity::Even, 'E'},
                                   {"odd", Parity::Odd, 'O'},
                                   {"mark", Parity::Mark, 'M'},
                                   {"space", Parity::Space, 'S'}};

}  // namespace

int bits_per_character(const LineFormat& f) {
    // The leading 1 is the start bit: 8N1 takes 1 + 8 + 0 + 1 = 10 bits, 8E2 takes 12.
    return 1 + f.data_bits + (f.parity == Parity::None ? 0 : 1) + f.stop_bits;
}

std::string format_name(const LineFormat& f) {
    // Stays N if the parity is not in the table.
    char letter = 'N';
    for (const ParityName& p : PARITIES)
        if (p.parity == f.parity) letter = p.letter;
    return std::to_string(f.baud) + " " + std::to_string(f.data_bits) + letter +
           std::to_string(f.stop_bits);
}

bool parity_named(const std::string& name, Parity& parity) {
    for (const ParityName& p : PARITIES) {
        // The match is exact, so "Even" is refused; parity is then left unchanged.
        if (name != p.name) continue;
        parity = p.parity;
        return true;
    }
    return false;
}

}  // namespace receiver
