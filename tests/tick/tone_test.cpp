// Speaker tones: channel 2 programming, the port 61h gate, the duration
// counted by the tick, and the calls that must be ignored.
#include "tests/tick/tick_fixture.h"

using namespace tick_test;

namespace {

using TickToneTest = TickTest;

struct ToneCase {
    uint16_t frequency;
    uint16_t count;  // 1193181 / frequency
};

// GoogleTest finds this overload through the argument's type and prints the parameter with it;
// without it a failing case would show only the raw bytes of the struct.
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.frequency << " Hz"; }

class TickToneCountTest : public TickTest, public ::testing::WithParamInterface<ToneCase> {};

// With both speaker bits clear, tone_start opens the gate and sends the control word before the
// count. For 440 Hz the count is 2711, 0A97h, so 97h goes out first and then 0Ah.
TEST_P(TickToneCountTest, SpeakerOffTurnsGateOnThenProgramsChannel2) {
    const ToneCase& c = GetParam();
    start(13107);
    uint8_t port61 = port_in(SPEAKER_PORT);
    ASSERT_EQ(port61 & 0x03, 0);
    // The port read above is itself recorded, so the trace is emptied again before the call under
    // test.
    sim_trace_clear();

    tone_start(c.frequency, 10);

    EXPECT_TRUE(
        trace_is({rd(SPEAKER_PORT, port61), wr(SPEAKER_PORT, static_cast<uint8_t>(port61 | 0x03)),
                  wr(PIT_CTRL, 0xB6), wr(PIT_CH2, static_cast<uint8_t>(c.count & 0xFF)),
                  wr(PIT_CH2, static_cast<uint8_t>(c.count >> 8))}));
    EXPECT_TRUE(sim_speaker_on());
    // The pitch follows from the whole-number count, not from the frequency asked for: a request
    // for 65535 Hz gets count 18, which sounds at about 66.3 kHz.
    EXPECT_EQ(sim_speaker_hz(), PIT_INPUT_HZ / c.count);
    EXPECT_EQ(tone_on, 1);
    EXPECT_EQ(tone_timer, 10);
}

// 19 Hz is the lowest frequency accepted and 65535 the highest the parameter can hold; the
// latter's count of 18 leaves the high byte zero, which must still be written.
INSTANTIATE_TEST_SUITE_P(Frequencies, TickToneCountTest,
                         ::testing::Values(ToneCase{19, 62799},  // 4Fh F5h
                                           ToneCase{20, 59659}, ToneCase{440, 2711},
                                           ToneCase{1000, 1193}, ToneCase{65535, 18}));

// 18 Hz would need a count of 66287, more than channel 2's 16 bits hold. tone_start returns before
// it touches a port or a variable, so the passes of the loop cannot affect one another.
TEST_F(TickToneTest, FrequenciesOf18HzAndBelowAreIgnored) {
    start(13107);
    for (uint16_t f : {0, 1, 17, 18}) {
        tone_start(f, 10);
        EXPECT_TRUE(sim_trace().empty()) << f << " Hz";
        EXPECT_EQ(tone_on, 0) << f << " Hz";
        EXPECT_EQ(tone_timer, 0) << f << " Hz";
        EXPECT_FALSE(sim_speaker_on()) << f << " Hz";
    }
}

// The tick lowers tone_timer before it tests it, so the tick that takes it from 1 to 0 also
// silences the speaker: 90 ticks leave 1, and the 91st ends the tone.
TEST_F(TickToneTest, SoundsForItsDurationInTicks) {
    start(13107);
    tone_start(1000, 91);
    run_ticks(90);
    EXPECT_TRUE(sim_speaker_on());
    EXPECT_EQ(tone_on, 1);
    EXPECT_EQ(tone_timer, 1);
    EXPECT_EQ(sim_speaker_hz(), PIT_INPUT_HZ / 1193);
    run_ticks(1);
    EXPECT_FALSE(sim_speaker_on());
    EXPECT_EQ(tone_on, 0);
    EXPECT_EQ(tone_timer, 0);
}

TEST_F(TickToneTest, TickEndingAToneClearsOnlyTheSpeakerBits) {
    start(13107);
    tone_start(1000, 1);
    sim_trace_clear();
    run_ticks(1);
    // The tick ends the tone with one read and one write of the port, and the write must carry the
    // other six bits over unchanged.
    std::vector<SimIo> speaker = accesses_to(SPEAKER_PORT);
    ASSERT_EQ(speaker.size(), 2u);
    EXPECT_FALSE(speaker[0].write);
    EXPECT_TRUE(speaker[1].write);
    EXPECT_EQ(speaker[0].value & 0x03, 0x03);
    EXPECT_EQ(speaker[1].value, speaker[0].value & 0xFC);
}

// The countdown stops at 0 instead of wrapping to 65535, so the next tick finds tone_on set with
// nothing left and ends the tone.
TEST_F(TickToneTest, DurationZeroEndsOnTheNextTick) {
    start(13107);
    tone_start(1000, 0);
    EXPECT_TRUE(sim_speaker_on());
    EXPECT_EQ(tone_on, 1);
    run_ticks(1);
    EXPECT_FALSE(sim_speaker_on());
    EXPECT_EQ(tone_on, 0);
}

TEST_F(TickToneTest, SpeakerAlreadyOnGetsOnlyTheNewCount) {
    start(13107);
    // Both speaker bits are raised by hand, which makes tone_start skip the gate and the control
    // word and send only the count, F54Fh for 19 Hz.
    port_out(SPEAKER_PORT, static_cast<uint8_t>(port_in(SPEAKER_PORT) | 0x03));
    sim_trace_clear();
    tone_start(19, 10);
    EXPECT_TRUE(trace_is(trace_writes(), {wr(PIT_CH2, 0x4F), wr(PIT_CH2, 0xF5)}));
    // One read of the port to look at the speaker bits, then the two bytes of the count.
    ASSERT_EQ(sim_trace().size(), 3u);
    EXPECT_EQ(sim_trace()[0].port, SPEAKER_PORT);
    EXPECT_FALSE(sim_trace()[0].write);
    EXPECT_EQ(tone_on, 1);
}

TEST_F(TickToneTest, NewToneWhileSoundingChangesPitchAndRestartsDuration) {
    start(13107);
    tone_start(1000, 5);
    run_ticks(3);
    sim_trace_clear();
    tone_start(2000, 5);
    EXPECT_TRUE(trace_is(trace_writes(), {wr(PIT_CH2, 0x54), wr(PIT_CH2, 0x02)}));  // 596
    EXPECT_EQ(sim_speaker_hz(), PIT_INPUT_HZ / 596);
    // The first tone had two ticks left when the second began, so sound after four more ticks
    // shows that the countdown was set to 5 afresh.
    run_ticks(4);
    EXPECT_TRUE(sim_speaker_on());
    run_ticks(1);
    EXPECT_FALSE(sim_speaker_on());
    EXPECT_EQ(tone_on, 0);
}

// Unlike tone_start, tone_stop does not look at tick_installed. It leaves tone_timer as it is,
// since a tick ends a tone only while tone_on is set.
TEST_F(TickToneTest, StopSilencesWithoutTheServiceAndKeepsTheCountdown) {
    port_out(SPEAKER_PORT, static_cast<uint8_t>(port_in(SPEAKER_PORT) | 0x03));
    tone_on = 1;
    tone_timer = 7;
    tone_stop();
    EXPECT_FALSE(sim_speaker_on());
    EXPECT_EQ(tone_on, 0);
    EXPECT_EQ(tone_timer, 7);
}

TEST_F(TickToneTest, StoppedToneIsNotEndedAgainByTheTick) {
    start(13107);
    tone_start(1000, 2);
    tone_stop();
    sim_trace_clear();
    run_ticks(3);
    // tone_timer still runs from 2 to 0 here, but with tone_on clear the tick leaves the speaker
    // port alone. The end of interrupt that each of these ticks sends is left out of the
    // comparison.
    EXPECT_TRUE(trace_without(PIC_CMD).empty());
    EXPECT_FALSE(sim_speaker_on());
}

// Free-running: tones of one tick restarted back to back, so that ticks
// keep ending the old tone while the new one is being started. Whenever the
// service says a tone sounds, the speaker must be on. Each host signal
// grants about one tick.
TEST_F(TickToneTest, RestartRacingTheEndOfATone) {
    start(1193);  // about 1000 ticks a second
    sim_trace_enable(false);
    sim_free_run_start(50, pit_period_ns(1193));
    int silent_while_on = 0;
    uint32_t ticks0 = tick_read_count();
    uint32_t ticks = 0;
    // The limit on passes keeps the loop from running forever if ticks stop arriving; the check
    // for 300 ticks below then fails.
    for (long i = 0; i < 100000000L && ticks < 300; ++i) {
        tone_start(1000, 1);
        // Flag and speaker must be read as a pair: a tick between the two reads could end the tone
        // properly and still be counted as silence.
        irq_disable();
        if (tone_on && !sim_speaker_on()) ++silent_while_on;
        irq_enable();
        ticks = tick_read_count() - ticks0;
    }
    sim_free_run_stop();
    EXPECT_GE(ticks, 300u);
    EXPECT_EQ(silent_while_on, 0);
}

}  // namespace
