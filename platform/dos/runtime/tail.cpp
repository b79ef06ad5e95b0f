#include "platform/dos/runtime/wf_tail.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int wf_split_tail(const uint8_t *tail, char *text, char **argv, int first, int max) {
    int len = tail[0] > 127 ? 127 : tail[0];
    // Copied and split in one pass: every blank becomes a NUL, so that each
    // word ends at its own, even the last when argv is full. A NUL in the
    // tail ends the text, as it would end the words after it.
    int argc = first;
    char prev = '\0';
    int n = 0;
    for (; n < len; n++) {
        char c = (char)tail[1 + n];
        if (c == '\r' || !c) break;
        if (is_blank(c))
            c = '\0';
        else if (!prev && argc < max - 1)
            argv[argc++] = text + n;
        text[n] = prev = c;
    }
    text[n] = '\0';
    argv[argc] = 0;
    return argc;
}

namespace {

// The byte at off, or -1 at or past the block's limit: every read of the
// block goes through here, so the limit is checked in one place. Offsets
// are unsigned, not uint16_t: no widening before every read, and none
// wraps, as every one is checked against the limit before it grows.
int16_t env_byte(const struct wf_env *env, unsigned off) {
    return off < env->limit ? env->peek(env, (uint16_t)off) : -1;
}

// Copies the string at off (up to its NUL) into out; false when it does not
// fit in size bytes or runs past the block.
bool copy_string(const struct wf_env *env, unsigned off, char *out, uint16_t size) {
    for (unsigned k = 0; k < size; k++) {
        int16_t c = env_byte(env, off + k);
        if (c < 0) return false;
        out[k] = (char)c;
        if (!c) return true;
    }
    return false;
}

// The offset after the NUL of the string at off, or limit.
unsigned skip_string(const struct wf_env *env, unsigned off) {
    int16_t c;
    while ((c = env_byte(env, off)) > 0) off++;
    return c < 0 ? env->limit : off + 1;
}

// The offset of the value when the string at off is "name=...", else 0.
unsigned match_name(const struct wf_env *env, unsigned off, const char *name) {
    for (; *name; name++, off++)
        if (env_byte(env, off) != (uint8_t)*name) return 0;
    return env_byte(env, off) == '=' ? off + 1 : 0;
}

bool at_end_of_vars(const struct wf_env *env, unsigned off) { return env_byte(env, off) <= 0; }

}  // namespace

char *wf_env_find(const struct wf_env *env, const char *name, char *value, uint16_t size) {
    if (!*name) return 0;
    for (unsigned off = 0; !at_end_of_vars(env, off); off = skip_string(env, off)) {
        unsigned v = match_name(env, off, name);
        if (v) return copy_string(env, v, value, size) ? value : 0;
    }
    return 0;
}

const char *wf_program_path(const struct wf_env *env, char *path, uint16_t size) {
    unsigned off = 0;
    while (!at_end_of_vars(env, off)) off = skip_string(env, off);
    // off is at the empty string; a word count of 1 or more (two bytes, not
    // both zero) follows it, then the path. A byte past the limit reads as
    // -1: a count cut short finds its path past the limit too, where the
    // copy fails.
    if ((env_byte(env, off + 1) <= 0 && env_byte(env, off + 2) <= 0) ||
        !copy_string(env, off + 3, path, size))
        return "";
    return path;
}
