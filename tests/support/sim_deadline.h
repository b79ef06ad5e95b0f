// A bound for tests that let the simulated PC run free, counted in
// simulated time. A loaded host or a sanitizer slows simulated time down
// along with everything else, so a bound in real time fails a run that is
// only slow. Real time ends a hang only: simulated time that stood still
// for a whole minute.
#pragma once

#include <stdint.h>

#include <chrono>

#include "platform/sim/sim.h"

namespace wf_test {

constexpr uint64_t SIM_NS_PER_S = 1000000000ull;

class SimDeadline {
public:
    static constexpr std::chrono::seconds HANG_LIMIT{60};

    explicit SimDeadline(uint64_t span_ns = 0) { restart(span_ns); }

    // Starts a new span of `span_ns` simulated nanoseconds from now.
    void restart(uint64_t span_ns) {
        end_ns = sim_now_ns() + span_ns;
        seen_ns = sim_now_ns();
        seen_at = std::chrono::steady_clock::now();
    }

    // The span is over, or simulated time stopped moving.
    bool passed() {
        uint64_t now = sim_now_ns();
        auto wall = std::chrono::steady_clock::now();
        if (now != seen_ns) {
            seen_ns = now;
            seen_at = wall;
        }
        return now >= end_ns || wall - seen_at > HANG_LIMIT;
    }

private:
    uint64_t end_ns = 0, seen_ns = 0;
    std::chrono::steady_clock::time_point seen_at;
};

}  // namespace wf_test
