// The receiver as a slow device: a plotter, CNC controller or printer whose
// small input buffer fills from the line and empties at the rate the
// mechanism works. Near full, the device holds the sender (XOFF, or its
// handshake line low); drained to a low mark, it lets it go on. A byte that
// arrives when the buffer is full is one the device would have lost.
#pragma once

#include <cstdint>

namespace receiver {

enum class HoldMethod { None, Xon, Cts, Dsr };

struct PacedDevice {
    double rate = 0;         // bytes per second the device takes from its buffer
    uint32_t capacity = 0;   // the input buffer, in bytes
    uint32_t hold_at = 0;    // holds the sender once this many bytes wait
    uint32_t resume_at = 0;  // releases it once no more than this many wait
    HoldMethod method = HoldMethod::None;
    double level = 0;  // bytes waiting in the buffer
    bool holding = false;
    uint64_t pauses = 0;
    uint64_t overflow = 0;  // bytes that found the buffer full
};

enum class LineChange { Keep, Hold, Release };

// A device with its marks set for a line that delivers in bursts: an
// emulator's null modem hands over 12 ms of line at a time, and bytes keep
// coming for a while after the hold, so most of the buffer is room for them.
PacedDevice make_paced_device(uint32_t rate, uint32_t capacity, HoldMethod method);

// The device has worked for `seconds`, then `arrived` bytes came in.
// Returns what the device does with the sender now.
LineChange pace_step(PacedDevice& d, double seconds, uint64_t arrived);

// While holding: how long until the buffer drains to the release mark.
double seconds_to_release(const PacedDevice& d);

}  // namespace receiver
