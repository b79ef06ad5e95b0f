/*
 * Reads words from a stream and copies or joins strings into buffers whose capacity the caller
 * passes, counting the terminating NUL in each length check.
 */
#include "sender/words.h"

namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

WordResult read_word(FILE* in, char* word, uint16_t size) {
    word[0] = '\0';
    int c = getc(in);
    while (c != EOF && is_space(c)) c = getc(in);
    if (c == EOF) return WORD_NONE;
    uint16_t len = 0;
    while (c != EOF && !is_space(c)) {
        // With size 256 the 256th character is refused: `word` keeps the first 255, terminated,
        // and the refused one is already consumed.
        if (len + 1 >= size) return WORD_TOO_LONG;
        word[len++] = static_cast<char>(c);
        word[len] = '\0';
        c = getc(in);
    }
    return WORD_OK;
}

bool copy_fitting(char* dst, const char* src, uint16_t size) {
    size_t len = strlen(src);
    if (len + 1 > size) return false;
    memcpy(dst, src, len + 1);
    return true;
}

bool join_fitting(char* dst, uint16_t size, const char* a, const char* b, const char* c) {
    size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
    // Checked before the first copy, so a refusal leaves `dst` untouched.
    if (la + lb + lc + 1 > size) return false;
    memcpy(dst, a, la);
    memcpy(dst + la, b, lb);
    memcpy(dst + la + lb, c, lc + 1);
    return true;
}
