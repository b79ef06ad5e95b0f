// com_open: index check, ring sizes, UART detection, the exact register
// sequence, the record it leaves, what each refused open leaves behind, and
// traffic through the port it opened.
#include <ctype.h>

#include "open_fixture.h"

namespace open_test {
namespace {

using OpenTest = OpenFixture;

// ---- Index -------------------------------------------------------------------

TEST_F(OpenTest, IndexOutsideTheTablesTouchesNothing) {
    // A working UART answers at COM1, so a driver that let a bad index through would show up as
    // register accesses in the trace.
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    // The negative values matter as much as the large ones: an index compared with an upper bound
    // alone would let -1 and -32768 reach memory before the tables.
    for (int16_t index : {int16_t(32), int16_t(-1), int16_t(100), int16_t(-32768)}) {
        SCOPED_TRACE(index);
        // The fill is nonzero on purpose. Against a zeroed record, an open that cleared the record
        // before checking the index would go unnoticed.
        memset(&a, 0xA5, sizeof a);
        sim_trace_clear();
        EXPECT_EQ(open_8n1(index, a), COM_OPEN_BAD_INDEX);
        EXPECT_TRUE(record_all(a, 0xA5));
        EXPECT_TRUE(trace_is({}));
        for (int p = 0; p < COM_MAX_PORTS; ++p) EXPECT_EQ(com_ports[p], nullptr) << p;
    }
    // The pattern must not outlive the test: read as a record it says the port is open and has
    // ring pointers made of A5h bytes.
    memset(&a, 0, sizeof a);
}

// ---- Ring sizes --------------------------------------------------------------

struct RingCase {
    // Sizes passed to com_open, then the sizes and water marks the record must hold afterwards.
    uint16_t rx_asked, tx_asked;
    uint16_t rx_size, tx_size;
    uint16_t high_water, low_water;
};

// An odd size goes up to the next even one. The low mark is a tenth of the rounded receive size,
// rounded down, and the high mark is the size less that tenth: 4095 becomes 4096, 4096 / 10 gives
// 409, and 4096 - 409 gives 3687. In a ring of 2 the tenth is 0, so the marks are 2 and 0. The
// transmit size has no part in them.
TEST_F(OpenTest, OddRingSizesAreRoundedUpAndWaterMarksFollowTheReceiveRing) {
    const RingCase cases[] = {
        {4095, 4097, 4096, 4098, 3687, 409},
        {4096, 4096, 4096, 4096, 3687, 409},
        {1, 3, 2, 4, 2, 0},
        {99, 10, 100, 10, 90, 10},
        // Above 32767 the marks must still lie inside the ring.
        {40000, 2, 40000, 2, 36000, 4000},
    };
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.rx_asked);
        ASSERT_EQ(com_open(0, 9600, 'N', 8, 1, c.rx_asked, c.tx_asked, &a), COM_OPEN_OK);
        EXPECT_EQ(a.rx_size, c.rx_size);
        EXPECT_EQ(a.tx_size, c.tx_size);
        EXPECT_EQ(a.rx_high_water, c.high_water);
        EXPECT_EQ(a.rx_low_water, c.low_water);
        ASSERT_NE(a.rx_buf, nullptr);
        ASSERT_NE(a.tx_buf, nullptr);
        // Both rings must start out zeroed. The 16-bit counter can reach the end because a rounded
        // size is even, 65534 at most.
        for (uint16_t i = 0; i < a.rx_size; ++i) ASSERT_EQ(a.rx_buf[i], 0) << i;
        for (uint16_t i = 0; i < a.tx_size; ++i) ASSERT_EQ(a.tx_buf[i], 0) << i;
        // The cases share one record and one index, so each gives back its rings and its vector
        // before the next opens.
        com_close(&a);
    }
}

// 65535 is odd, and one more is 65536, which is 0 in 16 bits. That must come out as a missing ring
// and not as a tiny one. The second call fails later than the first, when the receive ring has
// already been taken.
TEST_F(OpenTest, RingSizeThatRoundsPastTheTopIsNoStorage) {
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    EXPECT_EQ(com_open(0, 9600, 'N', 8, 1, 65535, 4096, &a), COM_OPEN_NO_RX_RING);
    EXPECT_EQ(com_open(0, 9600, 'N', 8, 1, 4096, 65535, &a), COM_OPEN_NO_TX_RING);
}

// ---- Detection -----------------------------------------------------------------

struct DetectCase {
    // One UART, real or scripted, and what the record must say about it. An empty script leaves
    // the answers to the simulated model.
    const char* name;
    SimUartModel model;
    std::vector<uint8_t> scr_reads;  // scripted: the save's read, then the test's
    std::vector<uint8_t> iir_reads;  // scripted: before and after FCR 81h
    // A trigger of 8 agrees with FCR 81h, whose bits 6-7 select 8 bytes on a 16550A. Without a
    // usable FIFO both FIFO fields stay 0.
    int16_t uart_type, fifo_enabled, fifo_trigger;
};

// The scratch register separates an 8250 from a 16450, and IIR bits 6 and 7 together show a
// 16550A. One of the two bits is not enough: 81h and 41h both stay a 16450. The FIFO finding
// outranks the scratch test, so a 16550A whose scratch register fails is still a 16550A, and so is
// an 8250 scripted to answer C1h.
TEST_F(OpenTest, DetectionTellsTheUartsApart) {
    const DetectCase cases[] = {
        {"8250", SimUartModel::U8250, {}, {}, CHIP_8250, 0, 0},
        {"16450", SimUartModel::U16450, {}, {}, CHIP_16450, 0, 0},
        {"16550A", SimUartModel::U16550A, {}, {}, CHIP_16550A, 1, 8},
        {"16550A, scratch fails", SimUartModel::U16550A, {0x00, 0x00}, {}, CHIP_16550A, 1, 8},
        {"FIFO bit 7 only", SimUartModel::U16450, {}, {0x01, 0x81}, CHIP_16450, 0, 0},
        {"FIFO bit 6 only", SimUartModel::U16450, {}, {0x01, 0x41}, CHIP_16450, 0, 0},
        {"8250 with FIFO bits", SimUartModel::U8250, {}, {0x01, 0xC1}, CHIP_16550A, 1, 8},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case puts another model at the same address, so it starts from a fresh machine.
        sim_reset();
        sim_add_uart(COM1, c.model, 4);
        if (!c.scr_reads.empty()) sim_script_reads(COM1 + UART_SCR, c.scr_reads);
        if (!c.iir_reads.empty()) sim_script_reads(COM1 + UART_IIR, c.iir_reads);
        ASSERT_EQ(open_8n1(0, a), COM_OPEN_OK);
        EXPECT_EQ(a.uart_type, c.uart_type);
        EXPECT_EQ(a.fifo_enabled, c.fifo_enabled);
        EXPECT_EQ(a.fifo_trigger, c.fifo_trigger);
        com_close(&a);
    }
}

// IIR bits 4 and 5 read as 0 on these UARTs, so a value with either set cannot come from one.
// Those two cases use a 16550A that is otherwise in order, which leaves the scripted bit as the
// sole ground for the refusal.
TEST_F(OpenTest, NothingAnsweringIsNoUart) {
    struct Case {
        const char* name;
        SimUartModel model;
        std::vector<uint8_t> iir_reads;
    };
    const Case cases[] = {
        {"empty socket", SimUartModel::None, {}},
        {"IIR bit 4", SimUartModel::U16550A, {0x11}},
        {"IIR bit 5", SimUartModel::U16550A, {0x21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_reset();
        sim_add_uart(COM1, c.model, 4);
        if (!c.iir_reads.empty()) sim_script_reads(COM1 + UART_IIR, c.iir_reads);
        // Equal registers do not mean that nothing was written: the register save sets DLAB to
        // read the divisor and then puts LCR back. The comparison shows that this was undone.
        SimUartRegs before = sim_uart_regs(COM1);
        EXPECT_EQ(open_8n1(0, a), COM_OPEN_NO_UART);
        EXPECT_EQ(a.uart_type, CHIP_NONE);
        EXPECT_EQ(a.rx_buf, nullptr);
        EXPECT_EQ(a.tx_buf, nullptr);
        EXPECT_TRUE(same_uart_regs(sim_uart_regs(COM1), before));
        // After the IIR read nothing is written: no scratch or FIFO probe.
        const std::vector<SimIo>& trace = sim_trace();
        // Calling back() on an empty vector is undefined, so an empty trace has to end the test
        // here.
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back().port, COM1 + UART_IIR);
        // The direction counts because FCR is written at the address where IIR is read. The port
        // number alone would also match the FIFO probe.
        EXPECT_FALSE(trace.back().write);
    }
}

// ---- The whole sequence and what a successful open leaves ----------------------

TEST_F(OpenTest, OpenMakesItsAccessesInOrder) {
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    // The trace must begin with the open's own first access.
    sim_trace_clear();
    ASSERT_EQ(open_8n1(0, a), COM_OPEN_OK);
    // The values follow from the state found. 83h is the LCR found, 03h, with DLAB set, so the two
    // reads after it return the divisor 12 as 0Ch and 00h. FCR 87h is FIFO enable, both resets and
    // the 8-byte trigger. The last IER value, 0Dh, enables received data, line status and modem
    // status and leaves THR-empty off until there is something to send. A register access added,
    // dropped or moved in com_open must be mirrored here.
    EXPECT_TRUE(trace_is({
        // register save
        rd(0x3F9, 0x00),
        rd(0x3FB, 0x03),
        rd(0x3FC, 0x00),
        wr(0x3FB, 0x83),
        rd(0x3F8, 0x0C),
        rd(0x3F9, 0x00),
        wr(0x3FB, 0x03),
        rd(0x3FF),
        // detection
        rd(0x3FA, 0x01),
        wr(0x3FF, 0x55),
        rd(0x3FF, 0x55),
        wr(0x3FA, 0x81),
        rd(0x3FA, 0xC1),
        // installation: IER saved and cleared (written twice), IRQ 4 unmasked
        rd(0x3F9, 0x00),
        rd(0x3F9, 0x00),
        wr(0x3F9, 0x00),
        wr(0x3F9, 0x00),
        rd(0x21, BIOS_IMR),
        wr(0x21, BIOS_IMR & ~IRQ4_BIT),
        // line setup: divisor 12, 8N1, MCR cleared then DTR, RTS, OUT2
        wr(0x3FB, 0x80),
        wr(0x3F8, 0x0C),
        wr(0x3F9, 0x00),
        wr(0x3FB, 0x03),
        rd(0x3FC, 0x00),
        wr(0x3FC, 0x00),
        rd(0x3FC, 0x00),
        wr(0x3FC, 0x0B),
        // what the UART held or reported before: LSR, both FIFOs reset,
        // RBR until LSR shows no data, IIR, MSR
        rd(0x3FD, 0x60),
        wr(0x3FA, 0x87),
        rd(0x3F8),
        rd(0x3FD, 0x60),
        rd(0x3FA, 0xC1),
        rd(0x3FE, 0x00),
        // interrupts on last
        rd(0x3F9, 0x00),
        wr(0x3F9, 0x0D),
        wr(0x3F9, 0x0D),
    }));
}

TEST_F(OpenTest, SuccessfulOpenLeavesTheListedFieldsAndZeroElsewhere) {
    // The line asked for differs from the one found (divisor 12, LCR 03h), so a saved field mixed
    // up with a programmed one shows.
    sim_add_uart(COM2, SimUartModel::U16550A, 3);
    // Read before the open, because detection overwrites the scratch register with 55h.
    uint8_t scr_found = sim_uart_regs(COM2).scr;
    a.rx_dropped = 7;  // a stale record: open clears it first
    a.rts_mode = COM_RTS_CTS;
    ASSERT_EQ(com_open(1, 19200, 'E', 7, 2, 1000, 2000, &a), COM_OPEN_OK);

    EXPECT_EQ(a.saved_ier, 0x00);
    EXPECT_EQ(a.saved_lcr, 0x03);
    EXPECT_EQ(a.saved_mcr, 0x00);
    EXPECT_EQ(a.saved_dll, 12);
    EXPECT_EQ(a.saved_dlm, 0);
    EXPECT_EQ(a.saved_scr, scr_found);
    EXPECT_EQ(a.regs, com_port_regs[1]);
    // IRQ 3 arrives at vector 08h + 3 = 0Bh, and its bit in the PIC mask is 08h, so the enabling
    // mask is its complement, F7h.
    EXPECT_EQ(a.irq_vector, 0x0B);
    EXPECT_EQ(a.pic_enable_mask, 0xF7);
    EXPECT_EQ(a.port_index, 1);
    EXPECT_EQ(a.uart_type, CHIP_16550A);
    EXPECT_EQ(a.fifo_enabled, 1);
    EXPECT_EQ(a.fifo_trigger, 8);
    EXPECT_NE(a.rx_buf, nullptr);
    EXPECT_EQ(a.rx_size, 1000);
    EXPECT_NE(a.tx_buf, nullptr);
    EXPECT_EQ(a.tx_size, 2000);
    EXPECT_EQ(a.baud, 19200);
    EXPECT_EQ(a.parity, 'E');
    EXPECT_EQ(a.data_bits, 7);
    EXPECT_EQ(a.stop_bits, 2);
    EXPECT_EQ(a.is_open, 1);
    EXPECT_EQ(a.match_char, -1);
    EXPECT_EQ(a.rx_high_water, 900);
    EXPECT_EQ(a.rx_low_water, 100);
    EXPECT_TRUE(far_equal(a.saved_vector, sim_default_vector(0x0B)));
    // The mask as it was before IRQ 3 was enabled, which is what a close has to go back to.
    EXPECT_EQ(a.saved_pic_mask, BIOS_IMR);
    EXPECT_EQ(a.ier_at_install, 0x00);
    EXPECT_EQ(a.rx_enabled, 1);

    // The fields checked above are zeroed in a copy, and then the whole copy must be zero. A field
    // that the open sets without being listed fails here, as does the stale rx_dropped. A new
    // field that an open leaves nonzero needs a check above and a reset below.
    ComPort rest;
    // A byte copy instead of an assignment, since record_all also looks at padding bytes and an
    // assignment need not carry those over.
    memcpy(&rest, &a, sizeof rest);
    // The six saved register bytes at the start of the record, saved_ier to saved_scr. This
    // depends on the layout of ComPort.
    memset(&rest, 0, 6);
    rest.regs = nullptr;
    rest.irq_vector = rest.port_index = rest.uart_type = rest.fifo_enabled = 0;
    rest.pic_enable_mask = 0;
    rest.rx_enabled = 0;
    rest.fifo_trigger = 0;
    rest.rx_buf = rest.tx_buf = nullptr;
    rest.rx_size = rest.tx_size = 0;
    rest.baud = 0;
    rest.parity = rest.data_bits = rest.stop_bits = rest.is_open = rest.match_char = 0;
    rest.rx_high_water = 0;
    rest.rx_low_water = 0;
    rest.saved_vector = FarPtr{0, 0};
    rest.saved_pic_mask = rest.ier_at_install = 0;
    EXPECT_TRUE(record_all(rest, 0x00));

    EXPECT_EQ(com_ports[1], &a);
    EXPECT_EQ(com_isr_slot[1], &a);
    SimUartRegs uart = sim_uart_regs(COM2);
    EXPECT_EQ(uart.ier, 0x0D);
    EXPECT_EQ(uart.mcr, 0x0B);
    // 7 data bits give 02h, two stop bits 04h and even parity 18h, together 1Eh. The divisor is
    // 115200 / 19200 = 6.
    EXPECT_EQ(uart.lcr, 0x1E);
    EXPECT_EQ(uart.divisor, 6);
    EXPECT_TRUE(uart.fifo_on);
    com_close(&a);
}

// A standard port with its interrupt line, the vector that line uses (08h plus the IRQ number) and
// the entry point expected there.
struct DedicatedCase {
    int16_t index;
    uint16_t base;
    int irq;
    uint8_t vector;
    const InterruptEntry* entry;
};

// COM1 and COM3 share IRQ 4 and vector 0Ch, COM2 and COM4 share IRQ 3 and 0Bh. The vector number
// therefore cannot tell the ports apart, and the test compares the entry point's address.
TEST_F(OpenTest, EachStandardIndexGetsItsOwnEntryPointAndIrq) {
    const DedicatedCase cases[] = {
        {0, COM1, 4, 0x0C, &com_isr_port0},
        {1, COM2, 3, 0x0B, &com_isr_port1},
        {2, COM3, 4, 0x0C, &com_isr_port2},
        {3, COM4, 3, 0x0B, &com_isr_port3},
    };
    for (const DedicatedCase& c : cases) {
        SCOPED_TRACE(c.index);
        sim_reset();
        // The slots are checked one by one below, so the driver's own tables start afresh along
        // with the machine.
        reset_driver_globals();
        sim_add_uart(c.base, SimUartModel::U16450, c.irq);
        ASSERT_EQ(open_8n1(c.index, a), COM_OPEN_OK);
        EXPECT_TRUE(far_equal(vector_get(c.vector), entry_address(*c.entry)));
        // B8h masks both lines at first. IRQ 4 enabled leaves A8h, IRQ 3 enabled leaves B0h, and
        // the other bits must stay as they were.
        EXPECT_EQ(sim_pic_imr(), BIOS_IMR & ~(1u << c.irq));
        // The record belongs in its own slot and in no other, even where two ports share an IRQ.
        for (int s = 0; s < COM_DEDICATED_ENTRIES; ++s)
            EXPECT_EQ(com_isr_slot[s], s == c.index ? &a : nullptr) << s;
        EXPECT_EQ(com_shared_slot, nullptr);
        com_close(&a);
        // The vector and the mask are read again after the close, which must undo both.
        EXPECT_TRUE(far_equal(vector_get(c.vector), sim_default_vector(c.vector)));
        EXPECT_EQ(sim_pic_imr(), BIOS_IMR);
    }
}

TEST_F(OpenTest, IndexAboveThreeInstallsNothingAndAddsToTheIerFound) {
    // Index 4 expects its UART at 3D8h, so the simulated one has to sit there.
    sim_add_uart(0x3D8, SimUartModel::U16550A, 4);
    // A nonzero IER is left in place to tell adding from replacing: with no installation step to
    // clear it, the open turns 02h into 02h | 0Dh = 0Fh.
    port_out(0x3D8 + UART_IER, UART_IER_THRI);
    sim_trace_clear();
    ASSERT_EQ(open_8n1(4, a), COM_OPEN_OK);
    EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
    // The empty list rules out a write of the same value too, which comparing the mask alone would
    // miss.
    EXPECT_TRUE(writes_to(PIC_IMR).empty());
    EXPECT_EQ(sim_pic_imr(), BIOS_IMR);
    EXPECT_TRUE(far_is_null(a.saved_vector));
    EXPECT_EQ(a.rx_enabled, 0);
    EXPECT_EQ(sim_uart_regs(0x3D8).ier, 0x0F);
    // Cleared again so that the list of PIC writes below covers the close by itself.
    sim_trace_clear();
    com_close(&a);
    EXPECT_TRUE(writes_to(PIC_IMR).empty());
    EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
    // The close restores the 02h found before the open and does not simply switch the interrupts
    // off.
    EXPECT_EQ(sim_uart_regs(0x3D8).ier, UART_IER_THRI);
}

// ---- What the UART held before the open -------------------------------------------

// A device that talked while no program owned the port, a line error, a
// modem line that changed: each leaves a source pending in the UART, which
// the open clears before it enables the interrupts. The UARTs latch their
// received-data source as an emulated PC's do, so a FIFO switched on or
// reset leaves it pending with LSR showing no data. Left pending, it would
// be served at once, or (edge-triggered) never be announced again.
struct StaleCase {
    // What happened on the line before the open, which must have no effect on the port afterwards.
    const char* name;
    SimUartModel model;
    size_t bytes;    // the peer sent these at 9600 8N1, the BIOS's setting
    uint8_t errors;  // line errors reported with each of them
    bool cts_rise;   // the peer raised CTS
};

TEST_F(OpenTest, WhatTheUartHeldBeforeTheOpenIsClearedBeforeItsInterruptsComeOn) {
    const StaleCase cases[] = {
        {"8250, one byte", SimUartModel::U8250, 1, 0, false},
        {"16450, a byte with a framing error", SimUartModel::U16450, 1, UART_LSR_FE, false},
        {"16450, CTS rose", SimUartModel::U16450, 0, 0, true},
        {"16550A, one XON", SimUartModel::U16550A, 1, 0, false},
        {"16550A, a 100-byte prompt that overran", SimUartModel::U16550A, 100, 0, false},
        {"16550A, a parity error and CTS", SimUartModel::U16550A, 3, UART_LSR_PE, true},
    };
    // One start bit, eight data bits and one stop bit at 9600 baud: 10 / 9600 s, rounded to
    // nanoseconds.
    constexpr uint64_t CHAR_9600_NS = 1041667;
    for (const StaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim_reset();
        sim_add_uart(COM1, c.model, 4);
        sim_uart_latch_rx_source(COM1, true);
        // The old bytes are 11h and the new ones 41h and 42h, so an old byte that reaches the ring
        // can be told from a new one.
        std::vector<uint8_t> before(c.bytes, 0x11);
        sim_uart_peer_send(COM1, before.data(), before.size(), c.errors);
        if (c.cts_rise) sim_uart_set_cts(COM1, true);
        // Time for all the bytes plus one character, with nobody reading. The FIFO is still off,
        // so the 100-byte case overruns the single receive register.
        sim_advance((c.bytes + 1) * CHAR_9600_NS);
        ASSERT_EQ(open_8n1(0, a), COM_OPEN_OK);
        // Nothing pending once the interrupts are on: no request at the
        // 8259, and IIR, read now, names no source.
        EXPECT_EQ(sim_pic_irr() & IRQ4_BIT, 0);
        // The mask drops bits 6-7, which a 16550A sets while its FIFOs are on.
        EXPECT_EQ(port_in(COM1 + UART_IIR) & 0x0F, UART_IIR_NO_INT);
        // The port then works as after a quiet start: the THR-empty kick
        // interrupts, what arrives now is what lands in the ring, and no
        // error from before is counted.
        com_start_tx(&a);
        const uint8_t after[] = {0x41, 0x42};
        sim_uart_peer_send(COM1, after, sizeof after);
        // Two bytes stay below the trigger of 8, so on the 16550A the FIFO time-out has to deliver
        // them. It comes about four character times after the last byte, well inside the ten
        // allowed.
        sim_run(10 * CHAR_9600_NS);  // two bytes and the FIFO time-out
        EXPECT_EQ(a.tx_active, 0);
        EXPECT_EQ(rx_contents(&a), (std::vector<uint8_t>{0x41, 0x42}));
        EXPECT_EQ(a.parity_errors + a.framing_errors + a.overrun_errors, 0);
        com_close(&a);
    }
}

// ---- What a refused open leaves -------------------------------------------------

struct FailCase {
    // A refusal, the machine it happens on and what it leaves behind.
    const char* name;
    SimUartModel model;
    int16_t index;
    uint16_t base;
    uint8_t vector;
    int32_t baud;
    uint16_t rx_size, tx_size;
    int16_t result;
    // True for the refusals that come after the receive ring was taken: no transmit ring, and a
    // bad line.
    bool record_cleared;
    bool probes_written;  // detection's SCR 55h and FCR 81h stay
};

// The cases go deeper step by step: detection, receive ring, transmit ring, and line setup with
// the entry point already installed. The later the refusal, the more the open has to undo.
TEST_F(OpenTest, EachRefusedOpenLeavesWhatItsCodeSays) {
    const FailCase cases[] = {
        {"no UART", SimUartModel::None, 0, COM1, 0x0C, 9600, 4096, 4096, COM_OPEN_NO_UART, false, false},
        {"no rx ring", SimUartModel::U16550A, 0, COM1, 0x0C, 9600, 0, 4096, COM_OPEN_NO_RX_RING, false,
         true},
        {"no tx ring", SimUartModel::U16550A, 0, COM1, 0x0C, 9600, 4096, 0, COM_OPEN_NO_TX_RING, true,
         true},
        {"baud 1", SimUartModel::U16550A, 0, COM1, 0x0C, 1, 4096, 4096, COM_OPEN_BAD_LINE, true, true},
        {"baud 115201", SimUartModel::U16450, 1, COM2, 0x0B, 115201, 4096, 4096, COM_OPEN_BAD_LINE, true,
         true},
        {"baud 0 on COM4", SimUartModel::U8250, 3, COM4, 0x0B, 0, 4096, 4096, COM_OPEN_BAD_LINE, true,
         false},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim_reset();
        reset_driver_globals();
        sim_add_uart(c.base, c.model, c.vector == 0x0C ? 4 : 3);
        sim_trace_enable(false);  // the trace's own growth would count as heap
        // Measured once the simulated UART exists, so that its own storage is not counted.
        size_t heap_before = heap_in_use();
        EXPECT_EQ(com_open(c.index, c.baud, 'N', 8, 1, c.rx_size, c.tx_size, &a), c.result);

        // The table keeps pointing at the record after each of these refusals, zeroed or not. An
        // entry in com_ports thus does not mean that the port is open; is_open tells that.
        EXPECT_EQ(com_ports[c.index], &a);
        EXPECT_EQ(a.rx_buf, nullptr);
        EXPECT_EQ(a.tx_buf, nullptr);
        EXPECT_EQ(heap_in_use(), heap_before) << "a ring was not given back";
        EXPECT_TRUE(far_equal(vector_get(c.vector), sim_default_vector(c.vector)));
        EXPECT_EQ(sim_pic_imr(), BIOS_IMR);
        EXPECT_EQ(com_shared_slot, nullptr);
        if (c.record_cleared) {
            EXPECT_TRUE(record_all(a, 0x00));
        } else {
            // An early refusal keeps what identifies the port, with is_open still 0.
            EXPECT_EQ(a.regs, com_port_regs[c.index]);
            EXPECT_EQ(a.port_index, c.index);
            EXPECT_EQ(a.irq_vector, c.vector);
            EXPECT_EQ(a.is_open, 0);
        }
        SimUartRegs uart = sim_uart_regs(c.base);
        if (c.model != SimUartModel::None) {
            EXPECT_EQ(uart.lcr, 0x03);  // as found: the save wrote it back
            EXPECT_EQ(uart.divisor, 12);
        }
        // Not set for the empty socket, where detection ends before its probes, nor for the 8250,
        // which has no scratch register to hold 55h. The 16450 takes the FCR write but has no FIFO
        // to switch on.
        if (c.probes_written) {
            EXPECT_EQ(uart.scr, 0x55);
            EXPECT_EQ(uart.fifo_on, c.model == SimUartModel::U16550A);
        }
        // A bad line is refused after installation, so the four interrupt enables must be off once
        // the entry point is gone.
        if (c.result == COM_OPEN_BAD_LINE) {
            EXPECT_EQ(uart.ier & 0x0F, 0);
        }
        // An early refusal leaves fields set, and the next case must not start from them.
        memset(&a, 0, sizeof a);
    }
}

// Detection comes before the rings are allocated, so its results and the saved registers are still
// in the record when the first allocation is refused.
TEST_F(OpenTest, RefusedReceiveRingKeepsDetectionInTheRecord) {
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    ASSERT_EQ(com_open(0, 9600, 'N', 8, 1, 0, 4096, &a), COM_OPEN_NO_RX_RING);
    EXPECT_EQ(a.uart_type, CHIP_16550A);
    EXPECT_EQ(a.fifo_enabled, 1);
    EXPECT_EQ(a.fifo_trigger, 8);
    EXPECT_EQ(a.rx_size, 0);
    EXPECT_EQ(a.saved_lcr, 0x03);
}

TEST_F(OpenTest, RefusedLineTakesTheEntryPointOutAgain) {
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    sim_trace_clear();
    // Only the parity is wrong, so the open passes detection, both rings and installation before
    // line setup refuses it.
    ASSERT_EQ(com_open(0, 9600, 'X', 8, 1, 4096, 4096, &a), COM_OPEN_BAD_LINE);
    // Installed (IRQ unmasked), then the mask read at installation written back.
    EXPECT_EQ(writes_to(PIC_IMR), (std::vector<uint8_t>{BIOS_IMR & ~IRQ4_BIT, BIOS_IMR}));
    EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
    // Line setup wrote nothing: no DLAB write after the save's.
    EXPECT_EQ(writes_to(COM1 + UART_LCR), (std::vector<uint8_t>{0x83, 0x03}));
}

// ---- After a successful open the port works ---------------------------------------

// Queued bytes leave at the programmed rate and format, received bytes land
// in the receive ring, on each UART type.
struct TrafficCase {
    // A line to open and the LCR and divisor that must be in force for each byte sent on it.
    const char* name;
    SimUartModel model;
    int16_t index;
    uint16_t base;
    int irq;
    int32_t baud;
    int16_t parity, data_bits, stop_bits;
    uint8_t lcr;
    uint16_t divisor;
};

// GoogleTest finds this through the argument's type and prints the name in messages instead of the
// raw bytes of the struct.
void PrintTo(const TrafficCase& c, std::ostream* os) { *os << c.name; }

// LCR 0Fh for 8O2 is 03h for 8 data bits, 04h for two stop bits and 08h for odd parity. The
// divisor is 115200 over the baud rate, such as 48 for 2400.
const TrafficCase CASES[] = {
    {"8250 COM1 9600 8N1", SimUartModel::U8250, 0, COM1, 4, 9600, 'N', 8, 1, 0x03, 12},
    {"16450 COM2 19200 7E2", SimUartModel::U16450, 1, COM2, 3, 19200, 'E', 7, 2, 0x1E, 6},
    {"16550A COM3 115200 8N1", SimUartModel::U16550A, 2, COM3, 4, 115200, 'N', 8, 1, 0x03, 1},
    {"16550A COM4 2400 8O2", SimUartModel::U16550A, 3, COM4, 3, 2400, 'O', 8, 2, 0x0F, 48},
};

// A character is a start bit, the data bits, a parity bit unless parity is 'N', and the stop bits;
// each lasts divisor / 115200 s. For 2400 8O2 that is 12 * 48 / 115200 s, or 5000000 ns. The
// product passes 32 bits, hence the cast before multiplying.
uint64_t char_time_ns(const TrafficCase& c) {
    int bits = 1 + c.data_bits + (c.parity == 'N' ? 0 : 1) + c.stop_bits;
    return static_cast<uint64_t>(bits) * c.divisor * 1000000000ull / 115200;
}

// The step of 37 is odd, so values do not repeat within 128 bytes even under a 7-bit mask. A lost,
// doubled or swapped byte therefore shows. The sequence begins 5, 42, 79, 116.
std::vector<uint8_t> pattern(size_t n, uint8_t mask) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>((i * 37 + 5) & mask));
    return bytes;
}

class TrafficTest : public OpenFixture, public testing::WithParamInterface<TrafficCase> {
protected:
    void SetUp() override {
        OpenFixture::SetUp();
        const TrafficCase& c = GetParam();
        sim_add_uart(c.base, c.model, c.irq);
        // A failed open here skips the test body, but TearDown still runs.
        ASSERT_EQ(com_open(c.index, c.baud, c.parity, c.data_bits, c.stop_bits, 4096, 4096, &a),
                  COM_OPEN_OK);
    }
    void TearDown() override {
        com_close(&a);
        OpenFixture::TearDown();
    }
    // With 7 data bits the top bit is not sent, so the patterns must leave it clear to compare
    // equal.
    uint8_t data_mask() const { return GetParam().data_bits == 8 ? 0xFF : 0x7F; }
};

TEST_P(TrafficTest, QueuedBytesLeaveAtTheProgrammedRateAndFormat) {
    const TrafficCase& c = GetParam();
    const std::vector<uint8_t> bytes = pattern(40, data_mask());
    const uint64_t char_ns = char_time_ns(c);
    // Taken before the write, so the first byte's interval runs from the moment it was queued.
    uint64_t start = sim_now_ns();
    ASSERT_EQ(com_write(bytes.data(), bytes.size(), &a), 0);
    ASSERT_TRUE(sim_run_until([&] { return sim_uart_sent(c.base).size() >= bytes.size(); },
                              (bytes.size() + 4) * char_ns));
    // Two more character times let a surplus byte appear and the transmitter go idle before the
    // checks.
    sim_run(2 * char_ns);
    const std::vector<SimTxByte>& sent = sim_uart_sent(c.base);
    ASSERT_EQ(sent.size(), bytes.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].value, bytes[i]);
        // The mask leaves out the break and DLAB bits, which are not part of the format.
        EXPECT_EQ(sent[i].lcr & 0x3F, c.lcr);
        EXPECT_EQ(sent[i].divisor, c.divisor);
        uint64_t previous = i == 0 ? start : sent[i - 1].time_ns;
        // The 1000 ns allow for rounding in the times. A shorter interval means the byte went out
        // faster than the line allows.
        EXPECT_GE(sent[i].time_ns - previous + 1000, char_ns);
        // The driver keeps THR fed: no gap longer than a couple of steps.
        EXPECT_LE(sent[i].time_ns - previous, char_ns + 30000);
    }
    EXPECT_EQ(a.tx_total, bytes.size());
    EXPECT_EQ(a.tx_count, 0);
    EXPECT_EQ(a.tx_active, 0);
}

TEST_P(TrafficTest, ReceivedBytesLandInTheRing) {
    const TrafficCase& c = GetParam();
    const std::vector<uint8_t> bytes = pattern(20, data_mask());
    sim_uart_peer_send(c.base, bytes.data(), bytes.size());
    // The ten spare character times cover the FIFO time-out: with a trigger of 8, the last 4 of
    // the 20 bytes wait for it.
    ASSERT_TRUE(sim_run_until([&] { return a.rx_count >= bytes.size(); },
                              (bytes.size() + 10) * char_time_ns(c)));
    sim_run(8 * char_time_ns(c));
    ASSERT_EQ(a.rx_count, bytes.size());
    EXPECT_EQ(a.rx_total, bytes.size());
    // The ring is new and 20 bytes do not wrap in 4096, so they lie in order from its start.
    EXPECT_EQ(std::vector<uint8_t>(a.rx_buf, a.rx_buf + bytes.size()), bytes);
    EXPECT_EQ(a.overrun_errors, 0);
    EXPECT_EQ(a.framing_errors, 0);
    EXPECT_EQ(a.parity_errors, 0);
    EXPECT_EQ(a.rx_dropped, 0);
}

INSTANTIATE_TEST_SUITE_P(EachUart, TrafficTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<TrafficCase>& info) {
                             // Test names may hold letters, digits and underscores, so "8250 COM1
                             // 9600 8N1" becomes 8250_COM1_9600_8N1. The names must stay unique
                             // after this.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace open_test
