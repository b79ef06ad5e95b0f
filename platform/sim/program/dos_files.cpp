// Files open on the host as they do under the DOS runtime, so that a
// whole-program test on the host answers as WIREFEED.COM would: a directory
// is no file (DOS refuses to open one), and a text-mode read turns CR LF
// into LF and ends at the first 1Ah. Linked into the host program with
// --wrap=fopen. Also the DOS runtime's device queries, answered from the
// host's: a terminal stands for the console.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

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

}  // namespace

extern "C" FILE* __real_fopen(const char* name, const char* mode);

extern "C" FILE* __wrap_fopen(const char* name, const char* mode) {
    if (is_directory(name)) {
        errno = EACCES;
        return nullptr;
    }
    FILE* raw = __real_fopen(name, mode);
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

int wf_is_console_output(FILE* f) { return isatty(fileno(f)); }

long wf_file_size(FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long>(st.st_size);
}
