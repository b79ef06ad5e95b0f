#include <limits.h>

#include "platform/dos/runtime/wf_errno.h"
#include "platform/dos/runtime/wf_scan.h"

namespace {

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

struct Scan {
    struct wf_source *src;
    int taken;  // characters consumed so far, for %n
};

int next(Scan *s) {
    int c = s->src->get(s->src);
    if (c < 0) return -1;
    s->taken++;
    return c;
}

void give_back(Scan *s, int c) {
    if (c < 0) return;
    s->src->unget(s->src, c);
    s->taken--;
}

void skip_space(Scan *s) {
    int c;
    while (is_space(c = next(s)))
        ;
    give_back(s, c);
}

// The value of a digit string and its sign, clamped as strtol (signed) and
// strtoul (unsigned) clamp: on DOS, where long has 32 bits, a wrapped value
// could otherwise pass for a valid setting.
unsigned long clamp(unsigned long v, bool neg, bool overflow, bool is_signed) {
    const unsigned long max = (unsigned long)-1;
    const unsigned long long_max = max >> 1;
    if (!is_signed) return overflow ? max : neg ? 0ul - v : v;
    if (neg) return overflow || v > long_max + 1 ? long_max + 1 : 0ul - v;
    return overflow || v > long_max ? long_max : v;
}

// Reads an optionally signed number of at most width characters (0: no
// limit) in the given base; base 0 takes it from the prefix as strtol does.
// Returns false when no digit was read.
bool read_integer(Scan *s, int width, unsigned base, bool is_signed, unsigned long *out) {
    int left = width > 0 ? width : -1;
    bool neg = false;
    int c = next(s);
    if (c == '-' || c == '+') {
        neg = c == '-';
        left--;
        c = left != 0 ? next(s) : -1;
    }
    unsigned long v = 0;
    bool any = false;
    bool overflow = false;
    if ((base == 16 || base == 0) && c == '0' && left != 0) {
        // "0x" may lead a hexadecimal number; the 0 alone is a number too.
        any = true;
        left--;
        c = left != 0 ? next(s) : -1;
        if ((c == 'x' || c == 'X') && left != 0) {
            base = 16;
            left--;
            c = left != 0 ? next(s) : -1;
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0) base = 10;
    while (left != 0 && c >= 0 && digit_value(c) < (int)base) {
        unsigned d = (unsigned)digit_value(c);
        if (v > ((unsigned long)-1 - d) / base) overflow = true;
        v = v * base + d;
        any = true;
        left--;
        c = left != 0 ? next(s) : -1;
    }
    if (left != 0) give_back(s, c);
    *out = clamp(v, neg, overflow, is_signed);
    return any;
}

void store_integer(void *dst, char len, bool is_signed, unsigned long v) {
    if (len == 'l') {
        if (is_signed)
            *(long *)dst = (long)v;
        else
            *(unsigned long *)dst = v;
    } else if (len == 'h') {
        *(unsigned short *)dst = (unsigned short)v;
    } else {
        *(unsigned *)dst = (unsigned)v;
    }
}

// Reads a word of at most width characters; returns false when none.
bool read_word(Scan *s, int width, char *dst) {
    int n = 0;
    int c;
    while ((width <= 0 || n < width) && (c = next(s)) >= 0) {
        if (is_space(c)) {
            give_back(s, c);
            break;
        }
        if (dst) dst[n] = (char)c;
        n++;
    }
    if (dst && n > 0) dst[n] = '\0';
    return n > 0;
}

bool read_chars(Scan *s, int width, char *dst) {
    if (width <= 0) width = 1;
    for (int i = 0; i < width; i++) {
        int c = next(s);
        if (c < 0) return i > 0;
        if (dst) dst[i] = (char)c;
    }
    return true;
}

unsigned base_of(char conv) {
    switch (conv) {
    case 'x':
    case 'X': return 16;
    case 'o': return 8;
    case 'i': return 0;
    }
    return 10;
}

}  // namespace

int wf_vscan(struct wf_source *src, const char *fmt, va_list ap) {
    Scan s;
    s.src = src;
    s.taken = 0;
    int assigned = 0;
    bool input_failure = false;  // the input ended where a directive needed more
    va_list args;
    va_copy(args, ap);
    const char *p = fmt;
    while (*p) {
        if (is_space((unsigned char)*p)) {
            while (is_space((unsigned char)*p)) p++;
            skip_space(&s);
            continue;
        }
        if (*p != '%') {
            int c = next(&s);
            if (c != (unsigned char)*p) {
                input_failure = c < 0;
                give_back(&s, c);
                break;
            }
            p++;
            continue;
        }
        p++;
        bool suppress = false;
        if (*p == '*') {
            suppress = true;
            p++;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') {
            int d = *p++ - '0';
            width = width < 0 || width > (INT_MAX - d) / 10 ? -1 : width * 10 + d;
        }
        if (width < 0) width = 0;  // a width past INT_MAX is no width, as in the C library
        char len = 0;
        if (*p == 'l' || *p == 'h') len = *p++;
        char conv = *p++;
        if (conv == 'n') {
            if (!suppress) store_integer(va_arg(args, void *), len, true, (unsigned long)s.taken);
            continue;
        }
        if (conv != 'c') skip_space(&s);
        int first = next(&s);
        if (first < 0) {
            input_failure = true;
            break;
        }
        give_back(&s, first);
        if (conv == '%') {
            if (next(&s) != '%') {
                give_back(&s, first);
                break;
            }
            continue;
        }
        void *dst = suppress ? 0 : va_arg(args, void *);
        bool ok;
        if (conv == 's') {
            ok = read_word(&s, width, (char *)dst);
        } else if (conv == 'c') {
            ok = read_chars(&s, width, (char *)dst);
        } else if (conv == 'd' || conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o' ||
                   conv == 'i') {
            unsigned long v = 0;
            bool is_signed = conv == 'd' || conv == 'i';
            ok = read_integer(&s, width, base_of(conv), is_signed, &v);
            if (ok && dst) store_integer(dst, len, is_signed, v);
        } else {
            break;  // an unknown conversion ends the scan
        }
        if (!ok) break;
        if (dst) assigned++;
    }
    va_end(args);
    if (input_failure && assigned == 0) return -1;
    return assigned;
}

namespace {

int str_get(struct wf_source *src) {
    struct wf_str_source *s = (struct wf_str_source *)src;
    if (!*s->p) return -1;
    return (unsigned char)*s->p++;
}

void str_unget(struct wf_source *src, int) {
    struct wf_str_source *s = (struct wf_str_source *)src;
    s->p--;
}

}  // namespace

void wf_str_source_init(struct wf_str_source *s, const char *text) {
    s->src.get = str_get;
    s->src.unget = str_unget;
    s->p = text;
}

int wf_vsscan(const char *text, const char *fmt, va_list ap) {
    wf_str_source src;
    wf_str_source_init(&src, text);
    return wf_vscan(&src.src, fmt, ap);
}

int wf_sscan(const char *text, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = wf_vsscan(text, fmt, ap);
    va_end(ap);
    return n;
}

unsigned long wf_str_to_long(const char *s, char **end, int base, bool is_signed, int *error) {
    *error = 0;
    if (base < 0 || base == 1 || base > 36) {
        // No conversion: the end is the start, so a caller that checks it
        // sees the refusal (the C library leaves it unset).
        if (end) *end = (char *)s;
        *error = WF_EINVAL;
        return 0;
    }
    const char *p = s;
    while (is_space((unsigned char)*p)) p++;
    bool neg = *p == '-';
    if (*p == '-' || *p == '+') p++;
    // "0x" leads a hexadecimal number only when a hexadecimal digit follows.
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] | 32) == 'x' &&
        digit_value((unsigned char)p[2]) < 16)
        p += 2, base = 16;
    else if (base == 0)
        base = *p == '0' ? 8 : 10;
    const char *digits = p;
    unsigned long v = 0;
    bool overflow = false;
    for (int d; (d = digit_value((unsigned char)*p)) < base; p++) {
        if (v > ((unsigned long)-1 - (unsigned)d) / (unsigned)base) overflow = true;
        v = v * (unsigned)base + (unsigned)d;
    }
    if (end) *end = (char *)(p == digits ? s : p);
    unsigned long r = clamp(v, neg, overflow, is_signed);
    if (overflow || r != (neg ? 0ul - v : v)) *error = WF_ERANGE;
    return r;
}
