// A serial device as the receiver's end of the cable: opened for this
// program alone, set to raw mode in the line format asked for, and given
// back as it was found.
#pragma once

#include <string>

#include "tools/receiver/line_format.h"

namespace receiver {

struct SerialDevice {
    int fd = -1;
    // The kernel's termios2 as found at open, put back at close.
    alignas(8) unsigned char saved[64] = {};
    bool locked = false;     // the modes are this run's to put back
    bool exclusive = false;  // TIOCEXCL, to be lifted at close
};

// Opens `path`, locks it (flock and TIOCEXCL) and sets raw mode in format
// `f` at any rate the driver takes; with `rts_cts` the kernel holds what is
// written while CTS is low (and drives RTS itself). False with a message,
// the device then left as it was.
bool open_serial(const std::string& path, const LineFormat& f, bool rts_cts, SerialDevice& d,
                 std::string& error);

// Puts the modes back, lets other programs open it again and closes it.
void close_serial(SerialDevice& d);

// Sets the device's RTS output, which a null-modem cable carries to the
// other end's CTS.
bool set_rts(int fd, bool on, std::string& error);

}  // namespace receiver
