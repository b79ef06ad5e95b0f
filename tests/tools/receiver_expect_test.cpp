/*
 * Checks the comparison of arriving bytes with an expected file. Each case writes a temporary
 * file, opens it, passes the arrivals on piece by piece with a running offset, and asks for the
 * verdict at the final offset. The test closes the descriptor and removes the file itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/receiver/expect.h"

using namespace receiver;

namespace {

// mkstemp fills in the X characters in place, so the name has to be a writable array. The file
// stays on disk for the caller to remove.
std::string write_temp(const std::string& content) {
    char name[] = "/tmp/receiver-expect-XXXXXX";
    int fd = mkstemp(name);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);
    return name;
}

}  // namespace

TEST(Expect, ComparesPieceByPieceAndNamesTheOutcome) {
    struct Case {
        const char* file;
        std::vector<std::string> arrivals;
        const char* verdict;
        bool match;
    } cases[] = {
        {"hello world", {"hello", " world"}, "all 11 bytes match", true},
        {"", {}, "all 0 bytes match", true},
        {"hello world", {"hello", " wOrld"}, "first difference at offset 7", false},
        {"hello world", {"Hello"}, "first difference at offset 0", false},
        {"hello world", {"hello w"}, "short by 4 bytes", false},
        {"hello world", {"hello wor", "ld!!"}, "2 extra bytes", false},
        {"hello", {"hellx", "yyy"}, "first difference at offset 4", false},
    };
    // A difference outranks a wrong length: "hellx" and "yyy" against "hello" report offset 4, not
    // the three extra bytes.
    for (const Case& c : cases) {
        std::string path = write_temp(c.file);
        ExpectedFile e;
        std::string error;
        ASSERT_TRUE(open_expected(path, e, error)) << error;
        uint64_t offset = 0;
        for (const std::string& a : c.arrivals) {
            ASSERT_TRUE(
                compare_arrived(e, offset, reinterpret_cast<const uint8_t*>(a.data()), a.size(), error));
            offset += a.size();
        }
        ExpectVerdict v = expect_verdict(e, offset);
        EXPECT_EQ(v.text, c.verdict) << c.file;
        EXPECT_EQ(v.match, c.match) << c.file;
        close(e.fd);
        std::remove(path.c_str());
    }
}

// The device exists and can be read, so the refusal has to come from its file type.
TEST(Expect, RefusesWhatIsNotARegularFile) {
    ExpectedFile e;
    std::string error;
    EXPECT_FALSE(open_expected("/dev/zero", e, error));
    EXPECT_EQ(error, "--expect /dev/zero is not a regular file");
}
