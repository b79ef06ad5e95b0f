// The scanning core against the C library: the same input and format
// through wf_vscan and sscanf must give the same count and store the same
// bytes; and the text through strtol and strtoul, in a base taken from the
// input's length, the same value, end and errno.
//
// Input: the format, a NUL, then the text to scan. Formats outside the
// core's conversions (d i u x X o c s n %, assignment suppression, width,
// h l) are skipped.
#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/runtime/wf_scan.h"

namespace {

constexpr int MAX_SLOTS = 12;
constexpr size_t MAX_TEXT = 512;
constexpr size_t SLOT_SIZE = MAX_TEXT + 8;  // holds the whole text and a terminator

struct Slots {
    alignas(8) unsigned char bytes[MAX_SLOTS][SLOT_SIZE];
};

// The number of pointers the format takes, or -1 when it leaves the
// compared subset.
int count_slots(const char *fmt) {
    int slots = 0;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        bool suppress = *p == '*';
        if (suppress) p++;
        size_t width = 0;
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + (*p++ - '0');
            if (width > MAX_TEXT) width = MAX_TEXT + 1;
        }
        bool len = *p == 'h' || *p == 'l';
        if (len) p++;
        if (!*p || !strchr("diuxXocsn", *p)) return -1;
        if (len && (*p == 'c' || *p == 's')) return -1;  // %lc and %ls are wide characters in C
        // The C library writes at most the text's length, but only for %c
        // below its limit (an overflowing width is no width).
        if (*p == 'c' && width > MAX_TEXT) return -1;
        if (*p == 'n' && suppress) return -1;  // %*n stores nothing in C but is undefined
        if (!suppress && ++slots > MAX_SLOTS) return -1;
    }
    return slots;
}

// The C library's own vsscanf, not the sanitizer's wrapper: the wrapper
// takes a %c width as the bytes written even where the text is shorter.
int their_scan(const char *text, const char *fmt, ...) {
    typedef int (*VsscanfFn)(const char *, const char *, va_list);
    static VsscanfFn real = (VsscanfFn)dlsym(RTLD_NEXT, "__isoc99_vsscanf");
    va_list ap;
    va_start(ap, fmt);
    int n = real(text, fmt, ap);
    va_end(ap);
    return n;
}

typedef int (*ScanFn)(const char *, const char *, ...);

int call_with(ScanFn fn, const char *text, const char *fmt, Slots &s) {
    unsigned char(*b)[SLOT_SIZE] = s.bytes;
    return fn(text, fmt, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *nul = (const uint8_t *)memchr(data, 0, size);
    if (!nul) return -1;
    std::string fmt((const char *)data, nul - data);
    size_t text_len = data + size - (nul + 1);
    if (text_len > MAX_TEXT) return -1;
    // the text ends at its first NUL, for both
    std::string text((const char *)nul + 1, text_len);
    if (count_slots(fmt.c_str()) < 0) return -1;

    static Slots ours, theirs;
    memset(&ours, 0xA5, sizeof ours);
    memset(&theirs, 0xA5, sizeof theirs);
    int n = call_with(wf_sscan, text.c_str(), fmt.c_str(), ours);
    int m = call_with(their_scan, text.c_str(), fmt.c_str(), theirs);
    if (n != m) {
        fprintf(stderr, "count %d, the C library's %d\n", n, m);
        abort();
    }
    for (int i = 0; i < MAX_SLOTS; i++)
        if (memcmp(ours.bytes[i], theirs.bytes[i], SLOT_SIZE) != 0) {
            fprintf(stderr, "slot %d differs\n", i);
            abort();
        }

    int base = (int)(size % 38);  // 0 and 2..36 convert; 1 and 37 are refused
    for (bool is_signed : {false, true}) {
        int error = 0;
        char *our_end = nullptr;
        unsigned long v = wf_str_to_long(text.c_str(), &our_end, base, is_signed, &error);
        errno = 0;
        char *their_end = nullptr;
        unsigned long w = is_signed ? (unsigned long)strtol(text.c_str(), &their_end, base)
                                    : strtoul(text.c_str(), &their_end, base);
        bool refused = base == 1 || base == 37;
        if (v != w || error != errno || our_end != (refused ? text.c_str() : their_end)) {
            fprintf(stderr,
                    "%s in base %d: %lu errno %d end +%ld, the C library's %lu errno %d end +%ld\n",
                    is_signed ? "strtol" : "strtoul", base, v, error, (long)(our_end - text.c_str()), w,
                    errno, (long)(their_end - text.c_str()));
            abort();
        }
    }
    return 0;
}
