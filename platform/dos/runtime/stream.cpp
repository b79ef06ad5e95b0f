#include "platform/dos/runtime/wf_stream.h"
#include "runtime_impl.h"  // memcpy

namespace {

const int ctrl_z = 0x1A;

bool fill(struct wf_stream *s) {
    s->pos = 0;
    s->len = 0;
    if (s->flags & (WF_S_RAWEND | WF_S_ERROR)) return false;
    int32_t n = s->ops->read(s->handle, s->buf, s->size);
    if (n <= 0) {
        s->flags |= n < 0 ? WF_S_ERROR : WF_S_RAWEND;
        return false;
    }
    s->len = (uint16_t)n;
    return true;
}

// Not inlined: next_byte calls it twice, and one copy is 13 bytes shorter.
[[gnu::noinline]] int raw_peek(struct wf_stream *s) {
    if (s->pos >= s->len && !fill(s)) return -1;
    return s->buf[s->pos];
}

// The next byte, or -1 at the end of the data, which it marks (unless a
// failure ended it); a text stream reads CR LF as "\n" and ends at the 1Ah
// mark, which it leaves in place, so that the data ends there for every
// later read too.
int next_byte(struct wf_stream *s) {
    bool text = s->flags & WF_S_TEXT;
    int c = raw_peek(s);
    if (c < 0 || (text && c == ctrl_z)) {
        if (!(s->flags & WF_S_ERROR)) s->flags |= WF_S_EOF;
        return -1;
    }
    s->pos++;
    if (text && c == '\r' && raw_peek(s) == '\n') {
        s->pos++;
        return '\n';
    }
    return c;
}

bool write_out(struct wf_stream *s) {
    uint16_t done = 0;
    while (done < s->pos) {
        int32_t n = s->ops->write(s->handle, s->buf + done, (uint16_t)(s->pos - done));
        if (n <= 0) {
            s->flags |= WF_S_ERROR;
            s->pos = 0;
            return false;
        }
        done = (uint16_t)(done + n);
    }
    s->pos = 0;
    return true;
}

bool put_byte(struct wf_stream *s, uint8_t b) {
    if (s->pos >= s->size && !write_out(s)) return false;
    s->buf[s->pos++] = b;
    return true;
}

// A binary write with nothing buffered goes to the handle from the
// caller's bytes when the buffer would only be filled and written out again:
// n at least a buffer, or an unbuffered stream. No copy, and one DOS call.
bool writes_through(const struct wf_stream *s, uint32_t n) {
    return !(s->flags & WF_S_TEXT) && s->pos == 0 && (n >= s->size || (s->flags & WF_S_UNBUF));
}

// Up to n bytes straight to the handle, in pieces a 16-bit count can give;
// returns how many the handle took before it failed.
uint32_t write_through(struct wf_stream *s, const uint8_t *in, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        uint32_t left = n - done;
        int32_t k = s->ops->write(s->handle, in + done, (uint16_t)(left > 0xFFFF ? 0xFFFF : left));
        if (k <= 0) {
            s->flags |= WF_S_ERROR;
            break;
        }
        done += (uint32_t)k;
    }
    return done;
}

}  // namespace

void wf_stream_open(struct wf_stream *s, const struct wf_stream_ops *ops, int16_t handle, uint8_t flags,
                    uint8_t *buf, uint16_t size) {
    s->ops = ops;
    s->buf = buf;
    s->size = size;
    s->pos = 0;
    s->len = 0;
    s->handle = handle;
    s->unget = -1;
    s->flags = flags;
}

int wf_stream_getc(struct wf_stream *s) {
    if (!(s->flags & WF_S_READ)) return -1;
    if (s->unget >= 0) {
        int c = s->unget;
        s->unget = -1;
        return c;
    }
    if (s->flags & (WF_S_EOF | WF_S_ERROR)) return -1;
    return next_byte(s);
}

int wf_stream_ungetc(struct wf_stream *s, int c) {
    if (c < 0 || s->unget >= 0 || !(s->flags & WF_S_READ)) return -1;
    s->unget = (int16_t)(c & 0xFF);
    s->flags &= (uint8_t)~WF_S_EOF;
    return s->unget;
}

uint32_t wf_stream_read(struct wf_stream *s, void *buf, uint32_t n) {
    uint8_t *out = (uint8_t *)buf;
    uint32_t got = 0;
    while (got < n) {
        // Binary data is copied from the buffer a block at a time; text, a
        // character given back and the end of the data, which getc marks,
        // go through getc.
        if ((s->flags & WF_S_TEXT) || s->unget >= 0 || (s->flags & (WF_S_EOF | WF_S_ERROR)) ||
            (s->pos >= s->len && !fill(s))) {
            int c = wf_stream_getc(s);
            if (c < 0) break;
            out[got++] = (uint8_t)c;
            continue;
        }
        uint32_t k = s->len - s->pos;
        if (k > n - got) k = n - got;
        memcpy(out + got, s->buf + s->pos, k);
        s->pos = (uint16_t)(s->pos + k);
        got += k;
    }
    return got;
}

int wf_stream_putc(struct wf_stream *s, int c) {
    if (!(s->flags & WF_S_WRITE) || (s->flags & WF_S_ERROR)) return -1;
    uint8_t b = (uint8_t)c;
    // A text stream's "\n" goes out as CR, then LF: one copy of put_byte.
    for (uint8_t out = b == '\n' && (s->flags & WF_S_TEXT) ? '\r' : b;; out = b) {
        if (!put_byte(s, out)) return -1;
        if (out == b) break;
    }
    if (b == '\n' && (s->flags & WF_S_LINEBUF) && !write_out(s)) return -1;
    return b;
}

uint32_t wf_stream_write(struct wf_stream *s, const void *buf, uint32_t n) {
    const uint8_t *in = (const uint8_t *)buf;
    if (!(s->flags & WF_S_WRITE) || (s->flags & WF_S_ERROR)) return 0;
    if (n != 0 && writes_through(s, n)) return write_through(s, in, n);
    uint32_t done = 0;
    while (done < n && wf_stream_putc(s, in[done]) >= 0) done++;
    return done;
}

int wf_stream_end_call(struct wf_stream *s) {
    if ((s->flags & WF_S_UNBUF) && s->pos && !write_out(s)) return -1;
    return 0;
}

int wf_stream_flush(struct wf_stream *s) {
    if (!(s->flags & WF_S_WRITE)) return 0;
    if (s->flags & WF_S_ERROR) return -1;
    return write_out(s) ? 0 : -1;
}

void wf_stream_clearerr(struct wf_stream *s) {
    s->flags &= (uint8_t) ~(WF_S_EOF | WF_S_ERROR | WF_S_RAWEND);
}

int wf_stream_close(struct wf_stream *s) {
    int r = wf_stream_flush(s);
    r |= s->ops->close(s->handle);  // each gives 0 or -1
    s->flags = 0;
    return r;
}
