/*
 * Checks a model of a device that drains a limited buffer at a fixed rate and asks the sender to
 * hold and resume. Each pace_step call gets the time passed and the bytes arrived since the last
 * call, and the device carries its level and totals from step to step.
 */
#include <gtest/gtest.h>

#include "tools/receiver/pace.h"

using namespace receiver;

namespace {

// One call and the state expected after it. The level is fractional because time can drain part of
// a byte; pauses and overflow are running totals.
struct Step {
    double seconds;
    uint64_t arrived;
    LineChange change;
    double level;
    uint64_t pauses;
    uint64_t overflow;
};

void run_steps(PacedDevice& d, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& st = steps[i];
        EXPECT_EQ(pace_step(d, st.seconds, st.arrived), st.change) << "step " << i;
        EXPECT_DOUBLE_EQ(d.level, st.level) << "step " << i;
        EXPECT_EQ(d.pauses, st.pauses) << "step " << i;
        EXPECT_EQ(d.overflow, st.overflow) << "step " << i;
    }
}

}  // namespace

// For 256 bytes the marks are an eighth and a sixteenth. A buffer of one byte still holds at 1,
// not 0, which keeps the resume mark below it.
TEST(PacedDevice, MarksLeaveMostOfTheBufferForWhatComesAfterTheHold) {
    PacedDevice d = make_paced_device(1000, 256, HoldMethod::Xon);
    EXPECT_EQ(d.hold_at, 32u);
    EXPECT_EQ(d.resume_at, 16u);
    PacedDevice tiny = make_paced_device(1000, 1, HoldMethod::Xon);
    EXPECT_EQ(tiny.hold_at, 1u);
    EXPECT_EQ(tiny.resume_at, 0u);
}

// Time drains the buffer before the new bytes are added: 32 less 10 plus 50 is 72. At 22 the hold
// stays, and it ends only at the low mark of 16.
TEST(PacedDevice, HoldsAtTheMarkAndReleasesOnceDrained) {
    PacedDevice d = make_paced_device(1000, 256, HoldMethod::Cts);
    run_steps(d, {
                     {0.0, 31, LineChange::Keep, 31, 0, 0},
                     {0.0, 1, LineChange::Hold, 32, 1, 0},
                     {0.010, 50, LineChange::Keep, 72, 1, 0},  // still coming after the hold
                     {0.050, 0, LineChange::Keep, 22, 1, 0},
                     {0.006, 0, LineChange::Release, 16, 1, 0},
                     {0.016, 0, LineChange::Keep, 0, 1, 0},  // an empty buffer saves no time up
                     {1.0, 40, LineChange::Hold, 40, 2, 0},
                 });
}

// Of 300 bytes 256 fit and 44 are lost. Two half-byte drains together free one slot, so the last
// byte is kept.
TEST(PacedDevice, CountsOnlyTheBytesThatFindTheBufferFull) {
    PacedDevice d = make_paced_device(1000, 256, HoldMethod::Xon);
    run_steps(d, {
                     {0.0, 300, LineChange::Hold, 256, 1, 44},
                     {0.0005, 1, LineChange::Keep, 255.5, 1, 45},  // half a byte taken frees no slot
                     {0.0005, 1, LineChange::Keep, 256, 1, 45},
                 });
}

// The second step drains 100 bytes, so 100 of the 200 arriving fit and the loss grows from 744 to
// 844.
TEST(PacedDevice, WithoutAHoldItOnlyOverflows) {
    PacedDevice d = make_paced_device(1000, 256, HoldMethod::None);
    run_steps(d, {
                     {0.0, 1000, LineChange::Keep, 256, 0, 744},
                     {0.1, 200, LineChange::Keep, 256, 0, 844},
                 });
    EXPECT_FALSE(d.holding);
}

// From 48 down to the mark of 16 is 32 bytes, 0.032 s at 1000 bytes per second. A device that is
// not holding has nothing to wait for.
TEST(PacedDevice, TimeToReleaseIsTheDrainToTheLowMark) {
    PacedDevice d = make_paced_device(1000, 256, HoldMethod::Xon);
    EXPECT_EQ(seconds_to_release(d), 0.0);
    pace_step(d, 0, 48);
    EXPECT_DOUBLE_EQ(seconds_to_release(d), 0.032);
}
