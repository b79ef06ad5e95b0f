// com_send_break: LCR bit 6 set for the given ticks and cleared again, with
// the idle hook called while it lasts.
#include "open_fixture.h"

namespace open_test {
namespace {

using BreakTest = OpenFixture;

// Tests set this to true before a break; the hook only ever clears it, so one idle call without
// the break condition is enough to fail the check.
bool break_in_every_idle_call;
void watch_break_and_advance() {
    ++idle_calls;
    if (!sim_uart_break(COM1)) break_in_every_idle_call = false;
    sim_run(1000000);  // 1 ms: lets the tick service count
}

// At 7E1 the LCR is 1A, and bit 6 makes it 5A. A negative count must behave like zero, and the
// exact trace allows one read and two writes with no other port access.
TEST_F(BreakTest, BreakOfZeroTicksSetsAndClearsBitSixAroundOneIdleCall) {
    sim_add_uart(COM1, SimUartModel::U16450, 4);
    ASSERT_EQ(com_open(0, 9600, 'E', 7, 1, 4096, 4096, &a), COM_OPEN_OK);
    for (int16_t ticks : {int16_t(0), int16_t(-4)}) {
        for (bool hook : {true, false}) {
            SCOPED_TRACE(testing::Message() << ticks << (hook ? " with hook" : " without hook"));
            idle_calls = 0;
            break_in_every_idle_call = true;
            tick_set_idle_hook(hook ? watch_break_and_advance : nullptr);
            sim_trace_clear();
            com_send_break(ticks, &a);
            EXPECT_TRUE(trace_is({rd(0x3FB, 0x1A), wr(0x3FB, 0x5A), wr(0x3FB, 0x1A)}));
            EXPECT_EQ(idle_calls, hook ? 1 : 0);
            EXPECT_TRUE(break_in_every_idle_call);
            EXPECT_FALSE(sim_uart_break(COM1));
        }
    }
    com_close(&a);
}

TEST_F(BreakTest, BreakLastsTheGivenTicks) {
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    ASSERT_EQ(open_8n1(0, a), COM_OPEN_OK);
    // A divisor of 13107 gives a tick of about 11 ms, so three ticks last about 33 ms.
    tick_start(13107);
    tick_set_idle_hook(watch_break_and_advance);
    break_in_every_idle_call = true;
    uint32_t ticks_before = tick_read_count();
    uint64_t start = sim_now_ns();
    sim_trace_clear();
    com_send_break(3, &a);
    uint64_t held = sim_now_ns() - start;
    EXPECT_EQ(tick_read_count() - ticks_before, 3u);
    const uint64_t tick_ns = 1000000000ull * 13107 / PIT_INPUT_HZ;
    // The break can start just before a tick, so the first of the three may be nearly empty; the
    // upper bound adds one 1 ms step of the hook.
    EXPECT_GE(held, 2 * tick_ns);
    EXPECT_LE(held, 3 * tick_ns + 1000000);
    EXPECT_GT(idle_calls, 20);
    EXPECT_TRUE(break_in_every_idle_call);
    EXPECT_FALSE(sim_uart_break(COM1));
    EXPECT_EQ(writes_to(COM1 + UART_LCR), (std::vector<uint8_t>{0x43, 0x03}));
    // The hook is global, so it is removed here; the test above ends with none set because its
    // last pass installs nullptr.
    tick_set_idle_hook(nullptr);
    tick_stop();
    com_close(&a);
}

}  // namespace
}  // namespace open_test
