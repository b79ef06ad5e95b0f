// Time finer than the tick: reading channel 0's count, the stopwatch that
// adds up what fell between its reads, and milliseconds as counts. The
// expected figures are worked out by hand from the PIT's input clock,
// 1193182 Hz, and mode 3's fall of two counts a clock.
#include "tick/fine.h"

#include "tests/tick/tick_fixture.h"

using namespace tick_test;

namespace {

constexpr uint64_t MS = 1000000;  // ns

// Milliseconds against counts: ms * 2 * 1193182 / 1000, rounded down.
struct MsCounts {
    uint32_t ms;
    uint32_t counts;
};

class TickFineCountsTest : public ::testing::TestWithParam<MsCounts> {};

TEST_P(TickFineCountsTest, AreTwoCountsPerInputClock) {
    EXPECT_EQ(tick_fine_counts(GetParam().ms), GetParam().counts) << GetParam().ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(Waits, TickFineCountsTest,
                         ::testing::Values(MsCounts{0, 0}, MsCounts{1, 2386}, MsCounts{3, 7159},
                                           MsCounts{1000, 2386364}, MsCounts{60000, 143181840},
                                           // the longest whose counts fit 32 bits
                                           MsCounts{1799795, 4294965995u}));

class TickFineTest : public TickTest {};

// The latch command, then the low and the high byte, none of them with
// interrupts enabled: a tick handler that read the PIT in between would
// take one of the two bytes.
TEST_F(TickFineTest, ReadPitLatchesThenReadsLowAndHighWithInterruptsOff) {
    start(13107);
    sim_advance(1 * MS);  // 1193 clocks: 2386 counts fallen
    EXPECT_EQ(tick_read_pit(), 13107 - 2386);
    ASSERT_TRUE(trace_is({wr(PIT_CTRL, 0x00), rd(PIT_CH0), rd(PIT_CH0)}));
    for (const SimIo& io : sim_trace()) EXPECT_FALSE(io.iflag) << "port " << io.port;
    EXPECT_TRUE(sim_interrupt_flag());
}

// Reads the stopwatch every 250 us for 80 ms, so never more than half a
// period apart at any rate here; returns what it added up.
uint32_t stopwatch_over_80_ms() {
    TickStopwatch w;
    tick_stopwatch_start(&w);
    uint32_t elapsed = 0;
    for (int i = 0; i < 320; ++i) {
        sim_advance(MS / 4);
        elapsed = tick_stopwatch_read(&w);
    }
    return elapsed;
}

// 80 ms are 95454 input clocks (80 ms * 1193182 Hz = 95454.56), so 190908
// counts fell, whatever the divisor the count wrapped at: 14 times at
// 13107, 160 at 1193 and twice at 65536 (0).
class TickStopwatchTest : public TickTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(TickStopwatchTest, AddsUpTwoCountsAClockAcrossEveryWrap) {
    start(GetParam());
    EXPECT_EQ(stopwatch_over_80_ms(), 190908u);
}

INSTANTIATE_TEST_SUITE_P(Divisors, TickStopwatchTest,
                         ::testing::Values(uint16_t{13107}, uint16_t{1193}, uint16_t{0}));

// Without the service channel 0 runs at the BIOS's 65536, which a divisor of
// 0 stands for, as tick_divisor holds at program start.
TEST_F(TickFineTest, StopwatchWithoutTheServiceWrapsAt65536) {
    EXPECT_EQ(stopwatch_over_80_ms(), 190908u);
}

}  // namespace
