// tick_wait and the idle hook: how long a wait lasts, how often the hook is
// called, and the waits that end at once.
#include "tests/tick/tick_fixture.h"

using namespace tick_test;

namespace {

// The hook is the only place where simulated time passes during a wait.
int hook_calls;
uint64_t hook_step_ns;
int hook_limit;  // a wait that should have ended long ago is broken off here
void advancing_hook() {
    ++hook_calls;
    if (hook_step_ns) sim_run(hook_step_ns);
    if (hook_calls >= hook_limit) tick_wait_timer = 0;
}

class TickWaitTest : public TickTest {
protected:
    void SetUp() override {
        TickTest::SetUp();
        hook_calls = 0;
        hook_step_ns = 0;
        hook_limit = 1000000;
    }
};

class TickExpiredWaitTest : public TickWaitTest, public ::testing::WithParamInterface<int16_t> {};

TEST_P(TickExpiredWaitTest, CallsTheHookOnceAndReturns) {
    start(13107);
    tick_set_idle_hook(advancing_hook);
    uint32_t ticks0 = tick_read_count();
    tick_wait(GetParam());
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(tick_read_count(), ticks0);
    EXPECT_EQ(tick_wait_timer, static_cast<uint16_t>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Counts, TickExpiredWaitTest,
                         ::testing::Values(int16_t{0}, int16_t{-1}, int16_t{-5}, int16_t{-32768}));

TEST_F(TickWaitTest, ExpiredWaitWithoutHookReturns) {
    start(13107);
    for (int16_t n : {0, -1, -32768}) {
        tick_wait(n);
        EXPECT_EQ(tick_wait_timer, static_cast<uint16_t>(n));
    }
}

TEST_F(TickWaitTest, PositiveWaitLastsUntilTheCountdownRunsOut) {
    start(13107);
    tick_set_idle_hook(advancing_hook);
    hook_step_ns = pit_period_ns(13107) / 10;
    for (int16_t n : {1, 2, 10}) {
        hook_calls = 0;
        uint32_t ticks0 = tick_read_count();
        tick_wait(n);
        EXPECT_EQ(tick_read_count() - ticks0, static_cast<uint32_t>(n)) << "wait " << n;
        EXPECT_EQ(tick_wait_timer, 0) << "wait " << n;
        // Between n - 1 and n tick periods of hook steps.
        EXPECT_GE(hook_calls, (n - 1) * 10) << "wait " << n;
        EXPECT_LE(hook_calls, n * 10 + 2) << "wait " << n;
    }
}

TEST_F(TickWaitTest, PositiveWaitWithoutServiceReturnsAfterOnePass) {
    tick_set_idle_hook(advancing_hook);
    hook_limit = 100;
    tick_wait(5);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(tick_count, 0u);
}

TEST_F(TickWaitTest, WaitEndsWhenTheServiceStopsDuringIt) {
    start(13107);
    static int stop_after;
    stop_after = 3;
    hook_limit = 100;
    tick_set_idle_hook([] {
        ++hook_calls;
        if (hook_calls == stop_after) tick_stop();
        if (hook_calls >= hook_limit) tick_wait_timer = 0;
    });
    tick_wait(50);
    EXPECT_EQ(hook_calls, 3);
    EXPECT_EQ(tick_installed, 0);
}

TEST_F(TickWaitTest, HookIsReplacedAndRemoved) {
    start(13107);
    tick_set_idle_hook(advancing_hook);
    EXPECT_EQ(idle_hook, &advancing_hook);
    static int other_calls;
    other_calls = 0;
    tick_set_idle_hook([] { ++other_calls; });
    tick_wait(0);
    EXPECT_EQ(other_calls, 1);
    EXPECT_EQ(hook_calls, 0);
    tick_set_idle_hook(nullptr);
    EXPECT_EQ(idle_hook, nullptr);
    tick_wait(0);
    EXPECT_EQ(other_calls, 1);
}

// Free-running: the countdown runs in the interrupt while the wait polls.
TEST_F(TickWaitTest, FreeRunningWaitLastsItsTicks) {
    start(13107);
    sim_trace_enable(false);
    sim_free_run_start(50, 2000000);
    uint32_t ticks0 = tick_read_count();
    tick_wait(5);
    uint32_t elapsed = tick_read_count() - ticks0;
    sim_free_run_stop();
    EXPECT_GE(elapsed, 5u);
    EXPECT_LE(elapsed, 7u);
}

}  // namespace
