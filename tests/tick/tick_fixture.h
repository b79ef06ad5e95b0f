// Shared set-up for the tick service tests: a fresh simulated PC, the
// service's globals back at their program-start zeros, and helpers that run
// the machine for a number of fast ticks.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "platform/pc_hw.h"
#include "platform/sim/sim.h"
#include "tests/support/trace.h"
#include "tick/tick.h"

namespace tick_test {

using namespace wf_test;

inline void reset_tick_globals() {
    tick_installed = 0;
    tick_saved_vector = FarPtr{0, 0};
    tick_count = 0;
    tick_chain_ratio = 0;
    tick_chain_count = 0;
    ticks_per_second = 0;
    tick_divisor = 0;
    tick_wait_timer = 0;
    for (int i = 0; i < TICK_TIMER_COUNT; ++i) tick_timers[i] = 0;
    tone_timer = 0;
    tone_on = 0;
    idle_hook = nullptr;
}

// Simulated nanoseconds per tick of PIT channel 0 at `divisor` (0 = 65536).
inline uint64_t pit_period_ns(uint16_t divisor) {
    uint64_t d = divisor == 0 ? 65536u : divisor;
    return d * 1000000000ull / PIT_INPUT_HZ + 1;
}

// Port writes of the trace, in order.
inline std::vector<SimIo> trace_writes() {
    std::vector<SimIo> out;
    for (const SimIo& io : sim_trace())
        if (io.write) out.push_back(io);
    return out;
}

inline std::vector<SimIo> trace_without(uint16_t port) {
    std::vector<SimIo> out;
    for (const SimIo& io : sim_trace())
        if (io.port != port) out.push_back(io);
    return out;
}

class TickTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        reset_tick_globals();
    }
    // Leaves nothing installed, so the exit-time tick_stop registrations of
    // the tests find nothing to do.
    void TearDown() override { reset_tick_globals(); }

    // Starts the service at `divisor` and clears the trace.
    void start(uint16_t divisor) {
        tick_start(divisor);
        divisor_ = divisor;
        sim_trace_clear();
    }

    // Runs the machine until `n` more fast ticks have been counted, in steps
    // far shorter than a tick so that they arrive one at a time.
    void run_ticks(uint32_t n) {
        uint32_t target = tick_read_count() + n;
        uint64_t period = pit_period_ns(divisor_);
        uint64_t step = period / 8 ? period / 8 : 1;
        bool reached = sim_run_until([&] { return tick_read_count() - target < 0x80000000u; },
                                     period * (n + 2), step);
        ASSERT_TRUE(reached) << "tick_count " << tick_read_count() << " expected " << target;
        ASSERT_EQ(tick_read_count(), target) << "more than one tick in a step";
    }

    uint16_t divisor_ = 0;
};

}  // namespace tick_test
