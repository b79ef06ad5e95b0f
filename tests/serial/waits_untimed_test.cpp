// Waits on a port while the tick service is not running: nothing counts the
// timer down, so each wait makes one pass and returns instead of spinning on.
#include "tests/serial/flow_fixture.h"

namespace flow_test {
namespace {

class UntimedWaits : public FlowFixture {
protected:
    void SetUp() override {
        FlowFixture::SetUp();
        open();
        tick_stop();
        idle_calls = 0;
    }
};

TEST_F(UntimedWaits, WaitForArrivalsMakesOnePass) {
    EXPECT_EQ(com_wait_rx(500, 1, &port), 0);
    EXPECT_EQ(idle_calls, 1u);
}

TEST_F(UntimedWaits, QuietWaitMakesOnePass) {
    EXPECT_EQ(com_wait_quiet(500, &port), 0u);
    EXPECT_EQ(idle_calls, 1u);
}

TEST_F(UntimedWaits, CommandStillSendsAndReturns) {
    EXPECT_EQ(com_command("AT", -1, 500, &port), nullptr);
    EXPECT_LE(idle_calls, 3u);
}

}  // namespace
}  // namespace flow_test
