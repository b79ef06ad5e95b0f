/*
 * Opens the TCP side of the link and hands back plain file descriptors, which the caller then owns
 * and closes. A run either listens with listen_tcp and passes that socket to accept_one, or dials
 * out with connect_tcp; both ways end in a connected socket with TCP_NODELAY requested. Failures
 * come back as -1 with a message built from errno or the resolver's code.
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
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace receiver {

namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Lets small writes, such as a lone XOFF, leave at once instead of waiting for earlier bytes to be
// acknowledged.
void set_nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// "HOST:PORT" or "[IPV6]:PORT" split in two; false unless PORT is 1 to 65535.
bool split_host_port(const std::string& host_port, std::string& host, std::string& port) {
    // The last colon splits, so the colons inside "[::1]:5000" stay with the host, which then
    // loses its brackets.
    size_t colon = host_port.rfind(':');
    if (colon == std::string::npos) return false;
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Five digits at most keep strtol far from overflow, and the digit check refuses the signs and
    // spaces it would accept.
    if (host.empty() || port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    long n = std::strtol(port.c_str(), nullptr, 10);
    return n >= 1 && n <= 65535;
}

}  // namespace

int listen_tcp(uint16_t port, uint16_t& bound_port, std::string& error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = system_error("socket");
        return -1;
    }
    int one = 1;
    // Lets a new run bind the port while connections of an earlier one linger in TIME_WAIT.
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
    // With port 0 the kernel chose the number at bind, so it is read back from the socket.
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port = ntohs(addr.sin_port);
    return fd;
}

int accept_one(int listener, int timeout_ms, int wake_fd, std::string& error) {
    pollfd p[2] = {{listener, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int ready;
    // A signal restarts the wait with the full timeout.
    while ((ready = poll(p, 2, timeout_ms < 0 ? -1 : timeout_ms)) < 0 && errno == EINTR) {
    }
    // Checked before the listener, so a stop wins over a connection that is ready too. The wake
    // byte stays unread, so later polls on wake_fd see it as well.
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
    std::string host, service;
    if (!split_host_port(host_port, host, service)) {
        error = "expected HOST:PORT with PORT 1 to 65535, got '" + host_port + "'";
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + host_port + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    // Tries the resolved addresses in order until one connects. The message is built before close,
    // which may change errno.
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

size_t output_pending(int fd) {
    int n = 0;
    // A failed query counts as nothing pending.
    return ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0 ? size_t(n) : 0;
}

bool host_port_valid(const std::string& host_port) {
    std::string host, port;
    return split_host_port(host_port, host, port);
}

}  // namespace receiver
