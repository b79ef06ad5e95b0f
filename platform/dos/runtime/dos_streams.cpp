// The stdio part of the runtime: a fixed table of streams over DOS handles
// and the printf and scanf families on top of the target-independent cores.
#include "platform/dos/runtime/dos_call.h"
#include "platform/dos/runtime/wf_format.h"
#include "platform/dos/runtime/wf_scan.h"
#include "platform/dos/runtime/wf_stream.h"
#include "runtime_impl.h"

namespace {

// Sets errno for a DOS error code; -1, what a failed handle call gives.
int32_t dos_failure(uint16_t code) {
    errno = wf_dos_errno(code);
    return -1;
}

// One INT 21h handle call (the function in AH): AX, or -1 with errno set
// when DOS fails. The asm takes the 16-bit registers rather than DosRegs'
// 32-bit ones: no widening of the arguments first.
[[gnu::always_inline]] inline int32_t int21_handle(uint8_t function, int16_t handle, const void *buf,
                                                   uint16_t n) {
    uint16_t ax = (uint16_t)(function << 8), bx = (uint16_t)handle, dx = near_offset(buf);
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(n), "+d"(dx), "=@ccc"(carry) : : "memory");
    return carry ? dos_failure(ax) : ax;
}

// Closing and fopen's opening, which pass no count, share one copy.
[[gnu::noinline]] int32_t handle_call(uint8_t function, int16_t handle, const void *name) {
    return int21_handle(function, handle, name, 0);
}

// Reads and writes, on the send and receive loops' paths, each have their
// own copy, so that they cost no call more than the DOS call itself.
int32_t dos_read(int16_t handle, void *buf, uint16_t n) { return int21_handle(0x3F, handle, buf, n); }

int32_t dos_write(int16_t handle, const void *buf, uint16_t n) {
    int32_t k = int21_handle(0x40, handle, buf, n);
    if (k == 0) {
        errno = ENOSPC;  // DOS writes short, without an error, on a full disk
        return -1;
    }
    return k;
}

int dos_close(int16_t handle) { return handle_call(0x3E, handle, 0) < 0 ? -1 : 0; }

// Handles 0 to 2 belong to the process: closing their streams leaves them
// open for DOS to close at the end.
int dos_keep(int16_t) { return 0; }

const wf_stream_ops file_ops = {dos_read, dos_write, dos_close};
const wf_stream_ops std_ops = {dos_read, dos_write, dos_keep};

const int first_file = 3;
const int stream_count = FOPEN_MAX;
const uint16_t err_buf_size = 128;

uint8_t buffers[stream_count - 1][BUFSIZ];  // stdin, stdout and the files; stderr has a small one
uint8_t err_buffer[err_buf_size];

// The standard streams are set up statically, so that even a global
// constructor, which runs before the runtime's start, can print.
wf_stream std_streams[first_file] = {
    {&std_ops, buffers[0], BUFSIZ, 0, 0, 0, -1, WF_S_READ | WF_S_TEXT},
    {&std_ops, buffers[1], BUFSIZ, 0, 0, 1, -1, WF_S_WRITE | WF_S_TEXT | WF_S_LINEBUF},
    {&std_ops, err_buffer, err_buf_size, 0, 0, 2, -1, WF_S_WRITE | WF_S_TEXT | WF_S_UNBUF},
};
// The files' streams start free, so they take no bytes of the image.
wf_stream file_streams[stream_count - first_file];

wf_stream *stream_at(int i) { return i < first_file ? &std_streams[i] : &file_streams[i - first_file]; }

uint8_t *buffer_of(int i) {
    return buffers[i - 1];  // file streams: stderr has the small buffer
}

// Modes "r", "rb", "rt" and "w", "wb", "wt" (with the C library's other
// letters refused).
bool parse_mode(const char *mode, uint8_t *flags) {
    uint8_t way = mode[0] == 'r' ? WF_S_READ : mode[0] == 'w' ? WF_S_WRITE : 0;
    if (!way) return false;
    *flags = (uint8_t)(way | WF_S_TEXT);
    if (mode[1] == 'b')
        *flags = way;
    else if (mode[1] != 't' && mode[1] != '\0')
        return false;
    return mode[1] == '\0' || mode[2] == '\0';
}

// Opens an existing file to read (3Dh) or creates or truncates one to
// write (3Ch, no attributes).
uint8_t open_function(uint8_t flags) { return (flags & WF_S_WRITE) ? 0x3C : 0x3D; }

int file_get(wf_source *src);
void file_unget(wf_source *src, int c);

struct FileSource {
    wf_source src;
    FILE *f;
};

int file_get(wf_source *src) { return wf_stream_getc(((FileSource *)src)->f); }

void file_unget(wf_source *src, int c) { wf_stream_ungetc(((FileSource *)src)->f, c); }

struct FileSink {
    wf_sink sink;
    FILE *f;
};

void file_put(wf_sink *sink, char c) { wf_stream_putc(((FileSink *)sink)->f, (unsigned char)c); }

}  // namespace

extern "C" {

FILE *stdin = &std_streams[0];
FILE *stdout = &std_streams[1];
FILE *stderr = &std_streams[2];

FILE *fopen(const char *name, const char *mode) {
    uint8_t flags;
    if (!parse_mode(mode, &flags)) {
        errno = EINVAL;
        return 0;
    }
    int slot = first_file;  // the first free file stream
    while (stream_at(slot)->flags) {
        if (++slot == stream_count) {
            errno = EMFILE;
            return 0;
        }
    }
    int32_t handle = handle_call(open_function(flags), 0, name);
    if (handle < 0) return 0;
    FILE *f = stream_at(slot);
    wf_stream_open(f, &file_ops, (int16_t)handle, flags, buffer_of(slot), BUFSIZ);
    return f;
}

int fclose(FILE *f) {
    if (!f || !f->flags) return EOF;
    return wf_stream_close(f);  // 0, or -1: EOF
}

int fflush(FILE *f) {
    if (f) return wf_stream_flush(f) < 0 ? EOF : 0;
    int r = 0;
    for (int i = 0; i < stream_count; i++)
        if (stream_at(i)->flags && wf_stream_flush(stream_at(i)) < 0) r = EOF;
    return r;
}

// Runs at exit, after the exit handlers.
void wf_runtime_close_streams(void) {
    for (int i = 0; i < stream_count; i++) fclose(stream_at(i));  // which passes over a free slot
}

size_t fread(void *buf, size_t size, size_t n, FILE *f) {
    if (size == 0 || n == 0) return 0;
    if (n > (size_t)-1 / size) {
        errno = EINVAL;
        f->flags |= WF_S_ERROR;
        return 0;
    }
    return wf_stream_read(f, buf, size * n) / size;
}

size_t fwrite(const void *buf, size_t size, size_t n, FILE *f) {
    if (size == 0 || n == 0) return 0;
    if (n > (size_t)-1 / size) {
        errno = EINVAL;
        f->flags |= WF_S_ERROR;
        return 0;
    }
    size_t done = wf_stream_write(f, buf, size * n) / size;
    wf_stream_end_call(f);
    return done;
}

// Only _IONBF, which a program asks for to learn of a failed write at the
// write itself (a full disk); other modes keep the stream as it is.
int setvbuf(FILE *f, char *, int mode, size_t) {
    if (mode != _IONBF) return -1;
    f->flags |= WF_S_UNBUF;
    return 0;
}

int fgetc(FILE *f) { return wf_stream_getc(f); }

int getc(FILE *f) { return wf_stream_getc(f); }

int ungetc(int c, FILE *f) { return wf_stream_ungetc(f, c); }

char *fgets(char *buf, int size, FILE *f) {
    if (size <= 0) return 0;
    int n = 0;
    while (n < size - 1) {
        int c = wf_stream_getc(f);
        if (c < 0) break;
        buf[n++] = (char)c;
        if (c == '\n') break;
    }
    if (n == 0 || (f->flags & WF_S_ERROR)) return 0;
    buf[n] = '\0';
    return buf;
}

int fputc(int c, FILE *f) {
    int r = wf_stream_putc(f, c);
    if (wf_stream_end_call(f) < 0) r = EOF;
    return r < 0 ? EOF : r;
}

int putc(int c, FILE *f) { return fputc(c, f); }

int putchar(int c) { return fputc(c, stdout); }

int fputs(const char *s, FILE *f) {
    size_t n = strlen(s);
    size_t done = wf_stream_write(f, s, n);
    if (wf_stream_end_call(f) < 0 || done < n) return EOF;
    return 0;
}

int puts(const char *s) {
    if (fputs(s, stdout) < 0) return EOF;
    return fputc('\n', stdout) < 0 ? EOF : 0;
}

int feof(FILE *f) { return (f->flags & WF_S_EOF) != 0; }

int ferror(FILE *f) { return (f->flags & WF_S_ERROR) != 0; }

void clearerr(FILE *f) { wf_stream_clearerr(f); }

int vfprintf(FILE *f, const char *fmt, va_list ap) {
    FileSink sink = {{file_put}, f};
    int n = wf_vformat(&sink.sink, fmt, ap);
    wf_stream_end_call(f);  // which sets the error flag when it fails
    return (f->flags & WF_S_ERROR) ? -1 : n;
}

int vprintf(const char *fmt, va_list ap) { return vfprintf(stdout, fmt, ap); }

int fprintf(FILE *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(f, fmt, ap);
    va_end(ap);
    return n;
}

int printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(stdout, fmt, ap);
    va_end(ap);
    return n;
}

int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) {
    return wf_vsnformat(buf, size, fmt, ap);
}

int snprintf(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = wf_vsnformat(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int sprintf(char *buf, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = wf_vsnformat(buf, 0xFFFF, fmt, ap);
    va_end(ap);
    return n;
}

int vfscanf(FILE *f, const char *fmt, va_list ap) {
    FileSource src = {{file_get, file_unget}, f};
    return wf_vscan(&src.src, fmt, ap);
}

int fscanf(FILE *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vfscanf(f, fmt, ap);
    va_end(ap);
    return n;
}

int scanf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vfscanf(stdin, fmt, ap);
    va_end(ap);
    return n;
}

int vsscanf(const char *s, const char *fmt, va_list ap) { return wf_vsscan(s, fmt, ap); }

int sscanf(const char *s, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsscanf(s, fmt, ap);
    va_end(ap);
    return n;
}

char *strerror(int e) {
    static char unknown[32];
    return (char *)wf_strerror(e, unknown);
}

void perror(const char *s) {
    const char *msg = strerror(errno);
    bool named = s && *s;
    fprintf(stderr, "%s%s%s\n", named ? s : "", named ? ": " : "", msg);
}

}  // extern "C"
