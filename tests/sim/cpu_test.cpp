// Deterministic interrupt delivery: nothing happens at the test's own
// level until it advances time or delivers; handlers run with IF clear and
// a handler that sets IF can be interrupted by what the PIC lets through.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/helpers.h"

using namespace simtest;

namespace {

std::string g_log;

void on_timer() {
    g_log += "T";
    port_out(PIC_CMD, PIC_EOI);
}

// Shaped like the driver's service: takes the THR-empty source, re-enables
// interrupts (its IER update does), then acknowledges.
void on_uart() {
    g_log += "U(";
    port_in(COM1 + UART_IIR);
    irq_enable();
    port_in(COM1 + UART_LSR);
    irq_disable();
    port_out(PIC_CMD, PIC_EOI);
    g_log += ")";
}
PLATFORM_INTERRUPT_ENTRY(timer_entry, on_timer);
PLATFORM_INTERRUPT_ENTRY(uart_entry, on_uart);

struct SimDeliveryTest : ::testing::Test {
    void SetUp() override {
        sim_reset();
        g_log.clear();
        sim_add_uart(COM1, SimUartModel::U16450, IRQ4);
        vector_set(VEC_TIMER, entry_address(timer_entry));
        vector_set(VEC_IRQ4, entry_address(uart_entry));
        port_out(PIC_IMR, 0xEE);
        wr(UART_MCR, UART_MCR_OUT2);
    }
};

TEST_F(SimDeliveryTest, NothingIsDeliveredUntilTheTestAsks) {
    wr(UART_IER, UART_IER_THRI);
    sim_advance(200000000);  // several timer periods, nothing delivered
    irq_disable();
    irq_enable();
    EXPECT_EQ(g_log, "");
    EXPECT_EQ(sim_pic_irr() & 0x11, 0x11);
    EXPECT_EQ(sim_deliver(), 2);
    EXPECT_EQ(g_log, "TU()");
}

TEST_F(SimDeliveryTest, ClearInterruptFlagHoldsDeliveryOff) {
    wr(UART_IER, UART_IER_THRI);
    irq_disable();
    EXPECT_EQ(sim_deliver(), 0);
    sim_run(100000000);
    EXPECT_EQ(g_log, "");
    EXPECT_FALSE(sim_interrupt_flag());
    irq_enable();
    EXPECT_EQ(sim_deliver(), 2);
}

// An IRQ 3 handler that sets IF: the pending IRQ 4 (lower) must wait for
// its EOI.
void on_irq3() {
    g_log += "3(";
    port_in(COM2 + UART_IIR);
    irq_enable();
    g_log += "|";
    irq_disable();
    port_out(PIC_CMD, PIC_EOI);
    g_log += ")";
}
PLATFORM_INTERRUPT_ENTRY(irq3_entry, on_irq3);

TEST_F(SimDeliveryTest, HandlerThatSetsIfIsNotInterruptedByALowerPriority) {
    sim_add_uart(COM2, SimUartModel::U16450, IRQ3);
    vector_set(VEC_IRQ3, entry_address(irq3_entry));
    wr(UART_MCR, UART_MCR_OUT2, COM2);
    port_out(PIC_IMR, 0xE7);  // IRQ 3 and 4
    wr(UART_IER, UART_IER_THRI, COM2);
    wr(UART_IER, UART_IER_THRI);
    EXPECT_EQ(sim_deliver(), 2);
    EXPECT_EQ(g_log, "3(|)U()");
}

// The timer request comes while the UART handler runs with IF set again.
struct TimerInsideUart {
    static void body() {
        g_log += "U(";
        port_in(COM1 + UART_IIR);
        sim_advance(55000000);  // time passes inside the handler
        irq_enable();           // the pending IRQ 0 is taken here
        g_log += "|";
        irq_disable();
        port_out(PIC_CMD, PIC_EOI);
        g_log += ")";
    }
};
PLATFORM_INTERRUPT_ENTRY(nesting_entry, TimerInsideUart::body);

TEST_F(SimDeliveryTest, NestedDeliveryHappensAtTheHandlersIrqEnable) {
    vector_set(VEC_IRQ4, entry_address(nesting_entry));
    wr(UART_IER, UART_IER_THRI);
    EXPECT_EQ(sim_deliver(), 2);
    EXPECT_EQ(g_log, "U(T|)");
    EXPECT_EQ(sim_pic_isr(), 0);
}

TEST_F(SimDeliveryTest, SimRunDeliversEachRequestWhenItIsRaised) {
    port_out(PIC_IMR, 0xFE);
    port_out(PIT_CTRL, PIT_CH0_LOHI_MODE3);
    port_out(PIT_CH0, 0x00);
    port_out(PIT_CH0, 0x10);       // 4096: about 291 Hz
    sim_run(100000000, 50000000);  // steps far longer than a period
    EXPECT_EQ(g_log.size(), 29u);  // still one delivery per period
}

TEST_F(SimDeliveryTest, RunUntilStopsWhenThePredicateHolds) {
    int polls = 0;
    bool ok = sim_run_until([&] { return ++polls, g_log.size() >= 2; }, 1000000000);
    EXPECT_TRUE(ok);
    EXPECT_EQ(g_log, "TT");
    EXPECT_LT(sim_now_ns(), 111000000u);
    EXPECT_FALSE(sim_run_until([] { return false; }, 1000000));
}

// Re-raises its own request every time: a PC would never get out of it.
void storm() {
    port_in(COM1 + UART_IIR);
    port_out(COM1 + UART_IER, 0);
    port_out(COM1 + UART_IER, UART_IER_THRI);
    port_out(PIC_CMD, PIC_EOI);
}
PLATFORM_INTERRUPT_ENTRY(storm_entry, storm);

TEST_F(SimDeliveryTest, InterruptStormEndsTheCallWithACountInsteadOfHanging) {
    vector_set(VEC_IRQ4, entry_address(storm_entry));
    port_out(PIC_IMR, 0xEF);
    sim_trace_enable(false);
    wr(UART_IER, UART_IER_THRI);
    EXPECT_EQ(sim_deliver(), 65536);
    EXPECT_TRUE(sim_interrupt_flag());
}

}  // namespace
