/*
 * Checks how a DOS command tail is split into an argument vector, and how variables and the
 * program path are read from an environment block. Tail cases build a 128-byte image, run the
 * splitter on it and compare the words as strings. Environment cases serve a byte string through a
 * peek callback, which fails the test on a read past the end, so lookups are checked for bounds as
 * well as results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/runtime/wf_tail.h"

namespace {

// The 128 bytes at PSP:80h for a given command tail.
std::vector<uint8_t> psp_tail(const std::string &text, int length_byte = -1) {
    // The 0xEE filler is neither blank nor terminator, so reading beyond the tail shows up as
    // extra text. A 127-character tail fills the block and leaves no room for the carriage return.
    std::vector<uint8_t> t(128, 0xEE);
    t[0] = (uint8_t)(length_byte >= 0 ? length_byte : (int)text.size());
    for (size_t i = 0; i < text.size() && i < 127; i++) t[1 + i] = (uint8_t)text[i];
    if (text.size() < 127) t[1 + text.size()] = '\r';
    return t;
}

// `max` counts vector slots including the closing null: with 3, PROG and one word fit. Words are
// copied into strings before the local buffers go away.
std::vector<std::string> split(const std::vector<uint8_t> &tail, int max = 66) {
    char text[128];
    char *argv[66];
    argv[0] = (char *)"PROG";
    int argc = wf_split_tail(tail.data(), text, argv, 1, max);
    EXPECT_EQ(argv[argc], nullptr);
    return std::vector<std::string>(argv, argv + argc);
}

struct TailCase {
    std::string tail;
    std::vector<std::string> args;
};

TEST(Tail, SplitsAtBlanksAndTabs) {
    const TailCase cases[] = {
        {"", {"PROG"}},
        {" ", {"PROG"}},
        {" DATA.BIN", {"PROG", "DATA.BIN"}},
        {"  a.bin   b.bin\tc  ", {"PROG", "a.bin", "b.bin", "c"}},
        {"\tX", {"PROG", "X"}},
    };
    for (const TailCase &c : cases)
        EXPECT_EQ(split(psp_tail(c.tail)), c.args) << "tail \"" << c.tail << "\"";
}

TEST(Tail, StopsAtTheCarriageReturnAndTheLength) {
    auto t = psp_tail(" ONE TWO");
    t[0] = 4;  // " ONE" only
    EXPECT_EQ(split(t), (std::vector<std::string>{"PROG", "ONE"}));
    // The length 8 covers the text after the carriage return too, so only the return can end the
    // scan.
    auto u = psp_tail(" ONE\rTWO", 8);
    EXPECT_EQ(split(u), (std::vector<std::string>{"PROG", "ONE"}));
}

TEST(Tail, OverlongLengthByteIsBoundedTo127) {
    std::string full(127, 'x');
    auto t = psp_tail(full, 255);
    auto args = split(t);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], full);
}

TEST(Tail, ManyWordsStayWithinTheVector) {
    std::string many;
    // 63 two-byte words take 126 bytes, just within the tail; with PROG that makes 64 arguments.
    for (int i = 0; i < 63; i++) many += " x";
    auto args = split(psp_tail(many));
    EXPECT_EQ(args.size(), 64u);
    char text[128];
    char *argv[4];
    int argc = wf_split_tail(psp_tail(many).data(), text, argv, 1, 4);
    EXPECT_EQ(argc, 3);
    EXPECT_EQ(argv[3], nullptr);
}

TEST(Tail, FullVectorEndsTheLastWordAtItsBlank) {
    struct FullCase {
        std::string tail;
        int max;
        std::vector<std::string> args;
    };
    const FullCase cases[] = {
        {"a b c", 3, {"PROG", "a"}},
        {"a b c", 4, {"PROG", "a", "b"}},
        {" one\ttwo  three", 3, {"PROG", "one"}},
        {"a b c", 5, {"PROG", "a", "b", "c"}},
        {"a b c", 2, {"PROG"}},
    };
    for (const FullCase &c : cases)
        EXPECT_EQ(split(psp_tail(c.tail), c.max), c.args) << "tail \"" << c.tail << "\" max " << c.max;
}

// `env` must stay the first member, because `fake_peek` casts the `wf_env` pointer back to the
// whole struct.
struct FakeEnv {
    wf_env env;
    std::string bytes;
};

uint8_t fake_peek(const wf_env *e, uint16_t off) {
    const FakeEnv *f = (const FakeEnv *)e;
    EXPECT_LT(off, f->bytes.size()) << "read past the block";
    return off < f->bytes.size() ? (uint8_t)f->bytes[off] : 0xEE;
}

FakeEnv make_env(const std::string &bytes) {
    FakeEnv f;
    f.env.peek = fake_peek;
    f.bytes = bytes;
    f.env.limit = (uint16_t)bytes.size();
    return f;
}

// Keeps embedded zeros, which a plain string conversion would stop at, and drops only the
// literal's own terminator.
template <size_t N>
std::string bytes(const char (&lit)[N]) {
    return std::string(lit, N - 1);
}

// An empty string ends the variables, then come a little-endian word of 1 and the path. The
// literal is split because the C would otherwise be read as another hex digit of `\x00`.
const std::string dosbox_env = bytes(
    "COMSPEC=Z:\\COMMAND.COM\0PATH=Z:\\\0HOME=C:\\H\0HOMEX=no\0\0\x01\x00"
    "C:\\WIREFEED.COM\0");

TEST(Env, FindsExactNamesOnly) {
    FakeEnv f = make_env(dosbox_env);
    char value[256];
    const char *v = wf_env_find(&f.env, "HOME", value, sizeof value);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "C:\\H");
    EXPECT_STREQ(wf_env_find(&f.env, "HOMEX", value, sizeof value), "no");
    EXPECT_STREQ(wf_env_find(&f.env, "PATH", value, sizeof value), "Z:\\");
    EXPECT_EQ(wf_env_find(&f.env, "HOM", value, sizeof value), nullptr);
    EXPECT_EQ(wf_env_find(&f.env, "home", value, sizeof value), nullptr);
    EXPECT_EQ(wf_env_find(&f.env, "TEMP", value, sizeof value), nullptr);
    EXPECT_EQ(wf_env_find(&f.env, "", value, sizeof value), nullptr);
    // the program path after the variables is not a variable
    EXPECT_EQ(wf_env_find(&f.env, "C:\\WIREFEED.COM", value, sizeof value), nullptr);
}

TEST(Env, EmptyValueIsSetAndEmpty) {
    FakeEnv f = make_env(bytes("HOME=\0\0\x01\x00P\0"));
    char value[8] = "zzz";
    const char *v = wf_env_find(&f.env, "HOME", value, sizeof value);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "");
}

TEST(Env, ValueThatDoesNotFitIsNotCut) {
    FakeEnv f = make_env(bytes("HOME=C:\\LONGPATH\0\0"));
    char value[17];
    // The value has 11 characters, so it needs 12 bytes with its terminator.
    EXPECT_EQ(wf_env_find(&f.env, "HOME", value, 11), nullptr);
    EXPECT_STREQ(wf_env_find(&f.env, "HOME", value, 12), "C:\\LONGPATH");
}

TEST(Env, UnterminatedBlockIsNotReadPastItsLimit) {
    // Nine bytes with no zero at all, so only the limit can stop the scan.
    FakeEnv f = make_env("HOME=C:\\H");
    char value[64];
    EXPECT_EQ(wf_env_find(&f.env, "HOME", value, sizeof value), nullptr);
    EXPECT_STREQ(wf_program_path(&f.env, value, sizeof value), "");
}

TEST(Env, ProgramPathFollowsTheWordCount) {
    FakeEnv f = make_env(dosbox_env);
    char path[128];
    EXPECT_STREQ(wf_program_path(&f.env, path, sizeof path), "C:\\WIREFEED.COM");
    EXPECT_STREQ(wf_program_path(&f.env, path, 8), "");  // too long for the buffer
    // Here the word after the variables is 0, so no path follows.
    FakeEnv none = make_env(bytes("A=1\0\0\0\0"));
    EXPECT_STREQ(wf_program_path(&none.env, path, sizeof path), "");
    // This block ends before the count word, which must not be read.
    FakeEnv short_block = make_env(bytes("A=1\0\0"));
    EXPECT_STREQ(wf_program_path(&short_block.env, path, sizeof path), "");
}

}  // namespace
