// The 8259 as the CPU and the handlers see it: edge-triggered requests,
// the mask, fixed priorities, in-service blocking and the EOI.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/helpers.h"

using namespace simtest;

namespace {

std::string g_log;
bool g_eoi = true;

void on_irq3() {
    g_log += "3";
    if (g_eoi) port_out(PIC_CMD, PIC_EOI);
}
void on_irq4() {
    g_log += "4";
    if (g_eoi) port_out(PIC_CMD, PIC_EOI);
}
void on_timer() {
    g_log += "0";
    if (g_eoi) port_out(PIC_CMD, PIC_EOI);
}
PLATFORM_INTERRUPT_ENTRY(irq3_entry, on_irq3);
PLATFORM_INTERRUPT_ENTRY(irq4_entry, on_irq4);
PLATFORM_INTERRUPT_ENTRY(timer_entry, on_timer);

// A UART whose IRQ line a test raises and drops through IER bit 1.
struct SimPicTest : ::testing::Test {
    void SetUp() override {
        sim_reset();
        g_log.clear();
        g_eoi = true;
        sim_add_uart(COM1, SimUartModel::U16450, IRQ4);
        sim_add_uart(COM2, SimUartModel::U16450, IRQ3);
        wr(UART_MCR, UART_MCR_OUT2, COM1);
        wr(UART_MCR, UART_MCR_OUT2, COM2);
        vector_set(VEC_IRQ4, entry_address(irq4_entry));
        vector_set(VEC_IRQ3, entry_address(irq3_entry));
        vector_set(VEC_TIMER, entry_address(timer_entry));
        port_out(PIC_IMR, 0xE6);  // IRQ 0, 3, 4 unmasked
    }
    static void raise(uint16_t base) { wr(UART_IER, UART_IER_THRI, base); }
    static void drop(uint16_t base) { wr(UART_IER, 0, base); }
    static void timer_request() { sim_advance(55000000); }  // one 18.2 Hz period
};

TEST_F(SimPicTest, ImrIsPort21hAndMaskedRequestsStayLatched) {
    EXPECT_EQ(port_in(PIC_IMR), 0xE6);
    port_out(PIC_IMR, 0xFF);
    EXPECT_EQ(sim_pic_imr(), 0xFF);
    raise(COM1);
    EXPECT_EQ(sim_deliver(), 0);
    EXPECT_TRUE(irr_has(IRQ4));
    port_out(PIC_IMR, 0xEF);
    EXPECT_EQ(sim_deliver(), 1);
    EXPECT_EQ(g_log, "4");
}

TEST_F(SimPicTest, RequestHeldHighAcrossTheEoiIsNotSeenAgainUntilItRisesAgain) {
    raise(COM1);
    EXPECT_EQ(sim_deliver(), 1);  // the handler leaves THR empty pending and EOIs
    EXPECT_EQ(sim_deliver(), 0);
    sim_run(10000000);
    EXPECT_EQ(g_log, "4");
    drop(COM1);
    raise(COM1);  // the re-arm: the line falls and rises
    EXPECT_EQ(sim_deliver(), 1);
    EXPECT_EQ(g_log, "44");
}

TEST_F(SimPicTest, LatchSurvivesTheLineFallingBeforeTheCpuTakesIt) {
    irq_disable();
    raise(COM1);
    drop(COM1);
    irq_enable();
    EXPECT_EQ(sim_deliver(), 1);
    EXPECT_EQ(g_log, "4");
}

TEST_F(SimPicTest, LowerIrqNumberIsServedFirst) {
    timer_request();
    raise(COM1);
    raise(COM2);
    EXPECT_EQ(sim_pic_irr() & 0x19, 0x19);
    EXPECT_EQ(sim_deliver(), 3);
    EXPECT_EQ(g_log, "034");
    EXPECT_EQ(sim_eoi_count(), 3u);
    EXPECT_EQ(sim_pic_isr(), 0);
}

TEST_F(SimPicTest, InServiceBitBlocksEqualAndLowerPrioritiesUntilTheEoi) {
    g_eoi = false;
    raise(COM2);
    EXPECT_EQ(sim_deliver(), 1);
    EXPECT_EQ(sim_pic_isr(), 1 << IRQ3);
    raise(COM1);  // lower priority: held
    EXPECT_EQ(sim_deliver(), 0);
    drop(COM2);
    raise(COM2);  // equal priority: held
    EXPECT_EQ(sim_deliver(), 0);
    timer_request();  // higher priority: goes through
    EXPECT_EQ(sim_deliver(), 1);
    EXPECT_EQ(g_log, "30");
    EXPECT_EQ(sim_pic_isr(), (1 << 0) | (1 << IRQ3));
    port_out(PIC_CMD, PIC_EOI);  // non-specific: the highest in service, IRQ 0
    EXPECT_EQ(sim_pic_isr(), 1 << IRQ3);
    EXPECT_EQ(sim_deliver(), 0);
    g_eoi = true;
    port_out(PIC_CMD, PIC_EOI);
    EXPECT_EQ(sim_pic_isr(), 0);
    EXPECT_EQ(sim_deliver(), 2);
    EXPECT_EQ(g_log, "3034");
}

TEST_F(SimPicTest, SpecificEoiClearsItsOwnLevel) {
    g_eoi = false;
    raise(COM2);
    sim_deliver();
    timer_request();
    sim_deliver();
    port_out(PIC_CMD, 0x60 + IRQ3);
    EXPECT_EQ(sim_pic_isr(), 0x01);
    EXPECT_EQ(sim_eoi_count(), 1u);
}

TEST_F(SimPicTest, Ocw3SelectsIrrOrIsrForReadsOfPort20h) {
    g_eoi = false;
    raise(COM2);
    sim_deliver();
    raise(COM1);
    EXPECT_EQ(port_in(PIC_CMD), 1 << IRQ4);  // IRR by default
    port_out(PIC_CMD, 0x0B);
    EXPECT_EQ(port_in(PIC_CMD), 1 << IRQ3);  // ISR
    port_out(PIC_CMD, 0x0A);
    EXPECT_EQ(port_in(PIC_CMD), 1 << IRQ4);
}

}  // namespace
