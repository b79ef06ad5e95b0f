// What every fast tick does: count, lower the countdowns, chain to the BIOS
// handler on every ratio-th tick and end the interrupt itself on the others.
#include "tests/tick/tick_fixture.h"

using namespace tick_test;

namespace {

using TickIsrTest = TickTest;

TEST_F(TickIsrTest, ChainsEveryFifthTickAndEndsTheOthersItself) {
    start(13107);
    uint32_t bios0 = sim_bios_ticks();
    uint32_t eoi0 = sim_eoi_count();
    uint32_t calls0 = sim_vector_calls(VEC_TIMER);

    for (uint32_t k = 1; k <= 20; ++k) {
        sim_trace_clear();
        run_ticks(1);
        ASSERT_EQ(tick_count, k);
        bool chained = k % 5 == 0;
        EXPECT_EQ(sim_bios_ticks() - bios0, k / 5) << "tick " << k;
        EXPECT_EQ(sim_vector_calls(VEC_TIMER) - calls0, k / 5) << "tick " << k;
        // Exactly one end of interrupt per tick, whoever sends it.
        EXPECT_EQ(sim_eoi_count() - eoi0, k) << "tick " << k;
        EXPECT_EQ(tick_chain_count, chained ? 0u : k % 5) << "tick " << k;
        // Ours on four ticks of five, the BIOS handler's on the fifth.
        EXPECT_TRUE(trace_is(trace_writes(), {wr(PIC_CMD, PIC_EOI)})) << "tick " << k;
        EXPECT_EQ(sim_pic_isr() & 0x01, 0) << "IRQ 0 left in service after tick " << k;
    }
}

TEST_F(TickIsrTest, BiosClockKeepsItsRateAtDivisor13107) {
    start(13107);
    uint32_t bios0 = sim_bios_ticks();
    run_ticks(1820);
    EXPECT_EQ(sim_bios_ticks() - bios0, 364u);
}

TEST_F(TickIsrTest, RatioOnePassesEveryTickOn) {
    start(13107);
    tick_set_divisor(0);
    divisor_ = 0;
    uint32_t bios0 = sim_bios_ticks();
    uint32_t eoi0 = sim_eoi_count();
    sim_trace_clear();
    run_ticks(4);
    EXPECT_EQ(sim_bios_ticks() - bios0, 4u);
    EXPECT_EQ(sim_eoi_count() - eoi0, 4u);
    EXPECT_EQ(tick_chain_count, 0u);
}

// A chain count already past a new, smaller ratio chains on the next tick.
TEST_F(TickIsrTest, ShorterRatioChainsOnTheNextTick) {
    start(13107);
    run_ticks(4);
    ASSERT_EQ(tick_chain_count, 4u);
    tick_set_divisor(21845);  // ratio 3
    divisor_ = 21845;
    uint32_t bios0 = sim_bios_ticks();
    run_ticks(1);
    EXPECT_EQ(sim_bios_ticks() - bios0, 1u);
    EXPECT_EQ(tick_chain_count, 0u);
    run_ticks(3);
    EXPECT_EQ(sim_bios_ticks() - bios0, 2u);
}

TEST_F(TickIsrTest, TickCountCarriesIntoTheHighHalfAndWraps) {
    start(13107);
    tick_count = 0x0000FFFFu;
    run_ticks(1);
    EXPECT_EQ(tick_read_count(), 0x00010000u);
    tick_count = 0xFFFFFFFFu;
    run_ticks(1);
    EXPECT_EQ(tick_read_count(), 0u);
}

TEST_F(TickIsrTest, CountdownsFallToZeroAndStay) {
    start(13107);
    const uint16_t initial[TICK_TIMER_COUNT] = {0, 1, 2, 3, 7};
    for (int i = 0; i < TICK_TIMER_COUNT; ++i) tick_timers[i] = initial[i];
    tick_wait_timer = 5;
    tone_timer = 4;

    for (uint16_t k = 1; k <= 9; ++k) {
        run_ticks(1);
        for (int i = 0; i < TICK_TIMER_COUNT; ++i)
            EXPECT_EQ(tick_timers[i], initial[i] > k ? initial[i] - k : 0)
                << "timer " << i << " tick " << k;
        EXPECT_EQ(tick_wait_timer, 5 > k ? 5 - k : 0) << "tick " << k;
        EXPECT_EQ(tone_timer, 4 > k ? 4 - k : 0) << "tick " << k;
    }
}

// The countdowns count unsigned: FFFFh takes 65535 ticks, although a wait
// on that value (-1) is already over.
TEST_F(TickIsrTest, CountdownStoredAsFFFFLastsFor65535Ticks) {
    start(100);
    int hook_calls = 0;
    static int* calls;
    calls = &hook_calls;
    tick_set_idle_hook([] { ++*calls; });
    tick_wait(-1);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(tick_wait_timer, 0xFFFF);
    tick_timers[2] = 0xFFFF;

    run_ticks(65534);
    EXPECT_EQ(tick_wait_timer, 1);
    EXPECT_EQ(tick_timers[2], 1);
    run_ticks(1);
    EXPECT_EQ(tick_wait_timer, 0);
    EXPECT_EQ(tick_timers[2], 0);
    run_ticks(1);
    EXPECT_EQ(tick_wait_timer, 0);
    EXPECT_EQ(tick_timers[2], 0);
}

TEST_F(TickIsrTest, NothingCountsOnceStopped) {
    start(13107);
    run_ticks(3);
    tick_stop();
    tick_timers[0] = 10;
    uint32_t bios0 = sim_bios_ticks();
    sim_run(pit_period_ns(0) * 3);
    EXPECT_EQ(tick_count, 3u);
    EXPECT_EQ(tick_timers[0], 10);
    EXPECT_GE(sim_bios_ticks() - bios0, 2u);  // the BIOS handler has its ticks back
}

// Free-running: interrupts land anywhere in the foreground, so the reads
// must never see the halves of two different counts. Each host signal
// grants about one tick, so the carry is passed within a few dozen signals.
TEST_F(TickIsrTest, ForegroundReadsOfTickCountAreConsistent) {
    start(13107);
    sim_trace_enable(false);
    tick_count = 0x0000FFF0u;
    sim_free_run_start(50, pit_period_ns(13107));
    uint32_t last = tick_read_count();
    bool crossed = false;
    for (long i = 0; i < 2000000000L && !crossed; ++i) {
        uint32_t now = tick_read_count();
        ASSERT_GE(now, last);
        ASSERT_LT(now - last, 0x100u) << "torn read";
        last = now;
        crossed = now > 0x00010008u;
    }
    sim_free_run_stop();
    EXPECT_TRUE(crossed) << "the free-running clock never passed the carry";
}

TEST_F(TickIsrTest, ReadCountEnablesInterruptsAtTheEnd) {
    start(13107);
    irq_disable();
    (void)tick_read_count();
    EXPECT_TRUE(sim_interrupt_flag());
}

}  // namespace
