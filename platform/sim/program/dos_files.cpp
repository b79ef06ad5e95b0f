// Files open on the host as they do under the DOS runtime, so that a
// whole-program test on the host answers as WIREFEED.COM would: a directory
// is no file (DOS refuses to open one), and a text-mode read turns CR LF
// into LF and ends at the first 1Ah. Linked into the host program with
// --wrap=fopen. The device queries are in dos_devices.cpp.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "platform/sim/sim.h"

namespace {

constexpr int END_OF_TEXT = 0x1A;

struct TextFile {
    FILE* raw;
    bool ended;  // a 1Ah was met: the data ends there for every later read
};

int text_getc(TextFile* t) {
    if (t->ended) return EOF;
    int c = getc(t->raw);
    if (c == END_OF_TEXT) {
        t->ended = true;
        return EOF;
    }
    if (c == '\r') {
        int next = getc(t->raw);
        if (next == '\n') return '\n';
        if (next != EOF) ungetc(next, t->raw);
    }
    return c;
}

ssize_t text_read(void* cookie, char* buf, size_t size) {
    TextFile* t = static_cast<TextFile*>(cookie);
    size_t n = 0;
    for (int c; n < size && (c = text_getc(t)) != EOF;) buf[n++] = static_cast<char>(c);
    if (n == 0 && ferror(t->raw)) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

int text_close(void* cookie) {
    TextFile* t = static_cast<TextFile*>(cookie);
    int result = fclose(t->raw);
    delete t;
    return result;
}

bool is_directory(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// The disk of files opened for writing: every write takes
// WIREFEED_SIM_WRITE_MS of the simulated PC's time (a slow disk; its
// interrupts go on meanwhile, as they do while DOS writes), and
// WIREFEED_SIM_DISK_ROOM bytes fill it: a write that does not fit fails
// with ENOSPC and writes nothing.
struct SlowFile {
    FILE* raw;
    long delay_ms;
    long long room;  // -1: no limit
    bool in_use;
};
// Held here rather than on the heap: a program that ends by exit() with its
// file still open (a full disk) never closes it, as DOS closes it for the
// program, and what the stream still holds must not count as lost.
SlowFile slow_files[4];

SlowFile* take_slow_file(FILE* raw, long delay_ms, long long room) {
    for (SlowFile& f : slow_files) {
        if (f.in_use) continue;
        f = SlowFile{raw, delay_ms, room, true};
        return &f;
    }
    return nullptr;
}

// Waits while the simulated PC runs `ms` of its own time, however much of
// the host's that takes: the free-running machine's timer signals move it on
// meanwhile, so the device sends what it would in that time, on a loaded
// host too.
void wait_simulated_ms(long ms) {
    uint64_t until = sim_now_ns() + static_cast<uint64_t>(ms) * 1000000u;
    while (sim_now_ns() < until) {
        timespec pause = {0, 100000};
        nanosleep(&pause, nullptr);
    }
}

ssize_t slow_write(void* cookie, const char* buf, size_t size) {
    SlowFile* f = static_cast<SlowFile*>(cookie);
    if (f->delay_ms > 0) wait_simulated_ms(f->delay_ms);
    // All or nothing: the C library's unbuffered stream reports a failed
    // write as the whole count with its error flag set, so a part written
    // could not be told from none.
    if (f->room >= 0 && static_cast<long long>(size) > f->room) {
        f->room = 0;  // full now: the library's retries of single bytes fail too
        errno = ENOSPC;
        return -1;
    }
    if (f->room >= 0) f->room -= static_cast<long long>(size);
    size_t n = fwrite(buf, 1, size, f->raw);
    if (fflush(f->raw) != 0 || n == 0) return -1;
    return static_cast<ssize_t>(n);
}

int slow_close(void* cookie) {
    SlowFile* f = static_cast<SlowFile*>(cookie);
    int result = fclose(f->raw);
    f->in_use = false;
    return result;
}

FILE* slowed(FILE* raw) {
    const char* ms = getenv("WIREFEED_SIM_WRITE_MS");
    const char* room = getenv("WIREFEED_SIM_DISK_ROOM");
    if (!raw || (!ms && !room)) return raw;
    SlowFile* f =
        take_slow_file(raw, ms ? strtol(ms, nullptr, 10) : 0, room ? strtoll(room, nullptr, 10) : -1);
    FILE* slow = f ? fopencookie(f, "w", cookie_io_functions_t{nullptr, slow_write, nullptr, slow_close})
                   : nullptr;
    if (!slow) {
        if (f) f->in_use = false;
        fclose(raw);
        errno = ENOMEM;
    }
    return slow;
}

}  // namespace

extern "C" FILE* __real_fopen(const char* name, const char* mode);

extern "C" FILE* __wrap_fopen(const char* name, const char* mode) {
    if (is_directory(name)) {
        errno = EACCES;
        return nullptr;
    }
    FILE* raw = __real_fopen(name, mode);
    if (mode[0] == 'w') return slowed(raw);
    bool text_read_mode = raw && mode[0] == 'r' && !strchr(mode, 'b') && !strchr(mode, '+');
    if (!text_read_mode) return raw;
    TextFile* t = new (std::nothrow) TextFile{raw, false};
    FILE* text = t ? fopencookie(t, "r", cookie_io_functions_t{text_read, nullptr, nullptr, text_close})
                   : nullptr;
    if (!text) {
        delete t;
        fclose(raw);
        errno = ENOMEM;
    }
    return text;
}
