// Installing and removing the tick service: the PIT programming, the INT 08h
// vector, the derived rates and the calls that must change nothing.
#include <stdlib.h>
#include <unistd.h>

#include "tests/tick/tick_fixture.h"

using namespace tick_test;

namespace {

using TickStartTest = TickTest;

// Checks starting, retuning and stopping the tick service against the PIT writes, the timer vector
// and the derived rates. Most tests go through the fixture's start, after which the trace is
// expected to be empty, so that the next writes can be compared exactly. Calls that must have no
// effect are proved by an empty trace together with unchanged globals. The last test runs in a
// child process, because it needs a real exit to see the service removed.
TEST_F(TickStartTest, ProgramsPitThenHooksTimerVector) {
    FarPtr bios = vector_get(VEC_TIMER);
    sim_trace_clear();
    tick_start(13107);

    // 36h selects channel 0, low byte then high byte, square wave. 13107 is 3333h, so both bytes
    // are 33h.
    EXPECT_TRUE(trace_is({wr(PIT_CTRL, 0x36), wr(PIT_CH0, 0x33), wr(PIT_CH0, 0x33)}));
    EXPECT_EQ(tick_installed, 1);
    EXPECT_EQ(tick_chain_ratio, 5u);
    // 65535 / 13107 gives ratio 5, and 5 * 1820 / 100 gives 91.
    EXPECT_EQ(ticks_per_second, 91);
    EXPECT_EQ(sim_pit_ch0_divisor(), 13107);
    EXPECT_TRUE(far_equal(tick_saved_vector, bios));
    EXPECT_TRUE(far_equal(vector_get(VEC_TIMER), entry_address(tick_isr)));
    EXPECT_TRUE(sim_interrupt_flag());
}

// The chain ratio is the fast ticks to each BIOS tick (65536 input clocks)
// and ticks_per_second the fast rate, 1193182 Hz over the divisor, both to
// the whole number below. At 13107: 5.0002 and 91.03; at 21845: 3.00005 and
// 54.62; at 65535: 1.00002 and 18.21. Where the divisor is far from a whole
// part of 65536 the service's own rounding shows, and these figures are
// its: the ratio is 65535 over the divisor, whole, and the rate that many
// BIOS rates of 18.2. At 10000 the PIT runs at 119.3 Hz and the service
// reports 6 ticks (6.55) and 109; at 32768 two fast ticks make a BIOS tick
// and the service chains each one; at 1 and 2 the rate is kept to 16 bits.
struct DivisorCase {
    uint16_t divisor;
    uint32_t ratio;
    // Only 16 bits wide, so high rates wrap: for divisor 1, 1192737 less 18 * 65536 leaves 13089.
    uint16_t per_second;
};

// GoogleTest finds this by the argument's type and names the case by its divisor instead of
// dumping the struct's bytes.
void PrintTo(const DivisorCase& c, std::ostream* os) { *os << "divisor " << c.divisor; }

class TickDivisorTest : public TickTest, public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(TickDivisorTest, SetsRatioRateAndPit) {
    const DivisorCase& c = GetParam();
    // The service must be installed first, since tick_set_divisor does nothing before that. This
    // start also sets the 91 ticks per second that the divisor 0 case expects to find kept.
    start(13107);
    tick_set_divisor(c.divisor);

    EXPECT_TRUE(trace_is({wr(PIT_CTRL, 0x36), wr(PIT_CH0, static_cast<uint8_t>(c.divisor & 0xFF)),
                          wr(PIT_CH0, static_cast<uint8_t>(c.divisor >> 8))}));
    EXPECT_EQ(tick_chain_ratio, c.ratio);
    EXPECT_EQ(ticks_per_second, c.per_second);
    EXPECT_EQ(sim_pit_ch0_divisor(), c.divisor);
    EXPECT_TRUE(sim_interrupt_flag());
}

INSTANTIATE_TEST_SUITE_P(Divisors, TickDivisorTest,
                         ::testing::Values(DivisorCase{1, 65535, 13089},  // low 16 bits of 1192737
                                           DivisorCase{2, 32767, 6535},   // low 16 bits of 596359
                                           DivisorCase{13107, 5, 91}, DivisorCase{10000, 6, 109},
                                           DivisorCase{21845, 3, 54}, DivisorCase{32768, 1, 18},
                                           DivisorCase{65535, 1, 18},
                                           // 0: standard rate, ticks_per_second kept
                                           DivisorCase{0, 1, 91}));

TEST_F(TickStartTest, SecondStartChangesNothing) {
    start(13107);
    // Saving the vector a second time would store tick_isr's own address, and chaining would then
    // lead back into itself. The saved address must therefore survive both calls below.
    FarPtr saved = tick_saved_vector;
    tick_start(1);
    tick_start(0);

    EXPECT_TRUE(sim_trace().empty());
    EXPECT_EQ(tick_chain_ratio, 5u);
    EXPECT_EQ(ticks_per_second, 91);
    EXPECT_EQ(sim_pit_ch0_divisor(), 13107);
    EXPECT_TRUE(far_equal(tick_saved_vector, saved));
    EXPECT_TRUE(far_equal(vector_get(VEC_TIMER), entry_address(tick_isr)));
}

TEST_F(TickStartTest, NothingActsBeforeStart) {
    FarPtr bios = vector_get(VEC_TIMER);
    sim_trace_clear();
    // Without the service, neither a real divisor nor 0 may reach the PIT or the globals, so the
    // ratio is still 0 and not 5 or 1.
    tick_set_divisor(13107);
    tick_set_divisor(0);
    tone_start(1000, 10);
    tick_stop();

    EXPECT_TRUE(sim_trace().empty());
    EXPECT_EQ(tick_installed, 0);
    EXPECT_EQ(tick_chain_ratio, 0u);
    EXPECT_EQ(ticks_per_second, 0);
    EXPECT_EQ(tone_on, 0);
    EXPECT_EQ(tone_timer, 0);
    EXPECT_TRUE(far_equal(vector_get(VEC_TIMER), bios));
    EXPECT_EQ(sim_pit_ch0_divisor(), 0);
}

TEST_F(TickStartTest, StopRestoresOnceAndSecondStopDoesNothing) {
    FarPtr bios = vector_get(VEC_TIMER);
    start(13107);
    tick_stop();

    // A divisor of 0 makes the PIT count 65536, its longest period, which is the standard BIOS
    // rate of about 18.2 ticks a second.
    EXPECT_TRUE(trace_is({wr(PIT_CTRL, 0x36), wr(PIT_CH0, 0x00), wr(PIT_CH0, 0x00)}));
    EXPECT_EQ(tick_installed, 0);
    EXPECT_EQ(tick_chain_ratio, 1u);
    // Stop sets the ratio back to 1 but leaves the rate as it was, just as divisor 0 does.
    EXPECT_EQ(ticks_per_second, 91);
    EXPECT_EQ(sim_pit_ch0_divisor(), 0);
    EXPECT_TRUE(far_equal(vector_get(VEC_TIMER), bios));
    EXPECT_TRUE(sim_interrupt_flag());

    // Someone hooks INT 08h after the service is gone; a second stop must
    // not put the old vector back over it.
    FarPtr other{0x1234, 0x5678};
    vector_set(VEC_TIMER, other);
    sim_trace_clear();
    tick_stop();
    EXPECT_TRUE(sim_trace().empty());
    EXPECT_TRUE(far_equal(vector_get(VEC_TIMER), other));
}

TEST_F(TickStartTest, RestartAfterStopInstallsAgain) {
    FarPtr bios = vector_get(VEC_TIMER);
    tick_start(13107);
    tick_stop();
    sim_trace_clear();
    tick_start(21845);

    // 21845 is 5555h, and 65535 / 21845 gives the ratio 3.
    EXPECT_TRUE(trace_is({wr(PIT_CTRL, 0x36), wr(PIT_CH0, 0x55), wr(PIT_CH0, 0x55)}));
    EXPECT_EQ(tick_chain_ratio, 3u);
    // The second start saves the vector afresh; it is the BIOS address again only because the stop
    // put that back.
    EXPECT_TRUE(far_equal(tick_saved_vector, bios));
    EXPECT_TRUE(far_equal(vector_get(VEC_TIMER), entry_address(tick_isr)));
}

TEST_F(TickStartTest, StopSilencesASoundingTone) {
    start(13107);
    // No tick runs before the stop, so the 50 tick countdown cannot be what ends the tone.
    tone_start(1000, 50);
    ASSERT_TRUE(sim_speaker_on());
    tick_stop();
    EXPECT_FALSE(sim_speaker_on());
    EXPECT_EQ(tone_on, 0);
}

// The exit-time registration: a handler registered before tick_start runs
// after it (atexit order is reverse), so it sees what tick_stop left.
FarPtr exit_bios_vector;
// Runs in the dying child, where gtest assertions would no longer reach the parent, so the result
// travels as stderr text and exit code.
void report_at_exit() {
    bool ok = tick_installed == 0 && far_equal(vector_get(VEC_TIMER), exit_bios_vector) &&
              sim_pit_ch0_divisor() == 0;
    fprintf(stderr, ok ? "restored at exit\n" : "left installed at exit\n");
    fflush(stderr);
    // _exit ends the process at once with this code, skipping handlers still to run; 3 makes
    // ExitedWithCode(0) fail.
    _exit(ok ? 0 : 3);
}

TEST_F(TickStartTest, ExitRunsTickStop) {
    // This style runs the test binary again for the child instead of going on from a bare fork.
    // The child's changes never reach this process, so the statement sets up its own state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sim_reset();
            reset_tick_globals();
            exit_bios_vector = vector_get(VEC_TIMER);
            atexit(report_at_exit);
            tick_start(13107);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "restored at exit");
}

}  // namespace
