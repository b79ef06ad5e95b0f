// Free-running mode: the host timer signal preempts the foreground between
// instructions while IF is set, and irq_disable() holds delivery off.
#include <gtest/gtest.h>

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace {

constexpr uint16_t COM1 = 0x3F8;
constexpr uint64_t SPIN_LIMIT = 4000000000ull;

volatile uint32_t g_ticks;
void count_tick() {
    g_ticks = g_ticks + 1;
    port_out(PIC_CMD, PIC_EOI);
}
PLATFORM_INTERRUPT_ENTRY(tick_entry, count_tick);

// Programs channel 0 for about 1 kHz so that interrupts come often.
void fast_timer() {
    port_out(PIT_CTRL, PIT_CH0_LOHI_MODE3);
    port_out(PIT_CH0, 1193 & 0xFF);
    port_out(PIT_CH0, 1193 >> 8);
}

struct FreeRunTest : ::testing::Test {
    void SetUp() override {
        sim_reset();
        g_ticks = 0;
        vector_set(VEC_TIMER, entry_address(tick_entry));
        fast_timer();
        sim_trace_enable(false);
    }
    void TearDown() override { sim_free_run_stop(); }
};

TEST_F(FreeRunTest, HandlerPreemptsAForegroundLoopThatNeverCallsTheSim) {
    sim_free_run_start(20, 200000);
    uint64_t spins = 0;
    while (g_ticks < 20 && spins < SPIN_LIMIT) ++spins;  // no platform call inside
    sim_free_run_stop();
    EXPECT_GE(g_ticks, 20u);
    EXPECT_GT(sim_now_ns(), 0u);
}

TEST_F(FreeRunTest, IrqDisableHoldsDeliveryOffUntilIrqEnable) {
    sim_free_run_start(20, 200000);
    irq_disable();
    uint32_t before = g_ticks;
    uint64_t start = sim_now_ns();
    uint64_t spins = 0;
    // Time goes on while IF is clear (requests latch at the PIC) ...
    while (sim_now_ns() - start < 5000000 && spins < SPIN_LIMIT) ++spins;
    EXPECT_EQ(g_ticks, before);
    EXPECT_NE(sim_pic_irr() & 0x01, 0);
    // ... and the STI delivers what is pending at once, in the foreground.
    irq_enable();
    EXPECT_EQ(g_ticks, before + 1);
    sim_free_run_stop();
}

TEST_F(FreeRunTest, ResetAfterStopGivesAFreshDeterministicMachine) {
    sim_free_run_start(20, 200000);
    uint64_t spins = 0;
    while (g_ticks < 3 && spins < SPIN_LIMIT) ++spins;
    sim_free_run_stop();
    sim_reset();
    EXPECT_EQ(sim_now_ns(), 0u);
    EXPECT_TRUE(far_equal(vector_get(VEC_TIMER), sim_default_vector(VEC_TIMER)));
    uint32_t ticks = g_ticks;
    volatile uint64_t sink = 0;
    for (uint64_t i = 0; i < 10000000; ++i) sink = i;
    (void)sink;
    EXPECT_EQ(g_ticks, ticks);  // nothing runs without sim_run now
    EXPECT_EQ(sim_now_ns(), 0u);
}

}  // namespace
