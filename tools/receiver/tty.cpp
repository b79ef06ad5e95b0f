#include "tools/receiver/tty.h"

// The kernel's own termios2 carries any baud rate (BOTHER); glibc's
// <termios.h> would clash with it, so this file alone speaks to the device.
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/major.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace receiver {

namespace {

static_assert(sizeof(termios2) <= sizeof(SerialDevice::saved), "room for the saved modes");

// A driver may round the rate to what its clock divides into; a UART's
// receiver tolerates a few per cent, so more than 2% off is refused.
constexpr double RATE_TOLERANCE = 0.02;

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Who may open the device is its group, dialout on most systems.
std::string permission_hint(const std::string& path) {
    struct stat st {};
    const group* g = stat(path.c_str(), &st) == 0 ? getgrgid(st.st_gid) : nullptr;
    std::string name = g ? g->gr_name : "dialout";
    return " (the device is for group " + name + ": sudo usermod -aG " + name +
           " \"$USER\", then log in again)";
}

std::string open_error(const std::string& path) {
    int e = errno;
    std::string error = system_error("open " + path);
    if (e == EACCES) error += permission_hint(path);
    if (e == EBUSY) error += " (another program has it open for itself alone)";
    return error;
}

tcflag_t size_flag(int data_bits) { return data_bits == 7 ? CS7 : CS8; }

tcflag_t parity_flags(Parity p) {
    switch (p) {
    case Parity::Even: return PARENB;
    case Parity::Odd: return PARENB | PARODD;
    case Parity::Mark: return PARENB | CMSPAR | PARODD;
    case Parity::Space: return PARENB | CMSPAR;
    case Parity::None: break;
    }
    return 0;
}

constexpr tcflag_t FORMAT_FLAGS = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

tcflag_t format_flags(const LineFormat& f) {
    return size_flag(f.data_bits) | parity_flags(f.parity) | (f.stop_bits == 2 ? CSTOPB : 0);
}

// What cfmakeraw does, on the kernel's record, and no flow control but
// the one asked for.
void make_raw(termios2& t, const LineFormat& f, bool rts_cts) {
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                           IXANY | INPCK);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(FORMAT_FLAGS | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= format_flags(f) | CLOCAL | CREAD | BOTHER | (rts_cts ? CRTSCTS : 0);
    t.c_ispeed = t.c_ospeed = f.baud;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// A pseudo-terminal has no wire: its driver always reads 8 bits without
// parity, whatever it was asked for, and the format is only the report's.
bool is_pseudo_terminal(int fd) {
    struct stat st {};
    unsigned m = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? major(st.st_rdev) : 0;
    return m >= UNIX98_PTY_SLAVE_MAJOR && m < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

// A driver that cannot do what was asked may quietly do something else:
// what it took is read back.
bool check_taken(int fd, const std::string& path, const LineFormat& f, std::string& error) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) < 0) {
        error = system_error("read back the modes of " + path);
        return false;
    }
    double off = double(t.c_ospeed) - double(f.baud);
    if (off < 0) off = -off;
    if (off > RATE_TOLERANCE * f.baud) {
        error = path + " does not take " + std::to_string(f.baud) + " baud (it set " +
                std::to_string(t.c_ospeed) + ")";
        return false;
    }
    tcflag_t kept = is_pseudo_terminal(fd) ? tcflag_t(CSTOPB) : FORMAT_FLAGS;
    if ((t.c_cflag & kept) != (format_flags(f) & kept)) {
        std::string name = format_name(f);
        error = path + " does not take " + name.substr(name.find(' ') + 1);  // "7E2", without the rate
        return false;
    }
    return true;
}

bool lock_and_set(int fd, const std::string& path, const LineFormat& f, bool rts_cts, SerialDevice& d,
                  std::string& error) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) < 0) {
        error = errno == ENOTTY ? path + " is not a serial device" : system_error("tcgetattr " + path);
        return false;
    }
    // Locked before anything is changed: a refused second run leaves the
    // first one's line alone.
    if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
        error = errno == EWOULDBLOCK ? path + " is in use: another program has it locked"
                                     : system_error("lock " + path);
        return false;
    }
    std::memcpy(d.saved, &t, sizeof t);
    d.locked = true;
    // Exclusive already (root may open such a device): that is the other
    // program's to lift, not this run's.
    int already = 0;
    if (ioctl(fd, TIOCGEXCL, &already) < 0 || !already) d.exclusive = ioctl(fd, TIOCEXCL) == 0;
    make_raw(t, f, rts_cts);
    if (ioctl(fd, TCSETS2, &t) < 0) {
        error = system_error("set " + format_name(f) + " on " + path);
        return false;
    }
    return check_taken(fd, path, f, error);
}

}  // namespace

bool open_serial(const std::string& path, const LineFormat& f, bool rts_cts, SerialDevice& d,
                 std::string& error) {
    // O_NONBLOCK: the open must not wait for carrier, and the receiver never
    // blocks on the line.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = open_error(path);
        return false;
    }
    d = SerialDevice{};
    d.fd = fd;
    if (lock_and_set(fd, path, f, rts_cts, d, error)) return true;
    close_serial(d);
    return false;
}

void close_serial(SerialDevice& d) {
    if (d.fd < 0) return;
    // Another run's line is not this run's to change.
    if (d.locked) {
        termios2 t{};
        std::memcpy(&t, d.saved, sizeof t);
        ioctl(d.fd, TCSETS2, &t);
    }
    if (d.exclusive) ioctl(d.fd, TIOCNXCL);
    close(d.fd);
    d.fd = -1;
}

bool set_rts(int fd, bool on, std::string& error) {
    int bits = TIOCM_RTS;
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    error = std::strerror(errno);
    return false;
}

}  // namespace receiver
