/*
 * Opens, reads, writes and replaces files through POSIX descriptors, reporting most failures as a
 * message in the caller's error string. An output takes one of two paths. Written in place, it
 * goes through create_output(), write_all() and close_output(). Staged, it goes through
 * create_staged(), write_all() and then either commit_staged() or discard_staged(), both of which
 * close the descriptor and so must come last. Waits for a slow reader also watch wake_fd, so the
 * caller can end them.
 */
#include "tools/receiver/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace receiver {

namespace {

// Reads errno, so call it before anything else that may change it, such as close().
std::string reason(const std::string& doing) { return doing + ": " + std::strerror(errno); }

constexpr int FIFO_RETRY_MS = 20;

// Whether `wake_fd` turns readable within `ms`.
bool woken(int wake_fd, int ms) {
    pollfd p = {wake_fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Waits until `fd` takes more; false once `wake_fd` is readable.
bool wait_writable(int fd, int wake_fd) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    while (poll(p, 2, -1) < 0) {
        if (errno != EINTR) return true;  // the write will tell what is wrong
    }
    // A wake-up wins even when fd has become writable at the same moment.
    return !(p[1].revents & POLLIN);
}

}  // namespace

int open_regular(const std::string& path, const char* what, std::string& error) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer before the check.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = reason(std::string("cannot read ") + what + " " + path);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        error = std::string(what) + " " + path + " is not a regular file";
        close(fd);
        return -1;
    }
    // The flag was needed for the open alone; later reads work in the ordinary blocking way.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Gives 0 when fstat fails, which looks the same as an empty file.
uint64_t file_size(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

bool is_same_file(const std::string& path, int fd) {
    struct stat named {
    }, opened{};
    // Device and inode together identify a file. stat follows symbolic links, so a link to the
    // open file counts as the same one; a path that does not exist does not.
    return stat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

bool read_small_file(const std::string& path, const char* what, size_t limit, std::string& text,
                     std::string& error) {
    int fd = open_regular(path, what, error);
    if (fd < 0) return false;
    text.clear();
    char buf[4096];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) {
        // Checked before the append, so text never grows past limit; a file of exactly limit bytes
        // is accepted.
        if (text.size() + size_t(got) > limit) {
            error =
                std::string(what) + " " + path + " is larger than " + std::to_string(limit) + " bytes";
            close(fd);
            return false;
        }
        text.append(buf, size_t(got));
    }
    // The loop ends with 0 at the end of the file and -1 on an error. After an error, text still
    // holds what was read so far.
    if (got < 0) error = reason(std::string("cannot read ") + what + " " + path);
    close(fd);
    return got == 0;
}

// The descriptor stays non-blocking, so write() on a full pipe returns EAGAIN, which write_all()
// turns into a wait that wake_fd can end.
int create_output(const std::string& path, const char* what, int wake_fd, std::string& error) {
    int fd;
    // A FIFO without a reader refuses a non-blocking writer: wait, awake.
    while ((fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666)) < 0 &&
           errno == ENXIO && !woken(wake_fd, FIFO_RETRY_MS)) {
    }
    // ENXIO is still set here only if wake_fd ended the retries.
    if (fd < 0 && errno == ENXIO) {
        error = std::string("cannot write ") + what + " " + path + ": interrupted";
    } else if (fd < 0) {
        error = reason(std::string("cannot write ") + what + " " + path);
    }
    return fd;
}

bool written_in_place(const std::string& path) {
    struct stat st {};
    // lstat looks at a symbolic link itself; renaming a staged file over the link would replace it
    // instead of writing to its target.
    return lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

namespace {

// A new file gets what open(0666) would give it under the umask.
mode_t mode_for(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    // The umask can be read only by setting it, so it is put back at once. With 022 a new file
    // gets 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// "out/a.bin" becomes "out/.a.bin.XXXXXX". Staying in the same folder keeps the later rename
// within one file system, where it can replace the target in one step.
std::string staged_name(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + base + ".XXXXXX";
}

}  // namespace

int create_staged(const std::string& path, const char* what, std::string& temp, std::string& error) {
    struct stat st {};
    // A rename onto a folder would fail only at the end, with the data.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        error = reason(std::string("cannot write ") + what + " " + path);
        return -1;
    }
    std::string name = staged_name(path);
    // mkostemp writes the chosen name over the X's, so it needs a writable buffer that ends in
    // NUL.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        error = reason(std::string("cannot write ") + what + " " + path);
        return -1;
    }
    temp = buf.data();
    // mkostemp creates the file with mode 0600, whatever the target has.
    fchmod(fd, mode_for(path));
    return fd;
}

bool commit_staged(int fd, const std::string& temp, const std::string& path, std::string& error) {
    // Synced before the rename, so the name does not come to stand for data that has not reached
    // the disk.
    bool ok = fsync(fd) == 0;
    // close() stands first in the condition so that it runs even after a failed fsync.
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    error = reason("cannot write " + path);
    unlink(temp.c_str());
    return false;
}

void discard_staged(int fd, const std::string& temp) {
    close(fd);
    unlink(temp.c_str());
}

bool write_all(int fd, const void* data, size_t n, const std::string& path, int wake_fd,
               std::string& error) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        bool must_wait = put < 0 && (errno == EAGAIN || errno == EINTR);
        if (must_wait && !wait_writable(fd, wake_fd)) {
            error = "cannot write " + path + ": interrupted";
            return false;
        }
        if (must_wait) continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the message.
            if (put == 0) errno = EIO;
            error = reason("cannot write " + path);
            return false;
        }
        // write() may take only part; the loop goes on with the rest.
        p += put;
        n -= size_t(put);
    }
    return true;
}

bool close_output(int fd, const std::string& path, std::string& error) {
    if (close(fd) == 0) return true;
    error = reason("cannot write " + path);
    return false;
}

bool write_port_file(const std::string& path, uint16_t port, std::string& error) {
    // A fresh, unguessable name beside the target, then one rename.
    std::string name = path + ".XXXXXX";
    std::vector<char> tmp(name.begin(), name.end());
    tmp.push_back('\0');
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        error = reason("cannot write port file " + path);
        return false;
    }
    std::string text = std::to_string(port) + "\n";
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    // Kept because close() may change errno before the message is made.
    int write_errno = ok ? 0 : errno ? errno : EIO;
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(tmp.data(), path.c_str()) == 0) return true;
    if (write_errno) errno = write_errno;
    error = reason("cannot write port file " + path);
    unlink(tmp.data());
    return false;
}

}  // namespace receiver
