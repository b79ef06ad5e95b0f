/*
 * Opens the line and hands it back as a plain descriptor, or -1 on failure. A TCP line comes from
 * listen_tcp followed by accept_one, or from connect_tcp alone; a device comes from open_serial.
 * The listening socket stays the caller's to close, as accept_one leaves it open. Of the
 * connections returned, only the serial one is already non-blocking.
 */
#include "tools/receiver/link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace receiver {

namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Turns off Nagle's algorithm, so a small write such as a lone XOFF does not wait for earlier data
// to be acknowledged.
void set_nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

speed_t termios_speed(uint32_t baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // Zero marks a rate without a constant here; open_serial refuses it.
    default: return 0;
    }
}

}  // namespace

int listen_tcp(uint16_t port, uint16_t& bound_port, std::string& error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = system_error("socket");
        return -1;
    }
    int one = 1;
    // Lets a restarted receiver bind its port again while old connections on it are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 1) < 0) {
        error = system_error("listen on 127.0.0.1:" + std::to_string(port));
        close(fd);
        return -1;
    }
    // With port 0 the kernel picks the number, so the real one has to be asked for after the bind.
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port = ntohs(addr.sin_port);
    return fd;
}

int accept_one(int listener, int timeout_ms, int wake_fd, std::string& error) {
    pollfd p[2] = {{listener, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int ready;
    while ((ready = poll(p, 2, timeout_ms < 0 ? -1 : timeout_ms)) < 0 && errno == EINTR) {
    }
    // Tested before the listener, so a stop wins over a connection that arrives at the same
    // moment.
    if (ready > 0 && (p[1].revents & POLLIN)) {
        error = "interrupted";
        return -1;
    }
    if (ready <= 0) {
        error = ready == 0 ? "no connection within the time limit" : system_error("poll");
        return -1;
    }
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        error = system_error("accept");
        return -1;
    }
    set_nodelay(fd);
    return fd;
}

int connect_tcp(const std::string& host_port, std::string& error) {
    // Splitting at the last colon leaves earlier ones in the host: "::1:5000" gives "::1" and
    // "5000".
    size_t colon = host_port.rfind(':');
    if (colon == std::string::npos) {
        error = "expected HOST:PORT, got '" + host_port + "'";
        return -1;
    }
    std::string host = host_port.substr(0, colon), service = host_port.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // getaddrinfo returns its own error codes, so the text comes from gai_strerror and not from
    // errno.
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + host_port + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    // Tries the addresses in turn until one connects. An earlier failure may leave error set
    // although a later address succeeds, so callers must go by the returned descriptor.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) < 0) {
            error = system_error("connect to " + host_port);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) set_nodelay(fd);
    return fd;
}

int open_serial(const std::string& path, uint32_t baud, int stop_bits, bool rts_cts,
                std::string& error) {
    // Looked up before the open, so an unsupported rate leaves the device untouched.
    speed_t speed = termios_speed(baud);
    if (speed == 0) {
        error = "unsupported baud rate " + std::to_string(baud);
        return -1;
    }
    // O_NONBLOCK: the open must not wait for carrier, and the receiver never
    // blocks on the line.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = system_error("open " + path);
        return -1;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) < 0) {
        error = system_error("tcgetattr " + path);
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    // cfmakeraw leaves the stop-bit and CRTSCTS flags as it found them; clearing them keeps a
    // previous user's settings from surviving.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL makes the driver ignore the modem status lines, so a cable without carrier detect
    // works, and CREAD enables reception.
    tio.c_cflag |= CS8 | CLOCAL | CREAD | (stop_bits == 2 ? CSTOPB : 0) | (rts_cts ? CRTSCTS : 0);
    // XON and XOFF must arrive as bytes; with these flags set the driver would act on them itself.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) < 0) {
        error = system_error("tcsetattr " + path);
        close(fd);
        return -1;
    }
    return fd;
}

bool set_rts(int fd, bool on, std::string& error) {
    int bits = TIOCM_RTS;
    // These requests change only the bits given in the mask, so DTR keeps its state.
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    // Just the system's reason, without the device's name; the caller puts that in front.
    error = std::strerror(errno);
    return false;
}

}  // namespace receiver
