// The 8253 channel 0 rate as the BIOS tick count shows it, and channel 2 with
// port 61h as the speaker.
#include <gtest/gtest.h>

#include "tests/sim/helpers.h"

using namespace simtest;

namespace {

constexpr uint64_t SECOND = 1000000000ull;

// The control word comes first and announces a low byte followed by a high byte. A count of 0
// stands for 65536, the slowest rate.
void load_ch0(uint16_t count) {
    port_out(PIT_CTRL, PIT_CH0_LOHI_MODE3);
    port_out(PIT_CH0, static_cast<uint8_t>(count & 0xFF));
    port_out(PIT_CH0, static_cast<uint8_t>(count >> 8));
}

struct SimPitTest : ::testing::Test {
    void SetUp() override { sim_reset(); }
};

TEST_F(SimPitTest, Channel0CountSetsTheTimerInterruptRate) {
    // Ticks are whole periods in ten seconds of an input near 1.193 MHz. Count 0 runs as 65536,
    // about 18.2 Hz, so 182; 13107 gives about 91 Hz, so 910; 1193 gives just over 1000 Hz, so
    // 10001.
    const struct {
        uint16_t count;
        uint32_t ticks_in_10s;
    } cases[] = {{0, 182}, {13107, 910}, {1193, 10001}, {65535, 182}};
    for (const auto& c : cases) {
        sim_reset();
        load_ch0(c.count);
        EXPECT_EQ(sim_pit_ch0_divisor(), c.count);
        sim_run(10 * SECOND, 1000000);
        EXPECT_EQ(sim_bios_ticks(), c.ticks_in_10s) << "count " << c.count;
        EXPECT_EQ(sim_vector_calls(VEC_TIMER), c.ticks_in_10s);
        EXPECT_EQ(sim_eoi_count(), c.ticks_in_10s);  // the BIOS handler's own EOI
    }
}

TEST_F(SimPitTest, FirstTickComesOnePeriodAfterTheCountIsLoaded) {
    // An odd start time shows that the period is measured from the load and not from time zero.
    sim_advance(1234567);
    load_ch0(13107);
    uint64_t period = 13107ull * SECOND / PIT_INPUT_HZ;
    sim_run(period - 1000, 100);
    EXPECT_EQ(sim_bios_ticks(), 0u);
    sim_run(2000, 100);
    EXPECT_EQ(sim_bios_ticks(), 1u);
}

TEST_F(SimPitTest, MaskedTimerDeliversNothing) {
    // Bit 0 of 0xB9 is set, which masks IRQ 0; the request still latches in IRR.
    port_out(PIC_IMR, 0xB9);
    sim_run(SECOND, 1000000);
    EXPECT_EQ(sim_bios_ticks(), 0u);
    EXPECT_TRUE(irr_has(0));
}

TEST_F(SimPitTest, SpeakerSoundsAtChannel2RateWhileGateAndDataAreSet) {
    EXPECT_FALSE(sim_speaker_on());
    port_out(PIT_CTRL, PIT_CH2_LOHI_MODE3);
    port_out(PIT_CH2, 1193 & 0xFF);
    port_out(PIT_CH2, 1193 >> 8);
    EXPECT_EQ(sim_speaker_hz(), 0u);
    port_out(SPEAKER_PORT, port_in(SPEAKER_PORT) | SPEAKER_GATE);
    EXPECT_FALSE(sim_speaker_on());
    port_out(SPEAKER_PORT, port_in(SPEAKER_PORT) | SPEAKER_DATA);
    EXPECT_TRUE(sim_speaker_on());
    EXPECT_EQ(sim_speaker_hz(), PIT_INPUT_HZ / 1193);
    EXPECT_EQ(port_in(SPEAKER_PORT) & 0x03, 0x03);
    port_out(SPEAKER_PORT, port_in(SPEAKER_PORT) & ~SPEAKER_DATA);
    EXPECT_EQ(sim_speaker_hz(), 0u);
    EXPECT_EQ(sim_pit_ch0_divisor(), 0);  // channel 2 left channel 0 alone
}

TEST_F(SimPitTest, LatchedCountReadsBackLowThenHigh) {
    load_ch0(10000);
    // The added nanosecond makes up for the truncating division. After 2500 clocks the counter has
    // dropped by 5000, leaving 5000 of 10000.
    sim_advance(2500ull * SECOND / PIT_INPUT_HZ + 1);  // mode 3: two counts a clock
    port_out(PIT_CTRL, 0x00);                          // latch channel 0
    sim_advance(1000000);                              // the latch holds while the counter runs on
    uint16_t lo = port_in(PIT_CH0);
    uint16_t hi = port_in(PIT_CH0);
    EXPECT_EQ(hi << 8 | lo, 5000);
}

TEST_F(SimPitTest, SquareWaveCountsDownTwiceAPeriod) {
    load_ch0(10000);
    // The counter drops by two a clock and reloads after half a period, here 5000 clocks. So 4999
    // clocks leave 2, 5000 show the reloaded 10000, and 10001 are one clock into the third half:
    // 9998.
    struct Case {
        uint64_t clocks;
        uint16_t count;
    } cases[] = {{1000, 8000}, {4999, 2}, {5000, 10000}, {7500, 5000}, {10001, 9998}};
    uint64_t at = 0;
    for (const Case& k : cases) {
        // Targets are absolute times and the clock moves by the difference, so rounding does not
        // add up from case to case.
        uint64_t t = k.clocks * SECOND / PIT_INPUT_HZ + 1;
        sim_advance(t - at);
        at = t;
        port_out(PIT_CTRL, 0x00);
        uint16_t lo = port_in(PIT_CH0);
        uint16_t hi = port_in(PIT_CH0);
        EXPECT_EQ(hi << 8 | lo, k.count) << k.clocks;
    }
}

}  // namespace
