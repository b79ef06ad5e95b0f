/*
 * Finds the byte that closes a received stream and turns a typed byte name into its value. The
 * search state lives in the caller's Ending, so a stream may arrive in pieces of any size; once
 * the end is found, later pieces count for 0 bytes.
 */
#include "tools/receiver/ending.h"

#include <cstdlib>

namespace receiver {

namespace {

// Whether this byte closes the stream.
bool ends_at(Ending& e, uint8_t b) {
    if (e.terminator >= 0 && b == e.terminator) return true;
    if (!e.tape || b != TAPE_MARK) return false;
    if (e.tape_open) return true;
    e.tape_open = true;
    return false;
}

bool number_named(const std::string& text, uint8_t& byte) {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    char* rest = nullptr;
    unsigned long n = std::strtoul(digits, &rest, hex ? 16 : 10);
    // strtoul would accept a sign or leading blanks; the first test refuses these, and an empty
    // text too. A number too large for strtoul comes back as its maximum, above 255.
    if (*digits < '0' || *rest != '\0' || n > 255) return false;
    byte = uint8_t(n);
    return true;
}

}  // namespace

size_t bytes_to_end(Ending& e, const uint8_t* data, size_t n) {
    if (e.reached) return 0;
    for (size_t i = 0; i < n; ++i) {
        if (!ends_at(e, data[i])) continue;
        e.reached = true;
        return i + 1;
    }
    return n;
}

bool byte_named(const std::string& text, uint8_t& byte) {
    // A lone digit is left to number_named(): "5" means 5, not 35h.
    if (text.size() == 1 && (text[0] < '0' || text[0] > '9')) {
        byte = uint8_t(text[0]);
        return true;
    }
    // ^? is DEL, ^@ NUL, ^A to ^Z and ^[ to ^_ the rest, as stty writes them.
    if (text.size() == 2 && text[0] == '^') {
        char c = char(text[1] >= 'a' && text[1] <= 'z' ? text[1] - 32 : text[1]);
        if (c == '?')
            byte = 0x7F;
        else if (c >= '@' && c <= '_')
            byte = uint8_t(c - '@');
        else
            return false;
        return true;
    }
    return number_named(text, byte);
}

}  // namespace receiver
