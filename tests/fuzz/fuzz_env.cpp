// The environment lookup: for any block and any name, wf_env_find and
// wf_program_path read only below the block's limit and give what a plain
// reading of the block gives.
//
// Input: one byte for the value buffer's size, the name, a NUL, then the
// block (its length is the limit).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/runtime/wf_tail.h"

namespace {

struct Block {
    wf_env env;
    const uint8_t *bytes;  // exactly limit bytes, so a read past it is caught
};

uint8_t peek(const wf_env *e, uint16_t off) {
    const Block *b = (const Block *)e;
    if (off >= e->limit) {
        fprintf(stderr, "read at %u, past the limit %u\n", off, e->limit);
        abort();
    }
    return b->bytes[off];
}

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "%s\n", what);
    abort();
}

// NAME=value strings up to the empty one; a string cut by the limit ends
// the variables. Returns whether name is set, with its value.
bool find_plainly(const std::string &block, const std::string &name, std::string *value) {
    size_t off = 0;
    while (off < block.size() && block[off] != '\0') {
        size_t end = block.find('\0', off);
        if (end == std::string::npos) return false;
        std::string var = block.substr(off, end - off);
        if (var.size() > name.size() && var.compare(0, name.size(), name) == 0 &&
            var[name.size()] == '=') {
            *value = var.substr(name.size() + 1);
            return true;
        }
        off = end + 1;
    }
    return false;
}

std::string program_path_plainly(const std::string &block) {
    size_t off = 0;
    while (off < block.size() && block[off] != '\0') {
        size_t end = block.find('\0', off);
        if (end == std::string::npos) return "";
        off = end + 1;
    }
    if (off + 3 > block.size()) return "";
    unsigned count = (uint8_t)block[off + 1] | (uint8_t)block[off + 2] << 8;
    size_t end = block.find('\0', off + 3);
    if (count == 0 || end == std::string::npos) return "";
    return block.substr(off + 3, end - off - 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 1 + 0xFFFF) return -1;
    uint16_t value_size = data[0];
    const uint8_t *nul = (const uint8_t *)memchr(data + 1, 0, size - 1);
    if (!nul) return -1;
    std::string name((const char *)data + 1, nul - data - 1);
    size_t limit = data + size - (nul + 1);
    uint8_t *bytes = new uint8_t[limit ? limit : 1];
    memcpy(bytes, nul + 1, limit);
    Block b = {{peek, (uint16_t)limit}, bytes};
    std::string block((const char *)bytes, limit);

    char *value = new char[value_size ? value_size : 1];
    const char *got = wf_env_find(&b.env, name.c_str(), value, value_size);
    std::string want;
    bool set = !name.empty() && find_plainly(block, name, &want);
    bool fits = set && want.size() < value_size;
    if (fits != (got != nullptr))
        fail(fits ? "a set value that fits was not found" : "found a value not set or too long");
    if (got && want != got) fail("wrong value");

    const char *path = wf_program_path(&b.env, value, value_size);
    std::string want_path = program_path_plainly(block);
    if (want_path.size() >= value_size) want_path = "";
    if (want_path != path) fail("wrong program path");
    delete[] value;
    delete[] bytes;
    return 0;
}
