// The I/O trace and scripted reads.
#include <gtest/gtest.h>

#include "tests/sim/helpers.h"

using namespace simtest;

namespace {

struct SimTraceTest : ::testing::Test {
    void SetUp() override {
        sim_reset();
        sim_add_uart(COM1, SimUartModel::U16550A, IRQ4);
    }
};

// Leaves iflag out of the comparison, so an expected entry needs just port, value and direction;
// the flag has its own test below.
bool same(const SimIo& a, const SimIo& b) {
    return a.port == b.port && a.value == b.value && a.write == b.write;
}

TEST_F(SimTraceTest, RecordsEveryAccessInOrderWithItsValue) {
    // 0x83 sets the divisor latch bit, so the next write, to the base port 0x3F8, reaches the
    // divisor; the trace holds the bare port number either way.
    port_out(COM1 + UART_LCR, 0x83);
    port_out(COM1 + UART_DLL, 0x0C);
    port_in(COM1 + UART_LSR);
    // Two accesses in one statement: the read gives 0xB8 and must come first, then 0xB8 & 0xEF =
    // 0xA8 is written, which unmasks IRQ 4.
    port_out(PIC_IMR, port_in(PIC_IMR) & 0xEF);
    port_in(0x0300);  // nothing there
    const SimIo want[] = {
        {0x3FB, 0x83, true}, {0x3F8, 0x0C, true}, {0x3FD, 0x60, false},
        {0x21, 0xB8, false}, {0x21, 0xA8, true},  {0x300, 0xFF, false},
    };
    // Fatal on a mismatch, because the loop indexes the trace by the expected length.
    ASSERT_EQ(sim_trace().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i)
        EXPECT_TRUE(same(sim_trace()[i], want[i])) << "access " << i;
}

TEST_F(SimTraceTest, EachAccessCarriesTheInterruptFlagItWasMadeWith) {
    port_in(COM1 + UART_IER);
    irq_disable();
    port_out(COM1 + UART_IER, 0x01);
    irq_enable();
    port_in(COM1 + UART_IER);
    // Three port accesses, three entries: changing the interrupt flag adds none of its own.
    ASSERT_EQ(sim_trace().size(), 3u);
    EXPECT_TRUE(sim_trace()[0].iflag);
    EXPECT_FALSE(sim_trace()[1].iflag);
    EXPECT_TRUE(sim_trace()[2].iflag);
}

TEST_F(SimTraceTest, ClearEmptiesAndDisableStopsRecording) {
    port_in(COM1 + UART_IIR);
    sim_trace_clear();
    EXPECT_TRUE(sim_trace().empty());
    sim_trace_enable(false);
    port_in(COM1 + UART_IIR);
    EXPECT_TRUE(sim_trace().empty());
    sim_trace_enable(true);
    port_in(COM1 + UART_IIR);
    // A count of 1 also shows that the read made while recording was off was not kept for later.
    EXPECT_EQ(sim_trace().size(), 1u);
}

TEST_F(SimTraceTest, ScriptedReadsReplaceTheDeviceAndLeaveItUntouched) {
    // A real IIR read that reports this source also clears it, so the source shows whether a
    // scripted read reached the device.
    port_out(COM1 + UART_IER, UART_IER_THRI);  // THR empty pending
    sim_script_reads(COM1 + UART_IIR, {0xFF, 0xC2});
    sim_script_reads(COM1 + UART_IIR, {0x01});  // appended
    EXPECT_EQ(port_in(COM1 + UART_IIR), 0xFF);
    EXPECT_EQ(port_in(COM1 + UART_IIR), 0xC2);
    EXPECT_EQ(port_in(COM1 + UART_IIR), 0x01);
    EXPECT_EQ(port_in(COM1 + UART_LSR), 0x60);  // other ports are the device's
    EXPECT_EQ(port_in(COM1 + UART_IIR), 0x02);  // the device never saw the scripted reads
    EXPECT_EQ(port_in(COM1 + UART_IIR), 0x01);
    // Entry 0 is the IER write, so the scripted reads start at entry 1.
    EXPECT_EQ(sim_trace()[1].value, 0xFF);  // the trace shows what was read
    EXPECT_EQ(sim_trace()[2].value, 0xC2);
}

TEST_F(SimTraceTest, ScriptedReadsAnswerPortsNoDeviceDecodes) {
    // One scripted value serves one read; the next falls back to 0xFF, as on an empty port.
    sim_script_reads(0x2BF, {0x03});
    EXPECT_EQ(port_in(0x2BF), 0x03);
    EXPECT_EQ(port_in(0x2BF), 0xFF);
}

}  // namespace
