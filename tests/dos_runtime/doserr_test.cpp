/*
 * Holds the DOS runtime's error reporting to the C library this test is built against. The static
 * assertion fixes the error numbers at compile time, and the message comparison rests on that:
 * strerror can only judge wf_strerror while both give a number the same meaning. The tests share
 * no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/dos/runtime/wf_errno.h"

namespace {

static_assert(WF_ENOENT == ENOENT && WF_EIO == EIO && WF_EBADF == EBADF && WF_ENOMEM == ENOMEM &&
                  WF_EACCES == EACCES && WF_EEXIST == EEXIST && WF_EXDEV == EXDEV &&
                  WF_ENODEV == ENODEV && WF_EINVAL == EINVAL && WF_EMFILE == EMFILE &&
                  WF_ENOSPC == ENOSPC && WF_EROFS == EROFS && WF_ERANGE == ERANGE &&
                  WF_ENAMETOOLONG == ENAMETOOLONG,
              "the runtime's error numbers are Linux's");

TEST(DosErrors, CodesMapToErrnoValues) {
    const struct {
        uint16_t dos;
        int err;
    } cases[] = {
        {0x01, EINVAL}, {0x02, ENOENT}, {0x03, ENOENT}, {0x04, EMFILE}, {0x05, EACCES}, {0x06, EBADF},
        {0x08, ENOMEM}, {0x0C, EINVAL}, {0x0F, ENODEV}, {0x11, EXDEV},  {0x12, ENOENT}, {0x13, EROFS},
        {0x1F, EIO},    {0x20, EACCES}, {0x27, ENOSPC}, {0x50, EEXIST}, {0x00FF, EIO},  {0x1234, EIO},
    };
    // The code is streamed in decimal, so a failure on 0x50 reads "DOS error 80".
    for (const auto &c : cases) EXPECT_EQ(wf_dos_errno(c.dos), c.err) << "DOS error " << c.dos;
}

TEST(DosErrors, MessagesAreGlibcsTexts) {
    const int numbers[] = {0,      1,      ENOENT,       EIO,    EBADF, ENOMEM, EACCES,
                           EEXIST, EXDEV,  ENODEV,       EINVAL, 23,    EMFILE, ENOSPC,
                           EROFS,  ERANGE, ENAMETOOLONG, 999,    -5};
    for (int e : numbers) {
        // The longest text here has 29 characters, as for ERANGE, so 32 bytes leave room for the
        // terminator.
        char buf[32];
        EXPECT_STREQ(wf_strerror(e, buf), strerror(e)) << "error " << e;
    }
}

TEST(DosErrors, TheProgramsMessages) {
    char buf[32];
    EXPECT_STREQ(wf_strerror(wf_dos_errno(2), buf), "No such file or directory");
    EXPECT_STREQ(wf_strerror(wf_dos_errno(5), buf), "Permission denied");
    EXPECT_STREQ(wf_strerror(wf_dos_errno(4), buf), "Too many open files");
    EXPECT_STREQ(wf_strerror(wf_dos_errno(6), buf), "Bad file descriptor");
    // The lowest int has no positive counterpart, so its digits cannot come from plain negation.
    EXPECT_STREQ(wf_strerror(-2147483647 - 1, buf), "Unknown error -2147483648");
}

}  // namespace
