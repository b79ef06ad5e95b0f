// The receiver's end of the cable: a TCP connection (accepted or made) or a
// serial device in raw mode.
#pragma once

#include <cstdint>
#include <string>

namespace receiver {

// Listens on 127.0.0.1:port (0 picks a free port); returns the socket or -1.
int listen_tcp(uint16_t port, uint16_t& bound_port, std::string& error);
// Waits up to timeout_ms for one connection; returns it or -1. Gives up
// early, with error "interrupted", once `wake_fd` turns readable.
int accept_one(int listener, int timeout_ms, int wake_fd, std::string& error);
int connect_tcp(const std::string& host_port, std::string& error);
// Raw 8 data bits, no parity, 1 or 2 stop bits; with `rts_cts` the kernel
// holds what is written while CTS is low (and drives RTS itself).
int open_serial(const std::string& path, uint32_t baud, int stop_bits, bool rts_cts, std::string& error);
// Sets the device's RTS output, which a null-modem cable carries to the
// other end's CTS.
bool set_rts(int fd, bool on, std::string& error);

}  // namespace receiver
