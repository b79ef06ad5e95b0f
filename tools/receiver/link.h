// The receiver's end of the cable: a TCP connection (accepted or made) or a
// serial device (tools/receiver/tty.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace receiver {

// Listens on 127.0.0.1:port (0 picks a free port); returns the socket or -1.
int listen_tcp(uint16_t port, uint16_t& bound_port, std::string& error);
// Waits up to timeout_ms for one connection; returns it or -1. Gives up
// early, with error "interrupted", once `wake_fd` turns readable.
int accept_one(int listener, int timeout_ms, int wake_fd, std::string& error);
int connect_tcp(const std::string& host_port, std::string& error);
// Whether `host_port` is HOST:PORT (or [IPV6]:PORT) with PORT 1 to 65535.
bool host_port_valid(const std::string& host_port);
// Bytes written to the link that have not yet left: on a device, still in
// the driver; on TCP, not yet taken by the other end.
size_t output_pending(int fd);

}  // namespace receiver
