#include "wirefeed/text_input.h"

namespace {

// '\t' '\n' '\v' '\f' '\r' are 9 to 13.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Out of line: the 0x check and the digit loop share it (24 bytes).
[[gnu::noinline]] int16_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<int16_t>(c - '0');
    char lower = static_cast<char>(c | 0x20);  // 'A'-'F' and only they become 'a'-'f'
    if (lower >= 'a' && lower <= 'f') return static_cast<int16_t>(lower - 'a' + 10);
    return -1;
}

// The first character that is no white space, or EOF.
int first_after_space(FILE* in) {
    int c;
    do {
        c = getc(in);
    } while (is_space(c));
    return c;
}

// 2^31, the largest magnitude a signed 32-bit value has. Past it the sum
// stops growing, so a long number cannot wrap back into range.
constexpr uint32_t MAGNITUDE_LIMIT = 0x80000000u;

}  // namespace

WordResult read_word(FILE* in, char* word, uint16_t size) {
    word[0] = '\0';
    int c = first_after_space(in);
    if (c == EOF) return WORD_NONE;
    uint16_t len = 0;
    while (c != EOF && !is_space(c)) {
        if (len + 1 >= size) return WORD_TOO_LONG;
        word[len++] = static_cast<char>(c);
        word[len] = '\0';
        c = getc(in);
    }
    return WORD_OK;
}

bool read_decimal(FILE* in, int32_t* value) {
    int c = first_after_space(in);
    bool negative = c == '-';
    if (c == '-' || c == '+') c = getc(in);
    uint32_t magnitude = 0;
    bool any = false;
    for (; c >= '0' && c <= '9'; c = getc(in)) {
        any = true;
        uint32_t digit = static_cast<uint32_t>(c - '0');
        magnitude = magnitude <= MAGNITUDE_LIMIT / 10 ? magnitude * 10 + digit : MAGNITUDE_LIMIT + 1;
    }
    if (c != EOF) ungetc(c, in);
    if (!any || magnitude > (negative ? MAGNITUDE_LIMIT : MAGNITUDE_LIMIT - 1)) return false;
    *value = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
    return true;
}

const char* scan_hex16(const char* text, uint16_t* value) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hex_digit(text[2]) >= 0) text += 2;
    uint16_t n = 0;
    const char* p = text;
    for (int16_t d; (d = hex_digit(*p)) >= 0; ++p) {
        if (n > 0x0FFF) return nullptr;  // another digit takes it past 16 bits
        n = static_cast<uint16_t>((n << 4) | d);
    }
    if (p == text) return nullptr;
    *value = n;
    return p;
}

const char* scan_decimal(const char* text, uint32_t max, uint32_t* value) {
    uint32_t n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint32_t digit = static_cast<uint32_t>(*p - '0');
        // n * 10 + digit > max, asked without overflowing.
        if (digit > max || n > (max - digit) / 10) return nullptr;
        n = n * 10 + digit;
    }
    if (p == text) return nullptr;
    *value = n;
    return p;
}

// One pass, no strlen and memcpy: the words are short and copied once.
bool copy_fitting(char* dst, const char* src, uint16_t size) {
    for (uint16_t i = 0; i < size; ++i) {
        if ((dst[i] = src[i]) == '\0') return true;
    }
    dst[0] = '\0';
    return false;
}

// Out of line: the switch letters, the parity, the escapes and every name
// compare share it.
[[gnu::noinline]] char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// One loop for every name table: no strcasecmp or strncasecmp in the program.
int16_t name_place(const char* word, const char* names) {
    for (int16_t place = 0; *names; ++place) {
        const char* w = word;
        while (*names && upper(*w) == *names) ++w, ++names;
        if (*names == '\0' && (*w == '\0' || names[-1] == '=')) return place;
        while (*names++) {
        }
    }
    return -1;
}

int skip_comments(FILE* in) {
    for (;;) {
        int c = first_after_space(in);
        if (c != ';' && c != '#') {
            if (c != EOF) ungetc(c, in);
            return c;
        }
        while (c != '\n' && c != EOF) c = getc(in);
    }
}
