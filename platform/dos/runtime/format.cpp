#include <limits.h>
#include <stdint.h>

#include "platform/dos/runtime/wf_format.h"

namespace {

enum {
    F_LEFT = 1,
    F_ZERO = 2,
    F_PLUS = 4,
    F_SPACE = 8,
    F_ALT = 16,
};

struct Field {
    int flags;
    int width;
    int prec;  // -1: none
    int count;
    bool failed;  // the output would not fit the count: the call returns -1
    struct wf_sink *sink;
};

void put_char(Field *s, char c) {
    if (s->count == INT_MAX) {
        s->failed = true;
        return;
    }
    s->sink->put(s->sink, c);
    s->count++;
}

void put_repeat(Field *s, char c, unsigned n) {
    while (n-- > 0) put_char(s, c);
}

void put_text(Field *s, const char *p, unsigned n) {
    while (n-- > 0) put_char(s, *p++);
}

unsigned length_of(const char *p) {
    unsigned n = 0;
    while (p[n]) n++;
    return n;
}

// One field: blanks, prefix, zeros, body, then blanks when left-justified.
// A field that would pass the count is not written at all, rather than up
// to the limit one by one. Unsigned: zeros near INT_MAX plus prefix and
// body exceed int.
void put_field(Field *s, const char *prefix, unsigned zeros, const char *body, unsigned n) {
    unsigned np = length_of(prefix);
    unsigned used = np + zeros + n;
    unsigned width = (unsigned)s->width;
    unsigned pad = width > used ? width - used : 0;
    if (used + pad > (unsigned)(INT_MAX - s->count)) {
        s->failed = true;
        return;
    }
    if (!(s->flags & F_LEFT)) put_repeat(s, ' ', pad);
    put_text(s, prefix, np);
    put_repeat(s, '0', zeros);
    put_text(s, body, n);
    if (s->flags & F_LEFT) put_repeat(s, ' ', pad);
}

// One integer field: the digits, then zeros up to the precision, or up to
// the width when the 0 flag asks for it and no precision is given.
void put_integer(Field *s, unsigned long mag, const char *prefix, unsigned base, bool upper) {
    // Bit 5 turns A-F into a-f and leaves the digits 0-9 as they are.
    char lower = upper ? 0 : 0x20;
    char dig[24];  // a 64-bit long of the host in decimal has 20 digits
    char *end = dig + sizeof dig;
    char *p = end;
    do {
        *--p = (char)("0123456789ABCDEF"[mag % base] | lower);
        mag /= base;
    } while (mag);
    unsigned nd = (unsigned)(end - p);
    if (s->prec == 0 && *p == '0') nd = 0;
    unsigned zeros = s->prec > (int)nd ? (unsigned)s->prec - nd : 0;
    if ((s->flags & F_ZERO) && !(s->flags & F_LEFT) && s->prec < 0) {
        unsigned fill = (unsigned)s->width - length_of(prefix);
        if ((unsigned)s->width > length_of(prefix) && fill > nd) zeros = fill - nd;
    }
    put_field(s, prefix, zeros, end - nd, nd);
}

void put_signed(Field *s, long v) {
    unsigned long mag = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
    const char *prefix = "";
    if (v < 0)
        prefix = "-";
    else if (s->flags & F_PLUS)
        prefix = "+";
    else if (s->flags & F_SPACE)
        prefix = " ";
    put_integer(s, mag, prefix, 10, false);
}

void put_string(Field *s, const char *p) {
    if (!p) p = "(null)";
    unsigned n = 0;
    while (p[n] && (s->prec < 0 || n < (unsigned)s->prec)) n++;
    put_field(s, "", 0, p, n);
}

// The flag a character stands for (its bit in flag_chars), or 0.
const char flag_chars[] = "-0+ #";
static_assert(1 << 0 == F_LEFT && 1 << 1 == F_ZERO && 1 << 2 == F_PLUS && 1 << 3 == F_SPACE &&
              1 << 4 == F_ALT);

int flag_of(char c) {
    for (int i = 0; flag_chars[i]; i++)
        if (flag_chars[i] == c) return 1 << i;
    return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A width or precision written in the format, or -1 when it exceeds
// INT_MAX: no field that wide fits the count.
int read_number(const char **pp) {
    const char *p = *pp;
    int v = 0;
    while (is_digit(*p)) {
        int d = *p++ - '0';
        if (v >= 0) v = v > (INT_MAX - d) / 10 ? -1 : v * 10 + d;
    }
    *pp = p;
    return v;
}

// Reads an integer argument of the given length modifier ('h', 'l' or 0).
long signed_arg(va_list *ap, char len) {
    if (len == 'l') return va_arg(*ap, long);
    int v = va_arg(*ap, int);
    return len == 'h' ? (short)v : v;
}

unsigned long unsigned_arg(va_list *ap, char len) {
    if (len == 'l') return va_arg(*ap, unsigned long);
    unsigned v = va_arg(*ap, unsigned);
    return len == 'h' ? (unsigned short)v : v;
}

// Writes one conversion; false when conv is not one the core knows.
bool convert(Field *s, char conv, char len, va_list *ap) {
    switch (conv) {
    case 'd':
    case 'i': put_signed(s, signed_arg(ap, len)); break;
    case 'u': put_integer(s, unsigned_arg(ap, len), "", 10, false); break;
    case 'x':
    case 'X': {
        unsigned long v = unsigned_arg(ap, len);
        const char *prefix = "";
        if ((s->flags & F_ALT) && v) prefix = conv == 'x' ? "0x" : "0X";
        put_integer(s, v, prefix, 16, conv == 'X');
        break;
    }
    case 'p': {
        uintptr_t v = (uintptr_t)va_arg(*ap, void *);
        put_integer(s, (unsigned long)v, "0x", 16, false);
        break;
    }
    case 'c': {
        char c = (char)va_arg(*ap, int);
        put_field(s, "", 0, &c, 1);
        break;
    }
    case 's': put_string(s, va_arg(*ap, const char *)); break;
    case '%': put_char(s, '%'); break;
    default: return false;
    }
    return true;
}

}  // namespace

int wf_vformat(struct wf_sink *sink, const char *fmt, va_list ap) {
    Field s;
    s.count = 0;
    s.failed = false;
    s.sink = sink;
    va_list args;
    va_copy(args, ap);
    for (const char *p = fmt; *p && !s.failed; p++) {
        if (*p != '%') {
            put_char(&s, *p);
            continue;
        }
        const char *start = p++;
        s.flags = 0;
        while (flag_of(*p)) s.flags |= flag_of(*p++);
        s.width = 0;
        if (*p == '*') {
            s.width = va_arg(args, int);
            if (s.width < 0) {
                s.flags |= F_LEFT;
                // -INT_MIN does not fit an int, nor a field that wide the count
                s.width = s.width == INT_MIN ? -1 : -s.width;
            }
            p++;
        } else {
            s.width = read_number(&p);
        }
        if (s.width < 0) {
            s.failed = true;
            break;
        }
        s.prec = -1;
        if (*p == '.') {
            p++;
            if (*p == '*') {
                s.prec = va_arg(args, int);
                if (s.prec < 0) s.prec = -1;
                p++;
            } else {
                s.prec = read_number(&p);
                if (s.prec < 0) {
                    s.failed = true;
                    break;
                }
            }
        }
        char len = 0;
        if (*p == 'l' || *p == 'h') len = *p++;
        char conv = *p;
        if (!convert(&s, conv, len, &args)) {
            // An unknown conversion is copied as written, so it shows.
            while (start < p) put_char(&s, *start++);
            if (!conv) break;
            put_char(&s, conv);
        }
    }
    va_end(args);
    return s.failed ? -1 : s.count;
}

namespace {

void buf_put(struct wf_sink *sink, char c) {
    struct wf_buf_sink *b = (struct wf_buf_sink *)sink;
    if (b->len + 1 < b->size) b->buf[b->len] = c;
    b->len++;
}

}  // namespace

int wf_vsnformat(char *buf, size_t size, const char *fmt, va_list ap) {
    struct wf_buf_sink b;
    b.sink.put = buf_put;
    b.buf = buf;
    b.size = size;
    b.len = 0;
    int n = wf_vformat(&b.sink, fmt, ap);
    if (size > 0) buf[b.len < size ? b.len : size - 1] = '\0';
    return n;
}
