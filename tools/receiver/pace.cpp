/*
 * Models an input buffer that drains at a steady rate and fills in bursts. The level and holding
 * flag persist between steps; each step drains first, then admits what fits, then picks the line
 * change.
 */
#include "tools/receiver/pace.h"

#include <algorithm>
#include <cmath>

namespace receiver {

PacedDevice make_paced_device(uint32_t rate, uint32_t capacity, HoldMethod method) {
    PacedDevice d;
    d.rate = rate;
    d.capacity = capacity;
    // A capacity of 4096 gives marks of 512 and 256. Below 8 the division yields 0, and the
    // minimum of 1 stops an empty buffer from triggering a hold.
    d.hold_at = std::max<uint32_t>(1, capacity / 8);
    d.resume_at = capacity / 16;
    d.method = method;
    return d;
}

LineChange pace_step(PacedDevice& d, double seconds, uint64_t arrived) {
    d.level = std::max(0.0, d.level - d.rate * seconds);
    // A slot is free only once the byte in it has been taken whole.
    uint64_t room = uint64_t(std::floor(double(d.capacity) - d.level));
    uint64_t kept = std::min(arrived, room);
    d.overflow += arrived - kept;
    d.level += double(kept);
    if (d.method == HoldMethod::None) return LineChange::Keep;
    if (!d.holding && d.level >= d.hold_at) {
        d.holding = true;
        ++d.pauses;
        return LineChange::Hold;
    }
    if (d.holding && d.level <= d.resume_at) {
        d.holding = false;
        return LineChange::Release;
    }
    return LineChange::Keep;
}

double seconds_to_release(const PacedDevice& d) {
    if (!d.holding) return 0;
    return std::max(0.0, d.level - d.resume_at) / d.rate;
}

}  // namespace receiver
