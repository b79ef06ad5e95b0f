#include <limits.h>
#include <stdint.h>

#include "platform/dos/runtime/wf_format.h"

namespace {

// Each flag is the bit of its character's distance from the blank, the
// lowest of them: the flags are found and set with no table.
constexpr unsigned flag_bit(char c) { return 1u << (c - ' '); }

enum : unsigned {
    F_LEFT = flag_bit('-'),
    F_ZERO = flag_bit('0'),
    F_PLUS = flag_bit('+'),
    F_SPACE = flag_bit(' '),
    F_ALT = flag_bit('#'),
    F_ALL = F_LEFT | F_ZERO | F_PLUS | F_SPACE | F_ALT,
};

// The state of the call being formatted.
struct Field {
    int count;  // characters so far, or -1 once the output would not fit an int
    struct wf_sink *sink;
    unsigned flags;
    int width;
    int prec;  // negative: none
    va_list args;
};

void put_char(Field *s, char c) {
    // Unsigned: a failed call (-1) writes nothing more either.
    if ((unsigned)s->count >= INT_MAX) {
        s->count = -1;
        return;
    }
    s->sink->put(s->sink, c);
    s->count++;
}

// One field: blanks, the first np characters of text (a sign or 0x), zeros,
// the rest of text, then blanks when left-justified. A field that would
// pass the count is not written at all, rather than up to the limit one by
// one. Unsigned: zeros near INT_MAX plus the text exceed int.
void put_field(Field *s, const char *text, unsigned n, unsigned np, unsigned zeros) {
    unsigned used = n + zeros;
    unsigned width = (unsigned)s->width;
    unsigned pad = width > used ? width - used : 0;
    if (used + pad > (unsigned)(INT_MAX - s->count)) {
        s->count = -1;
        return;
    }
    unsigned left = s->flags & F_LEFT ? 0 : pad;
    // One loop over the whole field, k the place in its text and zeros:
    // before them (wrapped past used, as unsigned) and after them, blanks.
    // Only numbers have zeros, and every number a digit after its prefix.
    for (unsigned i = 0; i < used + pad; i++) {
        unsigned k = i - left;
        char c = ' ';
        if (k < np)
            c = text[k];
        else if (k < np + zeros)
            c = '0';
        else if (k < used)
            c = text[k - zeros];
        put_char(s, c);
    }
}

// The characters before the digits (a sign, or 0x), packed into an int with
// the one next to the digits in the low byte: cheaper to pass and to copy
// than a string on the 16-bit target.
constexpr unsigned HEX_PREFIX = '0' << 8 | 'X';

// One integer field: the prefix, then the digits after zeros up to the
// precision, or up to the width when the 0 flag asks for it and no
// precision is given. lower is 0x20 for a-f, 0 for A-F: bit 5 turns A-F
// into a-f and leaves the digits 0-9 as they are.
void put_integer(Field *s, unsigned long mag, unsigned prefix, unsigned base, char lower) {
    char text[24];  // a 64-bit long of the host in decimal has 20 digits, and the prefix 2
    char *end = text + sizeof text;
    char *p = end;
    do {
        *--p = (char)("0123456789ABCDEF"[mag % base] | lower);
        mag /= base;
    } while (mag);
    if (s->prec == 0 && *p == '0') p++;  // precision 0 writes no digits for 0
    unsigned nd = (unsigned)(end - p);
    for (; prefix; prefix >>= 8) *--p = (char)prefix;
    unsigned n = (unsigned)(end - p);
    unsigned np = n - nd;
    // The digits at least: the precision, or with the 0 flag and none the
    // width less the prefix.
    int least = s->prec;
    if ((s->flags & (F_ZERO | F_LEFT)) == F_ZERO && least < 0) least = s->width - (int)np;
    unsigned zeros = least > (int)nd ? (unsigned)least - nd : 0;
    put_field(s, p, n, np, zeros);
}

// A width or precision, written in the format or * for the next argument;
// returns where the format goes on. A written one past INT_MAX fails the
// call: no field that wide fits the count.
const char *read_count(Field *s, const char *p, int *out) {
    if (*p == '*') {
        *out = va_arg(s->args, int);
        return p + 1;
    }
    unsigned v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        v = v > INT_MAX / 10 ? INT_MAX + 1u : v * 10 + (unsigned)(*p - '0');
    if (v > INT_MAX) s->count = -1;
    *out = (int)v;
    return p;
}

// The argument of a conversion, with the given length modifier ('h', 'l'
// or 0), widened to unsigned long as d and i ask for a sign. A character
// travels as an int whatever its modifier.
unsigned long next_arg(Field *s, char conv, char len) {
    bool is_signed = conv == 'd' || conv == 'i';
    // Where int, long and pointers travel alike (DOS), one read serves all;
    // h cuts no pointer of the tiny model, where every one fits 16 bits.
    if (sizeof(void *) > sizeof(unsigned) && (conv == 's' || conv == 'p'))
        return (uintptr_t)va_arg(s->args, void *);
    if (sizeof(long) > sizeof(unsigned) && len == 'l' && conv != 'c')
        return va_arg(s->args, unsigned long);
    unsigned v = va_arg(s->args, unsigned);
    if (len == 'h') v = is_signed ? (unsigned)(short)v : (unsigned short)v;
    return is_signed ? (unsigned long)(long)(int)v : v;
}

// The conversions that take an argument.
const char arg_convs[] = "cspdiuxX";

// Writes one conversion; false when conv is not one the core knows.
bool convert(Field *s, char conv, char len) {
    if (conv == '%') {
        put_char(s, '%');
        return true;
    }
    const char *known = arg_convs;
    while (*known && *known != conv) known++;
    if (!*known) return false;  // NUL too, which finds the terminator
    unsigned long v = next_arg(s, conv, len);
    // The digits and the x of 0x take the case of the conversion letter,
    // its bit 5.
    char lower = conv & 0x20;
    unsigned prefix = 0;
    unsigned base = 10;
    if (conv == 'c') {
        char c = (char)v;
        put_field(s, &c, 1, 0, 0);
        return true;
    }
    if (conv == 's') {
        const char *p = v ? (const char *)(uintptr_t)v : "(null)";
        unsigned n = 0;
        // No precision is negative, past every length as unsigned.
        while (n < (unsigned)s->prec && p[n]) n++;
        put_field(s, p, n, 0, 0);
        return true;
    }
    if (conv == 'd' || conv == 'i') {
        if ((long)v < 0) {
            v = 0ul - v;
            prefix = '-';
        } else if (s->flags & F_PLUS) {
            prefix = '+';
        } else if (s->flags & F_SPACE) {
            prefix = ' ';
        }
    } else if (conv != 'u') {
        base = 16;
        if (conv == 'p' || ((s->flags & F_ALT) && v)) prefix = HEX_PREFIX | lower;
    }
    put_integer(s, v, prefix, base, lower);
    return true;
}

}  // namespace

int wf_vformat(struct wf_sink *sink, const char *fmt, va_list ap) {
    // Static: under -m16 a field at a fixed address is reached without the
    // address-size prefix and SIB byte of one on the stack, and the helpers
    // need no pointer to it (76 bytes). A sink must not format in turn.
    static Field s;
    s.count = 0;
    s.sink = sink;
    va_copy(s.args, ap);
    for (const char *p = fmt; *p && s.count >= 0; p++) {
        if (*p != '%') {
            put_char(&s, *p);
            continue;
        }
        const char *start = p++;
        s.flags = 0;
        for (unsigned k; (k = (unsigned char)*p - ' ') < 32 && (F_ALL >> k & 1); p++) s.flags |= 1u << k;
        // The width, then the precision after a '.', in one loop: one copy
        // of read_count.
        s.prec = -1;
        for (int *count = &s.width;; count = &s.prec) {
            p = read_count(&s, p, count);
            if (count == &s.prec || *p != '.') break;
            p++;
        }
        if (s.width < 0) {
            s.flags |= F_LEFT;
            // -INT_MIN does not fit an int, nor a field that wide the count
            s.width = (int)(0u - (unsigned)s.width);
            if (s.width < 0) s.count = -1;
        }
        if (s.count < 0) break;
        char len = 0;
        if (*p == 'l' || *p == 'h') len = *p++;
        char conv = *p;
        if (!convert(&s, conv, len)) {
            // An unknown conversion is copied as written, so it shows.
            while (start < p) put_char(&s, *start++);
            if (!conv) break;
            put_char(&s, conv);
        }
    }
    va_end(s.args);
    return s.count;
}

namespace {

// A sink that stores into a buffer as far as it holds, keeping the last
// place for the terminator.
struct BufSink {
    struct wf_sink sink;
    char *next;
    size_t room;  // characters that still fit before the terminator
};

void buf_put(struct wf_sink *sink, char c) {
    BufSink *b = (BufSink *)sink;
    if (b->room) {
        b->room--;
        *b->next++ = c;
    }
}

}  // namespace

// Not inlined: the snprintf family's front ends would each get a copy.
[[gnu::noinline]] int wf_vsnformat(char *buf, size_t size, const char *fmt, va_list ap) {
    BufSink b = {{buf_put}, buf, size ? size - 1 : 0};
    int n = wf_vformat(&b.sink, fmt, ap);
    if (size > 0) *b.next = '\0';
    return n;
}
