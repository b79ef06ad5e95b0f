// The DOS runtime's device queries for the host program, answered from the
// host's: a terminal stands for the console, and only a regular file has a
// size.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

int wf_is_console_output(FILE* f) { return isatty(fileno(f)); }

long wf_file_size(FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long>(st.st_size);
}
