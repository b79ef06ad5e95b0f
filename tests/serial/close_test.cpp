// com_close (registers, FIFOs, vector and PIC mask as found, rings freed) in
// dedicated and shared mode, closes in both orders, and a second close.
#include "open_fixture.h"

namespace open_test {
namespace {

using CloseTest = OpenFixture;

TEST_F(CloseTest, CloseWritesRegistersBackThenFifosOffThenTheMask) {
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    // Noted before the open, so the last write of the save area is compared with the value found
    // rather than one the open left.
    uint8_t scr = sim_uart_regs(COM1).scr;
    ASSERT_EQ(open_8n1(0, a, 115200), COM_OPEN_OK);
    // Drops the accesses of the open, so the list below holds the close alone.
    sim_trace_clear();
    com_close(&a);
    // The order matters because 3F8h and 3F9h change meaning with DLAB. LCR 83h is the found 03h
    // with bit 7 set, so the next two writes are the divisor's low and high bytes, 000Ch = 12 or
    // 9600 Bd, and not data and IER. The second 03h clears DLAB again.
    EXPECT_TRUE(trace_is({
        // the save area: IER, LCR, MCR, divisor under DLAB, LCR, SCR
        wr(0x3F9, 0x00),
        wr(0x3FB, 0x03),
        wr(0x3FC, 0x00),
        wr(0x3FB, 0x83),
        wr(0x3F8, 0x0C),
        wr(0x3F9, 0x00),
        wr(0x3FB, 0x03),
        wr(0x3FF, scr),
        // trigger back to 1 byte, then FIFOs off
        rd(0x3FA, 0xC1),
        wr(0x3FA, 0x01),
        rd(0x3FA, 0xC1),
        wr(0x3FA, 0xC0),
        // the mask read at installation
        wr(0x21, BIOS_IMR),
    }));
    // IRQ 4 arrives through vector 0Ch (8 + 4), and the close must have put back the handler found
    // there.
    EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
    EXPECT_FALSE(sim_uart_regs(COM1).fifo_on);
    EXPECT_EQ(a.fifo_enabled, 0);
    EXPECT_EQ(a.fifo_trigger, 1);
    EXPECT_EQ(a.is_open, 0);
    EXPECT_EQ(a.rx_buf, nullptr);
    EXPECT_EQ(a.tx_buf, nullptr);
}

// The close's own steps stay; a FIFO that the open found on (IIR bits 6-7
// at its first IIR read) is switched on again last, at a 14-byte trigger.
TEST_F(CloseTest, FifoTheOpenFoundOnIsSwitchedOnAgainAfterTheCloseSteps) {
    struct Case {
        const char* name;
        int fcr_found;  // written before the open; -1: left as after reset
        bool found_on;
    };
    const Case cases[] = {
        {"never switched on", -1, false},
        {"switched off", 0x00, false},
        {"on at a 1-byte trigger", 0x01, true},
        {"on at an 8-byte trigger", 0x81, true},
        {"on at a 14-byte trigger", 0xC1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a fresh machine and driver, or the FIFO state left by the case before
        // would decide what this open finds.
        sim_reset();
        reset_driver_globals();
        sim_add_uart(COM1, SimUartModel::U16550A, 4);
        // Written straight to the chip before the driver sees it, as an earlier program would have
        // left it. With -1 the register is not touched at all.
        if (c.fcr_found >= 0) port_out(0x3FA, static_cast<uint8_t>(c.fcr_found));
        uint8_t scr = sim_uart_regs(COM1).scr;
        ASSERT_EQ(open_8n1(0, a, 115200), COM_OPEN_OK);
        sim_trace_clear();
        com_close(&a);
        std::vector<Access> expected = {
            wr(0x3F9, 0x00), wr(0x3FB, 0x03), wr(0x3FC, 0x00), wr(0x3FB, 0x83), wr(0x3F8, 0x0C),
            wr(0x3F9, 0x00), wr(0x3FB, 0x03), wr(0x3FF, scr),
            // trigger back to 1 byte, then FIFOs off, as for every 16550A
            rd(0x3FA, 0xC1), wr(0x3FA, 0x01), rd(0x3FA, 0xC1), wr(0x3FA, 0xC0),
        };
        // The extra write comes after the FIFOs-off write and before the mask, so it is inserted
        // between the two.
        if (c.found_on) expected.push_back(wr(0x3FA, 0xC1));
        expected.push_back(wr(0x21, BIOS_IMR));
        EXPECT_TRUE(trace_is(expected));
        SimUartRegs after = sim_uart_regs(COM1);
        EXPECT_EQ(after.fifo_on, c.found_on);
        if (c.found_on) {
            // FCR is write-only and IIR tells just that the FIFOs are on, so the trigger level
            // found cannot be known. The cases found at 1 and 8 bytes therefore also come back at
            // 14.
            EXPECT_EQ(after.fcr & UART_FCR_TRIGGER_MASK, UART_FCR_TRIGGER_14);
        }
        EXPECT_EQ(a.fifo_enabled, 0) << "the driver's own use of the FIFOs has ended";
        EXPECT_EQ(a.fifo_trigger, 1);
    }
}

// Back-to-back runs: each open finds what the close before left.
TEST_F(CloseTest, EachOpenNotesTheFifoAfresh) {
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    port_out(0x3FA, 0x01);
    // The second run opens on the FIFO that the first close switched on again, so the state must
    // survive a whole cycle and not just one close.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(open_8n1(0, a), COM_OPEN_OK);
        com_close(&a);
        EXPECT_TRUE(sim_uart_regs(COM1).fifo_on);
    }
    // Switched off behind the driver's back while the same record is used again. A note kept from
    // the earlier opens would add a C1h write to the close below.
    port_out(0x3FA, 0x00);
    ASSERT_EQ(open_8n1(0, a), COM_OPEN_OK);
    sim_trace_clear();
    com_close(&a);
    EXPECT_EQ(writes_to(0x3FA), (std::vector<uint8_t>{0x01, 0xC0})) << "found off: the close's steps alone";
    EXPECT_FALSE(sim_uart_regs(COM1).fifo_on);
}

TEST_F(CloseTest, CloseFreesTheRingsAndKeepsTheCounters) {
    sim_add_uart(COM1, SimUartModel::U16450, 4);
    sim_trace_enable(false);  // the trace's own growth would count as heap
    size_t heap_before = heap_in_use();
    ASSERT_EQ(open_8n1(0, a), COM_OPEN_OK);
    EXPECT_GT(heap_in_use(), heap_before);
    // Set by hand to distinct nonzero values, so that a close which cleared or mixed up the
    // counters would show.
    a.rx_dropped = 3;
    a.framing_errors = 4;
    a.tx_total = 99;
    com_close(&a);
    EXPECT_EQ(heap_in_use(), heap_before);
    EXPECT_EQ(a.rx_dropped, 3);
    EXPECT_EQ(a.framing_errors, 4);
    EXPECT_EQ(a.tx_total, 99u);
    // The ring is gone but its size stays in the record, so rx_size does not tell whether rx_buf
    // may be used.
    EXPECT_EQ(a.rx_size, 4096);
    EXPECT_EQ(a.uart_type, CHIP_16450);
}

// scratch is false for the 8250, which has no scratch register to give the value back.
struct FoundCase {
    const char* name;
    SimUartModel model;
    bool scratch;
};

TEST_F(CloseTest, UartFoundAt7E1IsLeftSoAfterAn8N1OpenAndClose) {
    const FoundCase cases[] = {{"8250", SimUartModel::U8250, false},
                               {"16450", SimUartModel::U16450, true},
                               {"16550A", SimUartModel::U16550A, true}};
    for (const FoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim_reset();
        reset_driver_globals();
        sim_add_uart(COM2, c.model, 3);
        // LCR 1Ah is 7 data bits, even parity and 1 stop bit (bits 0-1 = 10b, bits 3 and 4 set);
        // divisor 48 is 2400 Bd. All differ from what the open sets, so a register not put back is
        // seen.
        leave_uart_as(COM2, 0x1A, 48, 0x03, 0x00, 0x5A);
        ASSERT_EQ(com_open(1, 115200, 'N', 8, 1, 4096, 4096, &a), COM_OPEN_OK);
        // Shows that the open really changed the line: 03h is 8N1, and 115200 / 115200 gives
        // divisor 1. Without this the checks after the close would prove little.
        SimUartRegs open = sim_uart_regs(COM2);
        EXPECT_EQ(open.lcr, 0x03);
        EXPECT_EQ(open.divisor, 1);
        com_close(&a);
        SimUartRegs after = sim_uart_regs(COM2);
        EXPECT_EQ(after.lcr, 0x1A);
        EXPECT_EQ(after.divisor, 48);
        EXPECT_EQ(after.mcr, 0x03);
        EXPECT_EQ(after.ier, 0x00);
        if (c.scratch) {
            EXPECT_EQ(after.scr, 0x5A);
        }
        EXPECT_FALSE(after.fifo_on);
    }
}

// ---- Two dedicated ports -----------------------------------------------------

class TwoPortTest : public OpenFixture {
protected:
    // Opens COM1 on IRQ 4 and then COM2 on IRQ 3, and clears the trace so that the tests see the
    // closes alone. A fatal assertion here leaves just this helper, not the test that called it.
    void open_a_then_b() {
        sim_add_uart(COM1, SimUartModel::U16550A, 4);
        sim_add_uart(COM2, SimUartModel::U16450, 3);
        ASSERT_EQ(open_8n1(0, a), COM_OPEN_OK);
        EXPECT_EQ(sim_pic_imr(), BIOS_IMR & ~IRQ4_BIT);
        ASSERT_EQ(open_8n1(1, b), COM_OPEN_OK);
        EXPECT_EQ(sim_pic_imr(), BIOS_IMR & ~IRQ4_BIT & ~IRQ3_BIT);
        // Each record keeps the whole mask byte read at its own installation. B opened second, so
        // its byte already has IRQ 4 unmasked; this difference is what makes the order of the
        // closes matter.
        EXPECT_EQ(a.saved_pic_mask, BIOS_IMR);
        EXPECT_EQ(b.saved_pic_mask, BIOS_IMR & ~IRQ4_BIT);
        sim_trace_clear();
    }
    // Holds in either closing order, since the two ports use separate vectors: 0Ch for IRQ 4 and
    // 0Bh for IRQ 3.
    void expect_vectors_as_found() {
        EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
        EXPECT_TRUE(far_equal(vector_get(0x0B), sim_default_vector(0x0B)));
    }
};

// The saved bytes are undone like a stack: B's leaves IRQ 4 open for A, then A's masks both.
TEST_F(TwoPortTest, ClosedInReverseOrderTheMaskIsAsBefore) {
    open_a_then_b();
    com_close(&b);
    EXPECT_EQ(sim_pic_imr(), BIOS_IMR & ~IRQ4_BIT);  // A still served
    EXPECT_TRUE(far_equal(vector_get(0x0C), entry_address(com_isr_port0)));
    com_close(&a);
    EXPECT_EQ(writes_to(PIC_IMR), (std::vector<uint8_t>{BIOS_IMR & ~IRQ4_BIT, BIOS_IMR}));
    EXPECT_EQ(sim_pic_imr(), BIOS_IMR);
    expect_vectors_as_found();
}

TEST_F(TwoPortTest, ClosedInOpeningOrderEachCloseWritesTheMaskItFound) {
    open_a_then_b();
    com_close(&a);
    // The whole byte read at A's installation: B's IRQ 3 is masked again.
    EXPECT_EQ(sim_pic_imr(), BIOS_IMR);
    com_close(&b);
    // The byte read at B's installation, with A's IRQ 4 unmasked.
    EXPECT_EQ(writes_to(PIC_IMR), (std::vector<uint8_t>{BIOS_IMR, BIOS_IMR & ~IRQ4_BIT}));
    EXPECT_EQ(sim_pic_imr(), BIOS_IMR & ~IRQ4_BIT);
    expect_vectors_as_found();
}

// ---- Shared mode -------------------------------------------------------------

class SharedTest : public OpenFixture {
protected:
    // Opens COM1 and COM3, both on IRQ 4, through the one shared entry. The first open installs
    // the entry and unmasks the IRQ; the second joins it and must change neither vector nor mask.
    void open_both_shared() {
        shared_irq_type = 2;
        shared_irq_port = 0x300;
        sim_add_uart(COM1, SimUartModel::U16550A, 4);
        sim_add_uart(COM3, SimUartModel::U16550A, 4);
        ASSERT_EQ(open_8n1(0, a), COM_OPEN_OK);
        EXPECT_TRUE(far_equal(vector_get(0x0C), entry_address(com_isr_shared)));
        EXPECT_EQ(com_shared_slot, &a);
        EXPECT_EQ(sim_pic_imr(), BIOS_IMR & ~IRQ4_BIT);
        sim_trace_clear();
        ASSERT_EQ(open_8n1(2, b), COM_OPEN_OK);
        EXPECT_TRUE(writes_to(PIC_IMR).empty());
        // The null vector records that B installed nothing, so its own close has none to put back.
        EXPECT_TRUE(far_is_null(b.saved_vector));
        EXPECT_EQ(b.rx_enabled, 0);
        // 0Dh enables the received-data, line-status and modem-status interrupts; bit 1, THR
        // empty, stays off while nothing is being sent.
        EXPECT_EQ(sim_uart_regs(COM3).ier, 0x0D);
        EXPECT_EQ(com_shared_slot, &a);
        EXPECT_EQ(com_ports[0], &a);
        EXPECT_EQ(com_ports[2], &b);
        // The shared entry is used in place of the dedicated ones, so their slots must stay empty.
        for (int s = 0; s < COM_DEDICATED_ENTRIES; ++s) EXPECT_EQ(com_isr_slot[s], nullptr);
        sim_trace_clear();
    }
};

TEST_F(SharedTest, ClosingTheLaterPortLeavesTheEntryClosingTheFirstTakesItOut) {
    open_both_shared();
    // B did not install the entry, so closing it must leave A served.
    com_close(&b);
    EXPECT_TRUE(far_equal(vector_get(0x0C), entry_address(com_isr_shared)));
    EXPECT_EQ(com_shared_slot, &a);
    com_close(&a);
    EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
    EXPECT_EQ(com_shared_slot, nullptr);
    EXPECT_TRUE(writes_to(PIC_IMR).empty());
    EXPECT_EQ(sim_pic_imr(), BIOS_IMR & ~IRQ4_BIT);
}

// The entry belongs to the port that installed it, and goes with that port even while B is still
// open. B's later close then finds the default vector, leaves it alone and still frees its rings.
TEST_F(SharedTest, ClosingTheFirstPortFirstTakesTheEntryOutForBoth) {
    open_both_shared();
    com_close(&a);
    EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
    EXPECT_EQ(com_shared_slot, nullptr);
    com_close(&b);
    EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
    EXPECT_TRUE(writes_to(PIC_IMR).empty());
    EXPECT_EQ(b.rx_buf, nullptr);
}

TEST_F(SharedTest, RefusedLineInSharedModeClearsTheSlot) {
    shared_irq_type = -1;
    sim_add_uart(COM1, SimUartModel::U16450, 4);
    // Five stop bits are refused, but only after the entry was installed, so the open has to take
    // the vector and the slot back itself.
    ASSERT_EQ(com_open(0, 9600, 'N', 8, 5, 4096, 4096, &a), COM_OPEN_BAD_LINE);
    EXPECT_EQ(com_shared_slot, nullptr);
    EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
    // Installation unmasked IRQ 4; shared mode never writes the mask back.
    EXPECT_EQ(sim_pic_imr(), BIOS_IMR & ~IRQ4_BIT);
    EXPECT_TRUE(record_all(a, 0x00));
}

// ---- A second close and a close of a record that names no port ---------------

TEST_F(CloseTest, SecondCloseWritesTheSaveAreaVectorAndMaskAgainAndFreesNothing) {
    sim_add_uart(COM1, SimUartModel::U16450, 4);
    leave_uart_as(COM1, 0x1A, 48, 0x03, 0x00, 0x5A);
    ASSERT_EQ(open_8n1(0, a), COM_OPEN_OK);
    com_close(&a);
    port_out(0x21, 0x00);  // someone changed the mask since
    sim_trace_clear();     // keeps the trace's room, so it does not count as heap
    size_t heap_before = heap_in_use();
    com_close(&a);
    EXPECT_TRUE(trace_is({
        wr(0x3F9, 0x00),
        wr(0x3FB, 0x1A),
        wr(0x3FC, 0x03),
        wr(0x3FB, 0x9A),
        wr(0x3F8, 48),
        wr(0x3F9, 0x00),
        wr(0x3FB, 0x1A),
        wr(0x3FF, 0x5A),
        wr(0x21, BIOS_IMR),
    }));
    EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
    EXPECT_EQ(heap_in_use(), heap_before);
    EXPECT_EQ(a.rx_buf, nullptr);
}

TEST_F(CloseTest, CloseOfARecordThatNamesNoPortTouchesNothing) {
    struct Case {
        const char* name;
        uint16_t rx_size, tx_size;
        int16_t parity;
        int16_t open_result;  // 0: never opened
    };
    // The refused opens fail at different stages, one for want of a transmit ring and one on
    // parity 'Q', yet both must leave the same zeroed record as one never opened.
    const Case cases[] = {{"never opened", 0, 0, 'N', 0},
                          {"after refused tx ring", 4096, 0, 'N', COM_OPEN_NO_TX_RING},
                          {"after refused line", 4096, 4096, 'Q', COM_OPEN_BAD_LINE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_reset();
        reset_driver_globals();
        sim_add_uart(COM1, SimUartModel::U16550A, 4);
        memset(&a, 0, sizeof a);
        if (c.open_result != 0) {
            ASSERT_EQ(com_open(0, 9600, c.parity, 8, 1, c.rx_size, c.tx_size, &a), c.open_result);
        }
        // Taken after the refused open, so the comparison covers the close alone and not what the
        // open did to the chip.
        SimUartRegs before = sim_uart_regs(COM1);
        sim_trace_clear();
        com_close(&a);
        // An empty trace rules out reads as well as writes; even a read can change a UART, as
        // reading IIR may clear a pending interrupt.
        EXPECT_TRUE(trace_is({}));
        EXPECT_TRUE(same_uart_regs(sim_uart_regs(COM1), before));
        EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
        EXPECT_TRUE(record_all(a, 0x00));
    }
}

}  // namespace
}  // namespace open_test
