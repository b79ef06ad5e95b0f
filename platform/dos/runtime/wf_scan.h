// The scanning core of the scanf family, independent of the target: it takes
// characters from a source that can give back the last one it took.
#pragma once

#include <stdarg.h>

struct wf_source {
    int (*get)(struct wf_source *src);            // next character 0..255, or -1 at end
    void (*unget)(struct wf_source *src, int c);  // gives back the character last taken
};

// Scans like vfscanf: returns the number of assigned conversions, or -1 when
// the input ends before the first conversion. Conversions: d i u x X o c s n
// % with assignment suppression (*), widths, and the length modifiers h and l.
int wf_vscan(struct wf_source *src, const char *fmt, va_list ap);

// A source over a terminated string.
struct wf_str_source {
    struct wf_source src;
    const char *p;
};

void wf_str_source_init(struct wf_str_source *s, const char *text);

// vsscanf and sscanf over the core.
int wf_vsscan(const char *text, const char *fmt, va_list ap);
int wf_sscan(const char *text, const char *fmt, ...);

// strtoul (is_signed false) and strtol (true) at the width of long: clamps
// as they do, setting *error to WF_ERANGE then, or to WF_EINVAL for a base
// outside 0 and 2..36 (then *end is s); else *error is 0.
unsigned long wf_str_to_long(const char *s, char **end, int base, bool is_signed, int *error);
