// Free-running mode: the host timer signal preempts the foreground between
// instructions while IF is set, and irq_disable() holds delivery off.
#include <gtest/gtest.h>

#include <chrono>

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

struct SimFreeRunTest : ::testing::Test {
    void SetUp() override {
        sim_reset();
        g_ticks = 0;
        vector_set(VEC_TIMER, entry_address(tick_entry));
        fast_timer();
        sim_trace_enable(false);
    }
    void TearDown() override { sim_free_run_stop(); }
};

TEST_F(SimFreeRunTest, HandlerPreemptsAForegroundLoopThatNeverCallsTheSim) {
    sim_free_run_start(20, 200000);
    uint64_t spins = 0;
    while (g_ticks < 20 && spins < SPIN_LIMIT) ++spins;  // no platform call inside
    sim_free_run_stop();
    EXPECT_GE(g_ticks, 20u);
    EXPECT_GT(sim_now_ns(), 0u);
}

TEST_F(SimFreeRunTest, IrqDisableHoldsDeliveryOffUntilIrqEnable) {
    sim_free_run_start(20, 200000);
    irq_disable();
    uint32_t before = g_ticks;
    uint64_t start = sim_now_ns();
    uint64_t spins = 0;
    // A polling loop with IF clear: its port accesses take bus time, the
    // timer's requests latch at the PIC ...
    while (sim_now_ns() - start < 5000000 && spins < SPIN_LIMIT) {
        port_in(PIC_IMR);
        ++spins;
    }
    EXPECT_EQ(g_ticks, before);
    EXPECT_NE(sim_pic_irr() & 0x01, 0);
    // ... and the STI delivers what is pending at once, in the foreground.
    irq_enable();
    EXPECT_GE(g_ticks, before + 1);
    sim_free_run_stop();
}

TEST_F(SimFreeRunTest, TimeGrantedWhileIfIsClearIsSpentAfterTheSti) {
    sim_free_run_start(20, 200000);
    irq_disable();
    uint64_t start = sim_now_ns();
    auto wall = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - wall < std::chrono::milliseconds(5)) {
    }
    EXPECT_EQ(sim_now_ns(), start);  // no I/O, no time: a cli section is short on a PC
    uint32_t before = g_ticks;
    irq_enable();                    // the grants of those 5 ms, with deliveries
    EXPECT_GT(sim_now_ns(), start + 5000000);
    EXPECT_GT(g_ticks, before + 4);
    sim_free_run_stop();
}

TEST_F(SimFreeRunTest, ResetAfterStopGivesAFreshDeterministicMachine) {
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

// A UART handler that sets IF part way: the timer may come in there, and
// only there. It polls the UART meanwhile, which takes bus time.
constexpr uint32_t UART_ROUNDS = 50;
volatile uint32_t g_uart_calls, g_nested_ticks, g_ticks_with_if_clear;
volatile bool g_in_uart, g_in_window;

void count_tick_in_window() {
    g_ticks = g_ticks + 1;
    if (g_in_window) g_nested_ticks = g_nested_ticks + 1;
    if (g_in_uart && !g_in_window) g_ticks_with_if_clear = g_ticks_with_if_clear + 1;
    port_out(PIC_CMD, PIC_EOI);
}
PLATFORM_INTERRUPT_ENTRY(window_tick_entry, count_tick_in_window);

void poll_uart(int n) {
    for (int i = 0; i < n; ++i) port_in(COM1 + UART_LSR);
}

void uart_with_window() {
    g_in_uart = true;
    g_uart_calls = g_uart_calls + 1;
    port_in(COM1 + UART_IIR);  // takes the THR-empty source
    poll_uart(500);
    g_in_window = true;
    irq_enable();
    poll_uart(500);
    irq_disable();
    g_in_window = false;
    poll_uart(500);
    if (g_uart_calls < UART_ROUNDS) {  // a fresh THR-empty edge for the next round
        port_out(COM1 + UART_IER, 0);
        port_out(COM1 + UART_IER, UART_IER_THRI);
    }
    g_in_uart = false;
    port_out(PIC_CMD, PIC_EOI);
}
PLATFORM_INTERRUPT_ENTRY(window_uart_entry, uart_with_window);

TEST_F(SimFreeRunTest, HigherPriorityNestsOnlyWhereALowerHandlerSetsIf) {
    sim_add_uart(COM1, SimUartModel::U16450, 4);
    vector_set(VEC_TIMER, entry_address(window_tick_entry));
    vector_set(0x0C, entry_address(window_uart_entry));
    g_uart_calls = 0;
    g_nested_ticks = 0;
    g_ticks_with_if_clear = 0;
    port_out(COM1 + UART_MCR, UART_MCR_OUT2);
    port_out(PIC_IMR, 0xEE);
    sim_free_run_start(20, 200000);
    port_out(COM1 + UART_IER, UART_IER_THRI);
    uint64_t spins = 0;
    while (g_uart_calls < UART_ROUNDS && spins < SPIN_LIMIT) ++spins;
    sim_free_run_stop();
    EXPECT_EQ(g_uart_calls, UART_ROUNDS);
    // 50 rounds of 1500 one-microsecond accesses: 75 ms, 75 timer periods,
    // a third of them inside the windows.
    EXPECT_GE(g_nested_ticks, 10u);
    EXPECT_EQ(g_ticks_with_if_clear, 0u);
}

TEST_F(SimFreeRunTest, TraceStaysWithinItsReservationWhileSignalsRun) {
    sim_trace_enable(true);
    sim_trace_clear();
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    sim_free_run_start(20, 200000);
    const SimIo* storage = sim_trace().data();
    const size_t accesses = 1200000;
    for (size_t i = 0; i < accesses; ++i) port_in(COM1 + UART_LSR);
    sim_free_run_stop();
    size_t kept = sim_trace().size();
    EXPECT_GE(kept, 1000000u);
    EXPECT_LT(kept, accesses);
    EXPECT_EQ(sim_trace().data(), storage);  // never reallocated under a signal
    EXPECT_EQ(kept + sim_trace_dropped(), accesses + g_ticks);  // with the tick handler's EOIs
}

}  // namespace
