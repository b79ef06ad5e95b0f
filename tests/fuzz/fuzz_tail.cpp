// The command-tail splitter: for any 128 bytes at PSP:80h and any argv size,
// argv holds the tail's words in order, each ending at its blank, within
// the text buffer, as many as fit, and a null after the last.
//
// Input: one byte for the argv size (max), then the 128 tail bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/runtime/wf_tail.h"

namespace {

constexpr int FIRST = 1;

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "%s\n", what);
    abort();
}

// The words as a reader of the tail sees them: up to the CR, the length
// byte or 127 characters, split at blanks and tabs. A NUL, which no typed
// command holds, ends the text as well: argv entries are C strings.
std::vector<std::string> words_of(const uint8_t *tail) {
    int len = tail[0] > 127 ? 127 : tail[0];
    std::vector<std::string> words;
    std::string word;
    for (int i = 0; i < len && tail[1 + i] != '\r' && tail[1 + i] != '\0'; i++) {
        char c = (char)tail[1 + i];
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 + 128) return -1;
    int max = FIRST + 1 + data[0] % 70;  // room for argv[0] and the null at least
    uint8_t *tail = new uint8_t[128];
    memcpy(tail, data + 1, 128);
    char *text = new char[128];
    char **argv = new char *[max];
    argv[0] = (char *)"PROG";
    int argc = wf_split_tail(tail, text, argv, FIRST, max);

    std::vector<std::string> want = words_of(tail);
    if ((int)want.size() > max - 1 - FIRST) want.resize(max - 1 - FIRST);
    if (argc != FIRST + (int)want.size()) fail("wrong word count");
    if (argv[argc] != nullptr) fail("no null after the last word");
    for (int i = FIRST; i < argc; i++) {
        if (argv[i] < text || argv[i] >= text + 128) fail("a word outside the text buffer");
        size_t n = strnlen(argv[i], text + 128 - argv[i]);
        if (argv[i] + n == text + 128) fail("a word without its terminator");
        if (want[i - FIRST] != argv[i]) fail("a word differs from the tail's");
    }
    delete[] argv;
    delete[] text;
    delete[] tail;
    return 0;
}
