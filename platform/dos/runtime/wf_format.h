// The formatting core of the printf family, independent of the target: it
// hands every produced character to a sink.
#pragma once

#include <stdarg.h>
#include <stddef.h>

struct wf_sink {
    void (*put)(struct wf_sink *sink, char c);
};

// Formats like vprintf; returns the number of characters produced, or -1
// when that number would not fit an int: then the call stops before the
// field that would pass INT_MAX (a width or precision past INT_MAX is such
// a field) and the sink has what came before it.
// Conversions: d i u x X c s p %, with flags - 0 + space #, width and
// precision (both may be *), and the length modifiers h and l.
// Not reentrant: a sink must not format in turn (nothing of the program
// formats inside a sink or an interrupt handler).
int wf_vformat(struct wf_sink *sink, const char *fmt, va_list ap);

// vsnprintf: stores into buf[0..size-1] and always terminates when size > 0;
// returns the length the whole output would have, or -1 as
// wf_vformat does.
int wf_vsnformat(char *buf, size_t size, const char *fmt, va_list ap);
