/*
 * Holds the runtime's printf-style formatter against the host's snprintf: both get the same format
 * and arguments, and the text and the returned count must agree. Where the host is no practical
 * reference, as with huge fields, unknown conversions or truncation, the tests state the expected
 * result themselves. Most calls go through a bounded buffer; the last test drives the formatting
 * core through a sink that receives one character at a time.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dos/runtime/wf_format.h"

namespace {

int wf_snprintf(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = wf_vsnformat(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// Formats with both and checks text and return value agree.
template <class... T>
void expect_like_glibc(const char *fmt, T... args) {
    char ours[256];
    char theirs[256];
    // Without a terminator from the formatter, the pattern would follow the text and make the
    // string comparison fail.
    memset(ours, 'Z', sizeof ours);
    int n = wf_snprintf(ours, sizeof ours, fmt, args...);
    int m = snprintf(theirs, sizeof theirs, fmt, args...);
    EXPECT_EQ(n, m) << "format \"" << fmt << "\"";
    EXPECT_STREQ(ours, theirs) << "format \"" << fmt << "\"";
}

const char *const int_formats[] = {
    "%d", "%i",  "%5d", "%-5d|", "%05d", "%+d",   "% d", "%.3d", "%8.3d", "%-8.3d|", "%.0d", "%1d",
    "%u", "%7u", "%x",  "%X",    "%08x", "%-6x|", "%#x", "%#X",  "%#8x",  "%.4x",    "%c%%",
};

const int int_values[] = {0, 1, -1, 7, 42, -42, 255, 1000, -12345, 65535, 65536, INT_MAX, INT_MIN};

TEST(Format, IntConversionsMatchGlibc) {
    for (const char *fmt : int_formats)
        for (int v : int_values) {
            // The %c format takes just the values that fit one byte. For 0 the text comparison
            // stops at the NUL character, but the returned count, 2, still covers the percent sign
            // after it.
            if (std::string(fmt) == "%c%%" && (v < 0 || v > 255)) continue;
            expect_like_glibc(fmt, v);
        }
}

const char *const long_formats[] = {"%ld", "%li", "%12ld", "%-12ld|", "%012ld",
                                    "%lu", "%lx", "%lX",   "%08lx",   "%+ld"};

// The lowest 32-bit value is written as a subtraction because 2147483648 itself does not fit a
// 32-bit long.
const long long_values[] = {0L,     5L,     -5L, 115200L, -115200L, 2147483647L, -2147483647L - 1,
                            70000L, -70000L};

TEST(Format, LongConversionsMatchGlibc) {
    for (const char *fmt : long_formats)
        for (long v : long_values) expect_like_glibc(fmt, v);
}

TEST(Format, StringAndCharConversionsMatchGlibc) {
    const char *texts[] = {"", "a", "com1", "wirefeed.cfg", "a longer piece of text"};
    const char *formats[] = {"%s", "[%10s]", "[%-10s]", "[%.3s]", "[%8.2s]", "[%-8.0s]", "[%2s]"};
    for (const char *fmt : formats)
        for (const char *t : texts) expect_like_glibc(fmt, t);
    const int chars[] = {'a', 'Z', ' ', '0'};
    const char *char_formats[] = {"%c", "[%3c]", "[%-3c]"};
    for (const char *fmt : char_formats)
        for (int c : chars) expect_like_glibc(fmt, c);
}

TEST(Format, StarWidthAndPrecisionMatchGlibc) {
    expect_like_glibc("[%*d]", 6, 42);
    // A negative star width means left alignment at its absolute value, giving "42" and four
    // spaces.
    expect_like_glibc("[%*d]", -6, 42);
    expect_like_glibc("[%.*s]", 2, "abcdef");
    // Width and precision are taken in that order before the value: -3 becomes -0003, then three
    // spaces pad it to 8.
    expect_like_glibc("[%*.*d]", 8, 4, -3);
}

TEST(Format, WrittenWidthBeyondIntFailsLikeGlibc) {
    expect_like_glibc("ab%99999999999dcd", 5);
    expect_like_glibc("ab%.99999999999dcd", 5);
    expect_like_glibc("[%2147483648c]", 'x');
    expect_like_glibc("%-99999999999999999999s|", "x");
}

// glibc returns -1 for these as well, but only after writing 2^31
// characters, which takes seconds; the core gives up before the field.
TEST(Format, FieldThatWouldPassTheCountFailsBeforeWriting) {
    struct Case {
        const char *fmt;
        int star;
    };
    // Each row makes the total exceed INT_MAX. In the last, the 2 characters of "ab" plus a field
    // of 2147483646 make 2147483648, one too many. INT_MIN as a star width cannot even be negated
    // in an int.
    const Case cases[] = {
        {"ab%*dcd", INT_MIN},    {"ab%*dcd", INT_MAX},      {"ab%*ccd", -INT_MAX},
        {"ab%2147483647ccd", 0}, {"ab%+.2147483647dcd", 0}, {"ab%2147483646d%*dcd", 0},
    };
    for (const Case &c : cases) {
        char buf[16];
        memset(buf, 'Z', sizeof buf);
        // A star consumes an int of its own, so those formats get two arguments. The last row
        // would need a third, but its first field already fails, so it is not fetched.
        int n = strchr(c.fmt, '*') ? wf_snprintf(buf, sizeof buf, c.fmt, c.star, 5)
                                   : wf_snprintf(buf, sizeof buf, c.fmt, 5);
        EXPECT_EQ(n, -1) << c.fmt;
        EXPECT_STREQ(buf, "ab") << c.fmt;
    }
}

TEST(Format, ProgramMessagesMatchGlibc) {
    expect_like_glibc("Done, sent %d bytes\n", 70000);
    expect_like_glibc("Send aborted, %d bytes sent\n", 0);
    expect_like_glibc("Parity err %d framing err %d overrun err %d dropped %d\n", 0, 1, 2, 904);
    expect_like_glibc("On file %s ", "NOSUCH.BIN");
    expect_like_glibc("%s: %s\n", "open failed", "No such file or directory");
}

TEST(Format, ShortAndPointerConversions) {
    // The h modifier cuts the promoted int back to 16 bits: 70000 prints as 4464, and -1 in
    // hexadecimal as ffff.
    expect_like_glibc("%hd %hu %hx", 70000, 70000, -1);
    char buf[32];
    int n = wf_snprintf(buf, sizeof buf, "%p", (void *)0x1234);
    EXPECT_STREQ(buf, "0x1234");
    EXPECT_EQ(n, 6);
}

TEST(Format, TruncatesButCountsTheWholeOutput) {
    char buf[8];
    memset(buf, 'Z', sizeof buf);
    // The whole output, "12345-abc", has 9 characters; size 5 leaves room for four and the
    // terminator, so buf[5] must stay untouched.
    int n = wf_snprintf(buf, 5, "%d-%s", 12345, "abc");
    EXPECT_EQ(n, 9);
    EXPECT_STREQ(buf, "1234");
    EXPECT_EQ(buf[5], 'Z');
    EXPECT_EQ(wf_snprintf(buf, 0, "%d", 99), 2);
    EXPECT_EQ(buf[0], '1');  // size 0 writes nothing
}

TEST(Format, UnknownConversionIsCopied) {
    char buf[32];
    EXPECT_EQ(wf_snprintf(buf, sizeof buf, "a%qb%"), 5);
    EXPECT_STREQ(buf, "a%qb%");
}

struct CountingSink {
    wf_sink sink;
    std::string out;
};

// The cast back from the sink pointer works because sink is the first member of CountingSink; keep
// it first.
void counting_put(wf_sink *s, char c) { ((CountingSink *)s)->out += c; }

int format_into(CountingSink *s, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = wf_vformat(&s->sink, fmt, ap);
    va_end(ap);
    return n;
}

TEST(Format, SinkGetsEveryCharacterInOrder) {
    CountingSink s = {{counting_put}, ""};
    int n = format_into(&s, "%s=%04x\n", "base", 0x2f8);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(s.out, "base=02f8\n");
}

}  // namespace
