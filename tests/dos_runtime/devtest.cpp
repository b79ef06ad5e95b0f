// DEVTEST.COM: what the runtime's device queries say on DOS itself. A
// console cannot be captured, so each run answers one question through its
// exit code (1 yes, 0 no); devtest.py runs it with standard output on
// the console, on NUL and in a file.
//
//   DEVTEST out        standard output is the console
//   DEVTEST err        standard error is the console
//   DEVTEST self SIZE FIRST  DEVTEST.COM is no console, has SIZE bytes, and
//                      its first byte (FIRST, decimal) is read after the
//                      size was taken
//   DEVTEST nul        NUL is no console and has no size
#include "platform/runtime.h"

namespace {

int answer_for_self(const char* size, const char* first) {
    FILE* self = fopen("DEVTEST.COM", "rb");
    if (!self) return 0;
    bool right =
        !wf_is_console_output(self) && wf_file_size(self) == atol(size) && fgetc(self) == atoi(first);
    fclose(self);
    return right ? 1 : 0;
}

int answer_for_nul() {
    FILE* nul = fopen("NUL", "rb");
    if (!nul) return 0;
    bool right = !wf_is_console_output(nul) && wf_file_size(nul) == -1;
    fclose(nul);
    return right ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 9;
    if (strcmp(argv[1], "out") == 0) return wf_is_console_output(stdout) ? 1 : 0;
    if (strcmp(argv[1], "err") == 0) return wf_is_console_output(stderr) ? 1 : 0;
    if (strcmp(argv[1], "self") == 0 && argc > 3) return answer_for_self(argv[2], argv[3]);
    if (strcmp(argv[1], "nul") == 0) return answer_for_nul();
    return 9;
}
