/*
 * Checks an incoming stream against a file without holding either in memory. open_expected records
 * the file's size once, compare_arrived reads back the range that matches each chunk and keeps the
 * first mismatch in ExpectedFile, and expect_verdict judges that state together with the total
 * received. A difference is a stored result; a false return means the file could not be read.
 */
#include "tools/receiver/expect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/receiver/files.h"

namespace receiver {

bool open_expected(const std::string& path, ExpectedFile& e, std::string& error) {
    e = ExpectedFile{};
    e.fd = open_regular(path, "--expect", error);
    if (e.fd < 0) return false;
    struct stat st {};
    fstat(e.fd, &st);
    e.size = uint64_t(st.st_size);
    return true;
}

bool compare_arrived(ExpectedFile& e, uint64_t offset, const uint8_t* data, size_t n,
                     std::string& error) {
    if (e.differs || offset >= e.size) return true;
    // Only the part inside the file is compared: with size 10, offset 8 and n 5, want is 2. The
    // surplus shows up in expect_verdict through the total.
    size_t want = size_t(std::min<uint64_t>(n, e.size - offset));
    uint8_t buf[4096];
    for (size_t done = 0; done < want;) {
        size_t part = std::min(want - done, sizeof buf);
        ssize_t got = pread(e.fd, buf, part, off_t(offset + done));
        if (got <= 0) {
            error = std::string("cannot read --expect file: ") +
                    (got < 0 ? std::strerror(errno) : "it shrank");
            return false;
        }
        const uint8_t* mismatch = std::mismatch(buf, buf + got, data + done).first;
        if (mismatch != buf + got) {
            e.differs = true;
            e.first_difference = offset + done + size_t(mismatch - buf);
            return true;
        }
        done += size_t(got);
    }
    return true;
}

ExpectVerdict expect_verdict(const ExpectedFile& e, uint64_t received) {
    // A mismatch outranks a wrong length, so a stream that is both different and short reports the
    // offset.
    if (e.differs) return {"first difference at offset " + std::to_string(e.first_difference), false};
    if (received < e.size) return {"short by " + std::to_string(e.size - received) + " bytes", false};
    if (received > e.size) return {std::to_string(received - e.size) + " extra bytes", false};
    return {"all " + std::to_string(received) + " bytes match", true};
}

}  // namespace receiver
