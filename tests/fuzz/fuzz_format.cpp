// The formatting core against the C library: the same format and arguments
// through wf_vsnformat and vsnprintf must give the same count and the same
// bytes in a buffer of the same size.
//
// Input: the format, a NUL, one byte for the buffer size, then the
// arguments, sizeof(long) bytes each. Formats outside the core's
// conversions (d i u x X c s %, flags - 0 + space #, width, precision, h l)
// are skipped, as are fields over 4096 characters that would fit the count:
// both sides would spend seconds writing them.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/runtime/wf_format.h"

namespace {

constexpr int MAX_ARGS = 12;
constexpr long LARGE_FIELD = 4096;

const char *const strings[] = {
    "", "a", "com1", "wirefeed.cfg", "a longer piece of text, with spaces", "\xff\x80\x01"};

enum ArgKind { ARG_INT, ARG_STRING };

struct Plan {
    ArgKind kind[MAX_ARGS];
    int count;
    bool star_int_min;  // a * width of INT_MIN: 2^31 columns, which no count holds
};

bool is_flag(char c) { return c == '-' || c == '0' || c == '+' || c == ' ' || c == '#'; }

// A number written in the format, saturated just past INT_MAX.
long long read_number(const char **pp) {
    long long v = 0;
    while (**pp >= '0' && **pp <= '9') {
        v = v * 10 + (*(*pp)++ - '0');
        if (v > INT_MAX) v = (long long)INT_MAX + 1;
    }
    return v;
}

bool large_but_fits(long long v) { return v > LARGE_FIELD && v <= INT_MAX; }

// The argument each directive takes, or false when the format leaves the
// compared subset.
bool plan_format(const char *fmt, const long *args, Plan *plan) {
    plan->count = 0;
    plan->star_int_min = false;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (is_flag(*p)) p++;
        if (*p == '*') {
            if (plan->count == MAX_ARGS) return false;
            long w = (int)args[plan->count];
            if (w == INT_MIN)
                plan->star_int_min = true;
            else if (w < -LARGE_FIELD || w > LARGE_FIELD)
                return false;
            plan->kind[plan->count++] = ARG_INT;
            p++;
        } else if (large_but_fits(read_number(&p))) {
            return false;
        }
        if (*p == '.') {
            p++;
            if (*p == '*') {
                if (plan->count == MAX_ARGS) return false;
                long prec = (int)args[plan->count];
                if (prec > LARGE_FIELD) return false;
                plan->kind[plan->count++] = ARG_INT;
                p++;
            } else if (large_but_fits(read_number(&p))) {
                return false;
            }
        }
        char len = 0;
        if (*p == 'h' || *p == 'l') len = *p++;
        if (plan->count == MAX_ARGS) return false;
        switch (*p) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': plan->kind[plan->count++] = ARG_INT; break;
        case 'c':
            if (len) return false;  // %lc is a wide character in C
            plan->kind[plan->count++] = ARG_INT;
            break;
        case 's':
            if (len) return false;
            plan->kind[plan->count++] = ARG_STRING;
            break;
        default: return false;  // unknown, or the end of the format
        }
    }
    return true;
}

// Every argument travels as a long: an int conversion reads the low half of
// its slot on both ABIs that are fuzzed, and a string slot holds a pointer.
typedef int (*FormatFn)(char *, size_t, const char *, va_list);

int call(FormatFn fn, char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = fn(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int call_with(FormatFn fn, char *buf, size_t size, const char *fmt, const long *a) {
    return call(fn, buf, size, fmt, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                a[11]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *nul = (const uint8_t *)memchr(data, 0, size);
    if (!nul || nul + 1 == data + size) return -1;
    const char *fmt = (const char *)data;
    const uint8_t *rest = nul + 1;
    size_t left = data + size - rest;
    size_t bufsize = *rest++;
    left--;
    long args[MAX_ARGS] = {};
    for (int i = 0; i < MAX_ARGS && left > 0; i++) {
        size_t n = left < sizeof(long) ? left : sizeof(long);
        memcpy(&args[i], rest, n);
        rest += n;
        left -= n;
    }
    Plan plan;
    if (!plan_format(fmt, args, &plan)) return -1;
    for (int i = 0; i < plan.count; i++)
        if (plan.kind[i] == ARG_STRING)
            args[i] =
                (long)(uintptr_t)strings[(unsigned long)args[i] % (sizeof strings / sizeof *strings)];

    char ours[264];
    char theirs[264];
    memset(ours, 0x5A, sizeof ours);
    memset(theirs, 0x5A, sizeof theirs);
    int n = call_with(wf_vsnformat, ours, bufsize, fmt, args);
    if (plan.star_int_min) {
        // the C library also ends with -1 here, after writing 2^31 columns
        if (n != -1) {
            fprintf(stderr, "a * width of INT_MIN gave %d, not -1\n", n);
            abort();
        }
        return 0;
    }
    int m = call_with(vsnprintf, theirs, bufsize, fmt, args);
    if (n != m) {
        fprintf(stderr, "count %d, the C library's %d\n", n, m);
        abort();
    }
    // After -1 the C library may have written part of the failing field.
    if (m >= 0 && memcmp(ours, theirs, sizeof ours) != 0) {
        fprintf(stderr, "output \"%.*s\", the C library's \"%.*s\"\n", (int)bufsize, ours, (int)bufsize,
                theirs);
        abort();
    }
    return 0;
}
