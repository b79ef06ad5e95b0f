/*
 * Compares the runtime's scanf-style scanner and its string-to-long conversion with the host's
 * sscanf, strtol and strtoul. A table pairs inputs with formats; each row is run through both
 * scanners into separately prepared slots, and then the return values and the stored bytes are
 * compared. Further tests state exact values for the cases where a width, a clamp or a 16-bit
 * store matters. The conversion function is tried directly over every pairing of the listed inputs
 * and bases, signed and unsigned.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/runtime/wf_scan.h"

namespace {

// What the scanned pointers point at, filled with a pattern first so that
// an unassigned slot shows.
struct Slots {
    int i[3];
    unsigned u[3];
    long l[3];
    unsigned long ul[3];
    char s[2][300];
    char c[8];
    int n;
};

// Both scanners start from the same bytes, so a slot that neither assigns compares equal, and one
// that only a single scanner writes does not.
void fill(Slots &s) { memset(&s, 0x5A, sizeof s); }

// Names the list of pointers that a format needs. Arguments for a variadic call cannot be put
// together from a table at run time, so run() has one written-out call per shape. A format with
// fewer conversions may use a larger shape, since surplus arguments are ignored; UL2 also serves
// pairs of %ld, as long and unsigned long have the same size.
enum Shape { INT1, INT2, UINT2, LONG1, LONG_INT_STR, STR1, STR2, CHARS, UL2, INT_N };

// Both wf_sscan and sscanf fit this type, which lets run() pass them exactly the same arguments.
typedef int (*ScanFn)(const char *, const char *, ...);

// Refills the slots before it scans, so nothing carries over from an earlier row. The shape must
// supply a pointer of the right size for each assigning conversion in fmt.
int run(ScanFn scan, Shape shape, const char *in, const char *fmt, Slots &s) {
    fill(s);
    switch (shape) {
    case INT1: return scan(in, fmt, &s.i[0]);
    case INT2: return scan(in, fmt, &s.i[0], &s.i[1]);
    case UINT2: return scan(in, fmt, &s.u[0], &s.u[1]);
    case LONG1: return scan(in, fmt, &s.l[0]);
    case LONG_INT_STR: return scan(in, fmt, &s.l[0], &s.i[0], s.s[0]);
    case STR1: return scan(in, fmt, s.s[0]);
    case STR2: return scan(in, fmt, s.s[0], s.s[1]);
    case CHARS: return scan(in, fmt, s.c);
    case UL2: return scan(in, fmt, &s.ul[0], &s.ul[1]);
    case INT_N: return scan(in, fmt, &s.i[0], &s.n);
    }
    // No scan returns this value, so a shape without a case above would fail the comparison with
    // the expected count.
    return -99;
}

struct Case {
    const char *in;
    const char *fmt;
    Shape shape;
    int expected;  // the return value, also checked against glibc
};

// The count tells a mismatch from the end of input: "abc" for %d gives 0, while an empty string
// gives -1. Suppressed conversions do not count, so "7" for "%*d %d" also gives -1. A literal does
// not skip white space before itself: in "  2F8 , 3" the blank after 2F8 fails against the comma
// and the result is 1, whereas "%d , %d" has a blank that accepts it. With %4x the first number of
// "12345678,9" ends after 1234, and the 5 fails against the comma.
const Case cases[] = {
    // the port setting's address,IRQ form
    {"2f8,3", "%x,%x", UINT2, 2},
    {"com1", "%x,%x", UINT2, 1},  // "c" is a hexadecimal digit
    {"ffff,3", "%x,%x", UINT2, 2},
    {"2f8,3x", "%x,%x", UINT2, 2},
    {"2f8", "%x,%x", UINT2, 1},
    {",3", "%x,%x", UINT2, 0},
    {"3f8,4,9", "%x,%x", UINT2, 2},
    {"", "%x,%x", UINT2, -1},
    {"  2F8 , 3", "%x,%x", UINT2, 1},
    {"0x2f8,0X3", "%x,%x", UINT2, 2},
    {"2f8,", "%x,%x", UINT2, 1},
    {"zz", "%x,%x", UINT2, 0},
    {"0xg", "%x,%x", UINT2, 1},
    {"-1,+2", "%x,%x", UINT2, 2},
    {"12345678,9", "%4x,%x", UINT2, 1},
    // widths past INT_MAX are no widths
    {"123456", "%99999999999d", INT1, 1},
    {"123456", "%2147483648d", INT1, 1},
    {"abcdef", "%4294967297s", STR1, 1},
    {"abcdef", "%2147483648c", CHARS, 1},
    // decimal
    {"0", "%d", INT1, 1},
    {"-0", "%d", INT1, 1},
    {"42", "%d", INT1, 1},
    {"-42", "%d", INT1, 1},
    {"+7", "%d", INT1, 1},
    {"2147483647", "%d", INT1, 1},
    {"-2147483648", "%d", INT1, 1},
    {"   \t\n 12", "%d", INT1, 1},
    {"12abc", "%d", INT1, 1},
    {"abc", "%d", INT1, 0},
    {"-", "%d", INT1, 0},
    {"- 1", "%d", INT1, 0},
    {"", "%d", INT1, -1},
    {"   \n", "%d", INT1, -1},
    {"12345", "%3d%d", INT2, 2},
    {"1 2", "%d%d", INT2, 2},
    {"1", "%d%d", INT2, 1},
    {"1,2", "%d %d", INT2, 1},
    {"1 , 2", "%d , %d", INT2, 2},
    {"1,2", "%d,%d", INT2, 2},
    {"7 8", "%*d %d", INT1, 1},
    {"7", "%*d %d", INT1, -1},
    {"42", "%u%u", UINT2, 1},
    {"-1 4294967295", "%u %u", UINT2, 2},
    {"017 0x1f", "%i %i", INT2, 2},
    {"-0x10 010", "%i %i", INT2, 2},
    {"755", "%o", INT1, 1},
    {"100%", "%d%%", INT1, 1},
    {"100 %", "%d%%", INT1, 1},
    {"100x", "%d%%", INT1, 1},
    // long
    {"115200", "%ld", LONG1, 1},
    {"-115200", "%ld", LONG1, 1},
    {"2147483647", "%ld", LONG1, 1},
    {"-2147483648", "%ld", LONG1, 1},
    {"ffffffff 80000000", "%lx %lx", UL2, 2},
    {"99999999999999999999 -99999999999999999999", "%ld %ld", UL2, 2},
    {"99999999999999999999 -1", "%lu %lu", UL2, 2},
    {"fffffffffffffffff 123456789abcdef", "%lx %lx", UL2, 2},
    {"9223372036854775808 -9223372036854775809", "%ld %ld", UL2, 2},
    {"4294967295 0", "%lu %lu", UL2, 2},
    // the settings file's three fields
    {"115200 0 com2", "%ld %d %s", LONG_INT_STR, 3},
    {"115200\n0\ncom2\n", "%ld%d%s", LONG_INT_STR, 3},
    {"9600\t1\t2f8,3 trailing", "%ld%d%s", LONG_INT_STR, 3},
    {"9600 x com2", "%ld%d%s", LONG_INT_STR, 1},
    {"9600", "%ld%d%s", LONG_INT_STR, 1},
    {"", "%ld%d%s", LONG_INT_STR, -1},
    {"abc", "%ld%d%s", LONG_INT_STR, 0},
    // strings and characters
    {"  word  next", "%s", STR1, 1},
    {"one two", "%s%s", STR2, 2},
    {"one", "%s%s", STR2, 1},
    {"", "%s", STR1, -1},
    {"\t\n", "%s", STR1, -1},
    {"abcdefgh", "%3s%s", STR2, 2},
    {"ab", "%c", CHARS, 1},
    {" ab", "%c", CHARS, 1},
    {" ab", " %c", CHARS, 1},
    {"abcd", "%3c", CHARS, 1},
    {"ab", "%3c", CHARS, 1},
    {"", "%c", CHARS, -1},
    {"x", "x%c", CHARS, -1},
    {"y", "x%c", CHARS, 0},
    // literals and white space directives
    {"abc", "abc", INT1, 0},
    {"", "abc", INT1, -1},
    {"ab", "abc", INT1, -1},
    {"", " ", INT1, 0},
    {"   ", " %d", INT1, -1},
    {"12 34", "%d%n", INT_N, 1},
};

// Whole arrays are compared, not just the assigned elements, so a write to the wrong slot or past
// a string's terminator is caught too. The input and format go into each message, because the loop
// over the table does not otherwise say which row failed.
void expect_same_slots(const Slots &a, const Slots &b, const Case &c) {
    std::string where = std::string("input \"") + c.in + "\" format \"" + c.fmt + "\"";
    EXPECT_EQ(0, memcmp(a.i, b.i, sizeof a.i))
        << where << " ints " << a.i[0] << "," << a.i[1] << " vs " << b.i[0] << "," << b.i[1];
    EXPECT_EQ(0, memcmp(a.u, b.u, sizeof a.u)) << where << " unsigned " << std::hex << a.u[0] << ","
                                               << a.u[1] << " vs " << b.u[0] << "," << b.u[1];
    EXPECT_EQ(0, memcmp(a.l, b.l, sizeof a.l)) << where << " longs " << a.l[0] << " vs " << b.l[0];
    EXPECT_EQ(0, memcmp(a.ul, b.ul, sizeof a.ul)) << where << " unsigned longs";
    EXPECT_EQ(0, memcmp(a.s, b.s, sizeof a.s))
        << where << " strings \"" << a.s[0] << "\" vs \"" << b.s[0] << "\"";
    EXPECT_EQ(0, memcmp(a.c, b.c, sizeof a.c)) << where << " chars";
    EXPECT_EQ(a.n, b.n) << where << " %n";
}

TEST(Scan, TableMatchesGlibcAndExpectedCounts) {
    for (const Case &c : cases) {
        Slots ours, theirs;
        int n = run(wf_sscan, c.shape, c.in, c.fmt, ours);
        int m = run(sscanf, c.shape, c.in, c.fmt, theirs);
        // The table's own count is checked against the host first, which separates a wrong row
        // from a scanner that differs.
        EXPECT_EQ(m, c.expected) << "glibc on \"" << c.in << "\" with \"" << c.fmt << "\"";
        EXPECT_EQ(n, m) << "\"" << c.in << "\" with \"" << c.fmt << "\"";
        expect_same_slots(ours, theirs, c);
    }
}

TEST(Scan, AddressAndIrqValues) {
    unsigned base = 0, irq = 0;
    EXPECT_EQ(wf_sscan("2f8,3", "%x,%x", &base, &irq), 2);
    EXPECT_EQ(base, 0x2f8u);
    EXPECT_EQ(irq, 3u);
    // The o after the c fails against the comma, so base is overwritten with 12 while irq keeps
    // its 3 from the scan before. A caller must look at the count to know which values are new.
    EXPECT_EQ(wf_sscan("com1", "%x,%x", &base, &irq), 1);
    EXPECT_EQ(base, 0xcu);
}

TEST(Scan, WidthBoundsTheStoredWord) {
    std::string longword(400, 'w');
    // The two leading blanks are skipped and do not use up any of the width.
    std::string input = "  " + longword + " tail";
    char buf[300];
    memset(buf, 'Q', sizeof buf);
    EXPECT_EQ(wf_sscan(input.c_str(), "%255s", buf), 1);
    // The width does not include the terminator: 255 characters plus the NUL fill buf[0] to
    // buf[255], so a caller needs a buffer one larger than the width.
    EXPECT_EQ(strlen(buf), 255u);
    EXPECT_EQ(buf[256], 'Q');  // nothing written past the terminator
    char theirs[300];
    memset(theirs, 'Q', sizeof theirs);
    EXPECT_EQ(sscanf(input.c_str(), "%255s", theirs), 1);
    EXPECT_EQ(0, memcmp(buf, theirs, sizeof buf));

    char rest[300];
    EXPECT_EQ(wf_sscan(input.c_str(), "%255s%s", buf, rest), 2);
    EXPECT_STREQ(rest, std::string(145, 'w').c_str());  // the scan goes on where the width stopped
}

// What a 32-bit long holds after a conversion whose value does not fit:
// the clamped value, not a wrapped one (the host's long is wider, so this
// checks the clamp at the host's width through the 32-bit bound values).
TEST(Scan, OutOfRangeValuesClampInsteadOfWrapping) {
    long l = 0;
    unsigned long ul = 0;
    EXPECT_EQ(wf_sscan("99999999999999999999999", "%ld", &l), 1);
    EXPECT_EQ(l, LONG_MAX);
    EXPECT_EQ(wf_sscan("-99999999999999999999999", "%ld", &l), 1);
    EXPECT_EQ(l, LONG_MIN);
    // Wrapping would turn this value into 0, which looks like a valid result, so the clamp has to
    // be detected while the digits accumulate.
    EXPECT_EQ(wf_sscan("36893488147419103232", "%lu", &ul), 1);  // 2^65
    EXPECT_EQ(ul, ULONG_MAX);
    EXPECT_EQ(wf_sscan("18446744073709561216", "%lu", &ul), 1);  // 2^64 + 9600 would wrap to 9600
    EXPECT_EQ(ul, ULONG_MAX);
}

// strtol and strtoul of the runtime, held against glibc's at the host's
// width: value, end and errno. For a refused base glibc leaves the end
// unset (and the sanitizer's wrapper sets it to what it holds), while the
// runtime sets it to the start, as for any input it cannot convert.
TEST(Scan, StrToLongMatchesGlibc) {
    // The list mixes prefixes, signs, blanks and values on both sides of the 32-bit and 64-bit
    // limits. Some depend on the base: "09" in base 0 is octal, so it yields 0 and ends at the 9,
    // while "1z" gives 71 in base 36 and 1 in base 10. In "0xg" no digit follows the prefix, so
    // just the 0 is converted and the end is at the x.
    const char *const inputs[] = {
        "0",
        "42",
        "-42",
        "  +7z",
        "\t\n12",
        "0x1F",
        "0X",
        "0xg",
        "-0x10",
        "077",
        "09",
        "zz",
        "",
        "-",
        "+-1",
        " - 1",
        "2147483647",
        "2147483648",
        "-2147483648",
        "-2147483649",
        "4294967295",
        "4294967296",
        "-4294967296",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "-18446744073709551615",
        "-18446744073709551616",
        "-1",
        "99999999999999999999999",
        "-99999999999999999999999",
        "fffffffffffffffff",
        "1z",
        "ZZZZZZZZZZZZZZ",
    };
    // Base 0 picks the base from the prefix, so "077" is 63 and "0x1F" is 31. The last three bases
    // lie outside 2 to 36 and must be refused.
    const int bases[] = {0, 2, 8, 10, 16, 36, 1, 37, -1};
    for (const char *in : inputs)
        for (int base : bases)
            for (bool is_signed : {false, true}) {
                // Starting from -1 proves that the function stores 0 itself when nothing goes
                // wrong.
                int error = -1;
                char *our_end = nullptr;
                unsigned long ours = wf_str_to_long(in, &our_end, base, is_signed, &error);
                // The host functions leave errno alone on success, so an error from an earlier
                // pass would otherwise be compared here.
                errno = 0;
                char *their_end = nullptr;
                // The signed result is cast so that both kinds compare as the same unsigned bit
                // pattern; LONG_MIN and other negative values survive this unchanged.
                unsigned long theirs = is_signed ? (unsigned long)strtol(in, &their_end, base)
                                                 : strtoul(in, &their_end, base);
                std::string where = std::string(is_signed ? "strtol(\"" : "strtoul(\"") + in + "\", " +
                                    std::to_string(base) + ")";
                EXPECT_EQ(ours, theirs) << where;
                bool refused = base < 0 || base == 1 || base > 36;
                EXPECT_EQ(our_end, refused ? in : their_end) << where;
                EXPECT_EQ(error, errno) << where;
            }
}

TEST(Scan, ShortConversionsStoreSixteenBits) {
    // The h modifier must reach the store: writing a full int through &h[1] would run past the end
    // of the array.
    short h[2] = {0x1111, 0x1111};
    unsigned short hu = 0;
    EXPECT_EQ(wf_sscan("-3 1", "%hd%hd", &h[0], &h[1]), 2);
    EXPECT_EQ(h[0], -3);
    EXPECT_EQ(h[1], 1);
    EXPECT_EQ(wf_sscan("fffe", "%hx", &hu), 1);
    // All 16 bits are kept; the same bits read as a signed short would be -2.
    EXPECT_EQ(hu, 0xfffe);
}

}  // namespace
