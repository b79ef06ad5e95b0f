// Buffered streams over handles, independent of the target: the handle
// operations come from the stream's ops (DOS calls, or fakes in tests).
// Text streams read CR LF as "\n", end at the 1Ah mark, and write "\n" as
// CR LF; binary streams move bytes exactly.
#pragma once

#include <stdint.h>

struct wf_stream_ops {
    // Bytes read (0 at the end of the data), or -1 on failure.
    int32_t (*read)(int16_t handle, void *buf, uint16_t n);
    // Bytes written, or -1 on failure; never called with n == 0.
    int32_t (*write)(int16_t handle, const void *buf, uint16_t n);
    // 0, or -1 on failure.
    int (*close)(int16_t handle);
};

enum {
    WF_S_READ = 1,
    WF_S_WRITE = 2,
    WF_S_TEXT = 4,
    WF_S_LINEBUF = 8,  // write out at every "\n"
    WF_S_UNBUF = 16,   // write out at the end of every call
    WF_S_EOF = 32,
    WF_S_ERROR = 64,
    WF_S_RAWEND = 128,  // the handle has reported the end of its data
};

struct wf_stream {
    const struct wf_stream_ops *ops;
    uint8_t *buf;
    uint16_t size;
    uint16_t pos;  // next byte to read, or bytes waiting to be written
    uint16_t len;  // bytes in the buffer when reading
    int16_t handle;
    int16_t unget;  // a character given back, or -1
    uint8_t flags;  // 0: the slot is free
};

void wf_stream_open(struct wf_stream *s, const struct wf_stream_ops *ops, int16_t handle, uint8_t flags,
                    uint8_t *buf, uint16_t size);
int wf_stream_getc(struct wf_stream *s);
int wf_stream_ungetc(struct wf_stream *s, int c);
// Reads up to n bytes (after text translation); returns how many.
uint32_t wf_stream_read(struct wf_stream *s, void *buf, uint32_t n);
int wf_stream_putc(struct wf_stream *s, int c);
uint32_t wf_stream_write(struct wf_stream *s, const void *buf, uint32_t n);
// Writes out what an unbuffered stream holds; called at the end of every
// output call.
int wf_stream_end_call(struct wf_stream *s);
int wf_stream_flush(struct wf_stream *s);
void wf_stream_clearerr(struct wf_stream *s);
// Flushes, closes the handle and frees the slot; 0 or -1.
int wf_stream_close(struct wf_stream *s);
