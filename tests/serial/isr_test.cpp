// The interrupt service body and its entries, in deterministic mode. Most
// tests script what the UART reports (sim_script_reads) to reach conditions
// a working UART gives rarely, and then read the exact I/O in the trace;
// the last group runs the real UART models end to end.
#include <string.h>

#include <algorithm>

#include "tests/support/serial_fixture.h"

namespace wf_test {
namespace {

// The statistics are program-wide; tests compare what one run added.
struct Stats {
    // Running totals copied at one moment. entries counts the runs of the service body that had a
    // port to serve, idle the loops ended by the no-interrupt code, and unknown the passes whose
    // code named no source to serve.
    uint32_t entries, idle, unknown;
};
// The initializer follows the field order of Stats. The fields are unsigned, so a later total
// minus an earlier one stays right even if a counter wraps in between.
Stats stats() { return {isr_entries, isr_idle_count, isr_unknown_count}; }

// Fixture for tests that run the service body once on an open 16550A. The helpers script the
// register reads for one kind of pass and call run_isr, and the tests then look at the port record
// and the trace.
class IsrTest : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        port = open_port(SimUartModel::U16550A);
        // Taken after the open, so that whatever the open itself adds to the counters is not
        // charged to the test.
        before = stats();
    }
    // Bytes queued and the transmitter armed, as com_putc leaves it.
    void queue(std::initializer_list<uint8_t> bytes) {
        // A failed ASSERT here returns from this helper only. The calling test carries on with a
        // partly filled ring, so its later failures may be mere consequences.
        for (uint8_t b : bytes) ASSERT_EQ(com_queue_byte(b, port), 0);
        port->tx_active = 1;
        com_ier_update(COM_SET, UART_IER_THRI, port);
        // Drops the I/O of the arming and of any setup before it, so the IER, MCR and THR writes a
        // test finds later come from the service body. Register setup that must not show up in the
        // trace belongs before this call.
        sim_trace_clear();
    }
    // The trace split at each IIR read: one element per dispatch pass (what
    // precedes the first IIR read is dropped).
    std::vector<std::vector<SimIo>> passes() const {
        std::vector<std::vector<SimIo>> out;
        for (const SimIo& io : sim_trace()) {
            // The element count equals the number of IIR reads, including the last one that finds
            // nothing pending. The end-of-interrupt write has no IIR read of its own and lands in
            // the last element.
            if (!io.write && io.port == u.iir()) out.emplace_back();
            if (!out.empty()) out.back().push_back(io);
        }
        return out;
    }
    // The direction has to be given because RBR and THR share one address: a read there takes a
    // received byte, a write sends one.
    static size_t count_in(const std::vector<SimIo>& pass, uint16_t reg, bool write) {
        size_t n = 0;
        for (const SimIo& io : pass)
            if (io.port == reg && io.write == write) ++n;
        return n;
    }
    // The acknowledgement has to follow all UART accesses, since a UART access after it could
    // raise or drop the IRQ line when the 8259 is already open to a new request.
    bool eoi_is_last() const {
        const auto& t = sim_trace();
        return !t.empty() && t.back().write && t.back().port == PIC_CMD && t.back().value == PIC_EOI;
    }
    // One receive pass of `bytes` with these LSR values, then idle.
    void receive(std::vector<uint8_t> bytes, std::vector<uint8_t> lsrs) {
        lsrs.push_back(UART_LSR_THRE);  // data ready clear: the burst ends
        // Each register has its own queue of answers, so the order of these three calls does not
        // matter. For two bytes on a 16550A the service body reads LSR, RBR, LSR, RBR, and then
        // the closing LSR value that ends the burst.
        sim_script_reads(u.iir(), {UART_IIR_RDI, UART_IIR_NO_INT});
        sim_script_reads(u.lsr(), lsrs);
        sim_script_reads(u.rbr(), bytes);
        run_isr(port);
    }
    // One LSR value per byte, with data ready set and no error bit, so neither the error counters
    // nor the line-error mark come into play.
    void receive_clean(std::vector<uint8_t> bytes) {
        receive(bytes, std::vector<uint8_t>(bytes.size(), UART_LSR_DR | UART_LSR_THRE));
    }
    // One LSR value is enough even for a burst of 16, because the transmit step tests THRE once
    // and then fills the FIFO without asking again. Passing 0x00 plays a transmitter that is still
    // busy.
    void transmit_pass(uint8_t lsr = UART_LSR_THRE | UART_LSR_TEMT) {
        sim_script_reads(u.iir(), {UART_IIR_THRI, UART_IIR_NO_INT});
        sim_script_reads(u.lsr(), {lsr});
        run_isr(port);
    }
    // The MSR value is scripted, so a test can combine change bits and line levels freely,
    // whatever the model's own lines are doing.
    void modem_status_pass(uint8_t msr) {
        sim_script_reads(u.iir(), {UART_IIR_MSI, UART_IIR_NO_INT});
        sim_script_reads(u.msr(), {msr});
        run_isr(port);
    }

    ComPort* port = nullptr;
    // Must name the same base address as the port that open_port opens by default, or the scripts
    // would feed registers the service body does not read.
    Uart u{COM1};
    Stats before{};
};

// ---- Dispatch loop -----------------------------------------------------------

TEST_F(IsrTest, IdleUartTakesOnePassAndTheEndOfInterrupt) {
    ComPort copy;
    // A byte copy takes the padding along, which is what makes the memcmp at the end valid. An
    // idle interrupt must leave the whole record unchanged, and this also covers fields the test
    // does not know by name.
    memcpy(static_cast<void*>(&copy), port, sizeof copy);
    sim_script_reads(u.iir(), {UART_IIR_NO_INT});
    run_isr(port);
    EXPECT_TRUE(trace_is({rd(u.iir(), UART_IIR_NO_INT), wr(PIC_CMD, PIC_EOI)}));
    EXPECT_EQ(isr_entries - before.entries, 1u);
    EXPECT_EQ(isr_idle_count - before.idle, 1u);
    EXPECT_EQ(isr_unknown_count - before.unknown, 0u);
    EXPECT_EQ(memcmp(static_cast<void*>(&copy), port, sizeof copy), 0);
}

// Codes 3, 5 and 7 never end the loop: the pass limit does, after 17 IIR
// reads. The 18th IIR read, after the limit, still finds the code, so the
// routine does not re-arm IER (a failing UART would keep it here for ever)
// and only acknowledges the 8259.
TEST_F(IsrTest, UnknownCodesRunTheLoopToItsLimit) {
    // All five values have bit 0 set, which on a UART means no interrupt pending. They still may
    // not count as idle: the whole code is judged, not that bit alone. CBh has 3 in its low three
    // bits, below the bits a 16550A sets when its FIFO is on.
    for (uint8_t iir : {0xFF, 0x03, 0x05, 0x07, 0xCB}) {
        sim_trace_clear();
        Stats start = stats();
        sim_script_reads(u.iir(), std::vector<uint8_t>(18, iir));
        run_isr(port);
        EXPECT_EQ(reads_of(u.iir()), 18u) << int(iir);
        // 18 IIR reads and the end of interrupt make 19 accesses, which leaves no room for an IER
        // access.
        EXPECT_EQ(sim_trace().size(), 19u) << describe_trace(sim_trace());
        EXPECT_EQ(isr_unknown_count - start.unknown, 17u) << int(iir);
        EXPECT_EQ(isr_idle_count - start.idle, 0u) << int(iir);
        EXPECT_EQ(isr_entries - start.entries, 1u);
        EXPECT_TRUE(eoi_is_last());
    }
}

// An open port whose row is moved to an address where nothing answers.
TEST_F(IsrTest, AbsentUartReadsAllOnesAndIsServedSeventeenTimes) {
    constexpr uint16_t EMPTY_SOCKET = 0x2E0;
    ASSERT_EQ(com_set_address(0, EMPTY_SOCKET, -1), 0);
    // Reads from the empty address give FFh, whose low bits are code 7, so the loop takes the
    // unknown-code path with no script at all.
    run_isr(port);
    EXPECT_EQ(reads_of(EMPTY_SOCKET + UART_IIR), 18u);  // 17 passes and the check after the limit
    EXPECT_EQ(isr_unknown_count - before.unknown, 17u);
    EXPECT_TRUE(writes_to(EMPTY_SOCKET + UART_IER).empty());
    EXPECT_EQ(sim_trace().back().port, PIC_CMD);
}

// The pass counter is tested before it is decremented: a busy UART gets at
// most 17 passes, and the 17th may still serve it. After the limit one more
// IIR read asks whether a source is still pending; here none is, so IER is
// left alone.
TEST_F(IsrTest, BusyUartGetsSeventeenPasses) {
    std::vector<uint8_t> iir(17, UART_IIR_RDI), lsr, rbr;
    // Each pass gets two LSR values, data ready and then clear, so it takes exactly one byte and
    // the 17 passes store 17. Only 17 IIR values are scripted; the 18th read is answered by the
    // model, which has nothing pending.
    for (int i = 0; i < 17; ++i) {
        lsr.push_back(UART_LSR_DR);
        lsr.push_back(0);
        rbr.push_back(static_cast<uint8_t>(i));
    }
    sim_script_reads(u.iir(), iir);
    sim_script_reads(u.lsr(), lsr);
    sim_script_reads(u.rbr(), rbr);
    run_isr(port);
    auto p = passes();
    ASSERT_EQ(p.size(), 18u);
    EXPECT_EQ(p.back().size(), 2u) << "the check after the limit, then the end of interrupt";
    EXPECT_TRUE(writes_to(u.ier()).empty());
    EXPECT_EQ(port->rx_count, 17);
    EXPECT_EQ(isr_idle_count - before.idle, 0u) << "ended by the limit, not by idleness";
    EXPECT_TRUE(eoi_is_last());
}

// Whatever source is still pending when the limit ends the passes, the
// line stays up and an edge-triggered IRQ would never come again: each one,
// the transmitter's and the modem lines' as much as the receiver's, gets the
// re-arm (IER read, 0, then its value twice) before the end of interrupt.
// The IIR values are the 16550A's: modem status 00h, THR empty 02h, data
// 04h, line status 06h, character time-out 0Ch, with the FIFO bits C0h.
class IsrPassLimitTest : public IsrTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(IsrPassLimitTest, SourceStillPendingAfterTheLimitIsReArmed) {
    std::vector<uint8_t> iir(17, UART_IIR_RDI), lsr, rbr;
    for (int i = 0; i < 17; ++i) {
        lsr.push_back(UART_LSR_DR);
        lsr.push_back(0);
        rbr.push_back(static_cast<uint8_t>(i));
    }
    iir.push_back(GetParam());  // the check after the limit
    sim_script_reads(u.iir(), iir);
    sim_script_reads(u.lsr(), lsr);
    sim_script_reads(u.rbr(), rbr);
    uint8_t ier = sim_uart_regs(COM1).ier;
    run_isr(port);
    auto p = passes();
    ASSERT_EQ(p.size(), 18u);
    EXPECT_TRUE(trace_is(p.back(), {rd(u.iir(), GetParam()), rd(u.ier(), ier), wr(u.ier(), 0),
                                    wr(u.ier(), ier), wr(u.ier(), ier), wr(PIC_CMD, PIC_EOI)}));
}

INSTANTIATE_TEST_SUITE_P(Sources, IsrPassLimitTest,
                         ::testing::Values(uint8_t{0x00}, uint8_t{0x02}, uint8_t{0x04}, uint8_t{0x06},
                                           uint8_t{0x0C}, uint8_t{0xC0}, uint8_t{0xC2}, uint8_t{0xCC}));

// A peer that sends faster than the passes drain: the first invocation finds
// a byte ready on every one of its 17 passes (scripted) and leaves by its
// limit while the UART still holds 16 more. The IRQ line never dropped, and
// the 8259 latches rising edges only: unless the routine gives a fresh edge
// the port never interrupts again, for those bytes or any later ones.
TEST_F(IsrTest, PortStillInterruptsAfterAFloodOutlastsThePassLimit) {
    std::vector<uint8_t> fifo, passes_took, later{0x61, 0x62, 0x63};
    for (int i = 0; i < 16; ++i) fifo.push_back(static_cast<uint8_t>(0x80 + i));
    sim_uart_peer_send(COM1, fifo.data(), fifo.size());
    // One step of 87000 per byte and some slack let all 16 bytes arrive. Time moves on here
    // without the handler running, which the two assertions below confirm: the FIFO is still full
    // and the request is waiting in the 8259.
    sim_advance(16 * 87000 + 50000);
    ASSERT_EQ(sim_uart_regs(COM1).rx_fifo, 16u);
    ASSERT_NE(sim_pic_irr() & IRQ4_BIT, 0);
    std::vector<uint8_t> lsr;
    for (int i = 0; i < 17; ++i) {
        passes_took.push_back(static_cast<uint8_t>(i));
        lsr.push_back(UART_LSR_DR);
        lsr.push_back(0);
    }
    // While the scripts last, the RBR reads do not touch the model's FIFO, so its 16 bytes outlive
    // the 17 passes. The 18th IIR read is the first to reach the model; it finds them pending and
    // makes the routine re-arm IER.
    sim_script_reads(u.iir(), std::vector<uint8_t>(17, UART_IIR_RDI));
    sim_script_reads(u.lsr(), lsr);
    sim_script_reads(u.rbr(), passes_took);
    sim_deliver();
    // Sent after the first invocation has ended, so these three arrive only if the port still
    // interrupts.
    sim_uart_peer_send(COM1, later.data(), later.size());
    sim_run(20 * 87000);
    // 17 scripted bytes, then the 16 from the FIFO, then the 3 later ones: 36 in all, in the order
    // they were read. A missing edge would leave only the first 17.
    std::vector<uint8_t> want = passes_took;
    want.insert(want.end(), fifo.begin(), fifo.end());
    want.insert(want.end(), later.begin(), later.end());
    EXPECT_EQ(rx_contents(port), want);
    EXPECT_EQ(sim_uart_regs(COM1).rx_fifo, 0u);
}

// ---- Receive step -----------------------------------------------------------

TEST_F(IsrTest, SixteenByteBurstsOnA16550A) {
    std::vector<uint8_t> bytes, lsr(20, UART_LSR_DR);
    for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<uint8_t>(0x40 + i));
    lsr.push_back(0);
    sim_script_reads(u.iir(), {UART_IIR_RX_TIMEOUT, UART_IIR_RDI, UART_IIR_NO_INT});
    sim_script_reads(u.lsr(), lsr);
    sim_script_reads(u.rbr(), bytes);
    run_isr(port);
    auto p = passes();
    ASSERT_EQ(p.size(), 3u);
    // The burst ends by its count of 16, without a 17th LSR read to ask for more. The remaining 4
    // bytes are left to the next pass.
    EXPECT_EQ(count_in(p[0], u.lsr(), false), 16u);
    EXPECT_EQ(count_in(p[0], u.rbr(), false), 16u);
    EXPECT_EQ(count_in(p[1], u.lsr(), false), 5u);  // the fifth finds data ready clear
    EXPECT_EQ(count_in(p[1], u.rbr(), false), 4u);
    EXPECT_EQ(rx_contents(port), bytes);
    EXPECT_EQ(port->rx_total, 20u);
}

TEST_F(IsrTest, BurstEndsWhenDataReadyClears) {
    sim_script_reads(u.iir(), {UART_IIR_RDI, UART_IIR_NO_INT});
    // The fourth LSR value and the third RBR byte are bait: a step that read on after data ready
    // cleared would store the 3 as well.
    sim_script_reads(u.lsr(), {UART_LSR_DR, UART_LSR_DR, 0, UART_LSR_DR});
    sim_script_reads(u.rbr(), {1, 2, 3});
    run_isr(port);
    auto p = passes();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(count_in(p[0], u.lsr(), false), 3u);
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{1, 2}));
}

// Received data reported while LSR shows none: one RBR read, nothing stored.
TEST_F(IsrTest, ReceivedDataWithoutDataReadyTakesOneRbrReadAndStoresNothing) {
    sim_script_reads(u.iir(), {UART_IIR_RDI, UART_IIR_NO_INT});
    sim_script_reads(u.lsr(), {UART_LSR_THRE});
    run_isr(port);
    EXPECT_TRUE(trace_is({rd(u.iir(), UART_IIR_RDI), rd(u.lsr(), UART_LSR_THRE), rd(u.rbr()),
                          rd(u.iir(), UART_IIR_NO_INT), wr(PIC_CMD, PIC_EOI)}));
    EXPECT_EQ(port->rx_count, 0);
    EXPECT_EQ(port->rx_total, 0u);
}

// An emulated PC's UART whose FIFO was reset under a received byte keeps
// reporting it: the read clears the source, and the routine ends idle
// instead of spending its passes on it.
TEST_F(IsrTest, ReceivedDataLeftFromAClearedFifoIsClearedInOnePass) {
    sim_uart_latch_rx_source(COM1, true);
    const std::vector<uint8_t> trigger_level(8, 0x0D);
    sim_uart_peer_send(COM1, trigger_level.data(), trigger_level.size());
    sim_advance(8 * 87000 + 50000);
    // Clears the receiver while its interrupt source is latched. The next two assertions check
    // that the odd state was really reached: IIR reports received data, LSR has none.
    port_out(u.fcr(), UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR);
    ASSERT_EQ(port_in(u.iir()) & UART_IIR_ID, UART_IIR_RDI);
    ASSERT_EQ(port_in(u.lsr()) & UART_LSR_DR, 0);
    sim_trace_clear();
    run_isr(port);
    // The first pass reads RBR once and so drops the source, and the second finds no interrupt.
    // Without that read the loop would run on to its pass limit.
    EXPECT_EQ(passes().size(), 2u) << describe_trace(sim_trace());
    EXPECT_EQ(isr_idle_count - before.idle, 1u);
    EXPECT_EQ(port_in(u.iir()) & UART_IIR_ID, UART_IIR_NO_INT);
    EXPECT_EQ(port->rx_count, 0);
}

// The real 16550A model with a full FIFO: one receive step empties it.
TEST_F(IsrTest, FullFifoIsTakenInOneStep) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<uint8_t>(0xA0 + i));
    sim_uart_peer_send(u.base, bytes.data(), bytes.size());
    sim_advance(16 * 87000 + 50000);
    ASSERT_EQ(sim_uart_regs(u.base).rx_fifo, 16u);
    sim_trace_clear();
    run_isr(port);
    auto p = passes();
    // Only the first pass is pinned down. With nothing scripted, the model decides how many more
    // passes follow, so the test asks for at least the idle one.
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(count_in(p[0], u.rbr(), false), 16u);
    EXPECT_EQ(rx_contents(port), bytes);
    EXPECT_TRUE(eoi_is_last());
}

class SingleByteUartTest : public IsrTest, public testing::WithParamInterface<SimUartModel> {
protected:
    void SetUp() override {
        // Calls the base fixture directly and skips IsrTest::SetUp, which would already have
        // opened the port as a 16550A.
        SerialTest::SetUp();
        port = open_port(GetParam());
        before = stats();
    }
};

TEST_P(SingleByteUartTest, OneBytePerReceiveStep) {
    sim_script_reads(u.iir(), {UART_IIR_RDI, UART_IIR_RDI, UART_IIR_NO_INT});
    // Data ready stays set throughout, so what ends each step is the burst size of 1 and not an
    // empty receiver. The third byte, 33h, is offered but must stay unread.
    sim_script_reads(u.lsr(), {UART_LSR_DR, UART_LSR_DR, UART_LSR_DR});
    sim_script_reads(u.rbr(), {0x31, 0x32, 0x33});
    run_isr(port);
    auto p = passes();
    ASSERT_EQ(p.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(count_in(p[i], u.lsr(), false), 1u) << "pass " << i;
        EXPECT_EQ(count_in(p[i], u.rbr(), false), 1u) << "pass " << i;
    }
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x31, 0x32}));
}

TEST_P(SingleByteUartTest, OneBytePerTransmitStep) {
    queue({0x61, 0x62, 0x63});
    sim_script_reads(u.iir(), {UART_IIR_THRI, UART_IIR_THRI, UART_IIR_NO_INT});
    // One THRE value per pass: without a FIFO the transmitter has room for one byte, so each byte
    // needs an interrupt of its own. After two passes one byte is left, which keeps tx_active at
    // 1.
    sim_script_reads(u.lsr(), {UART_LSR_THRE, UART_LSR_THRE});
    run_isr(port);
    auto p = passes();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(count_in(p[0], u.thr(), true), 1u);
    EXPECT_EQ(count_in(p[1], u.thr(), true), 1u);
    EXPECT_EQ(writes_to(u.thr()), (std::vector<uint8_t>{0x61, 0x62}));
    EXPECT_EQ(port->tx_count, 1);
    EXPECT_EQ(port->tx_active, 1);
    EXPECT_EQ(port->tx_total, 2u);
}

TEST_P(SingleByteUartTest, ReceiverFlushIsOneRead) {
    // With the DCD gate on, the rise of DCD opens the receiver, and opening flushes it first. The
    // flush reads RBR as many times as the burst size, so once here and 16 times on the 16550A in
    // GateTest.
    port->dcd_gate = 1;
    modem_status_pass(UART_MSR_DDCD | UART_MSR_DCD);
    EXPECT_EQ(reads_of(u.rbr()), 1u);
    EXPECT_EQ(port->dcd_present, 1);
}

INSTANTIATE_TEST_SUITE_P(Models, SingleByteUartTest,
                         testing::Values(SimUartModel::U8250, SimUartModel::U16450),
                         [](const testing::TestParamInfo<SimUartModel>& info) {
                             // The letter in front keeps the name readable; GoogleTest wants these
                             // names unique and made of letters, digits and underscores.
                             return std::string("U") + model_name(info.param);
                         });

TEST_F(IsrTest, LineErrorsAreCountedPerBitAndTheByteIsStored) {
    struct Case {
        uint8_t lsr;
        int16_t overrun, parity, framing, breaks;
    };
    // LSR bit 0 is data ready and bits 1 to 4 are overrun, parity, framing and break. Each set bit
    // raises its own counter, so 19h counts both a framing error and a break for one byte, and 1Fh
    // raises all four.
    const Case cases[] = {
        {0x01, 0, 0, 0, 0}, {0x03, 1, 0, 0, 0}, {0x05, 0, 1, 0, 0}, {0x09, 0, 0, 1, 0},
        {0x11, 0, 0, 0, 1}, {0x1F, 1, 1, 1, 1}, {0x19, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        port->overrun_errors = 0;
        port->parity_errors = 0;
        port->framing_errors = 0;
        port->break_count = 0;
        port->lsr_seen = 0;
        com_flush(COM_FLUSH_RX, port);
        receive({0x5A}, {c.lsr});
        EXPECT_EQ(port->overrun_errors, c.overrun) << int(c.lsr);
        EXPECT_EQ(port->parity_errors, c.parity) << int(c.lsr);
        EXPECT_EQ(port->framing_errors, c.framing) << int(c.lsr);
        EXPECT_EQ(port->break_count, c.breaks) << int(c.lsr);
        // The burst ends with one more LSR read that returns THRE alone. That value must leave no
        // mark in lsr_seen.
        EXPECT_EQ(port->lsr_seen, c.lsr) << int(c.lsr);
        EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x5A})) << int(c.lsr);
    }
}

// The status byte: MSR's line bits over LSR bits 1-4 shifted down.
TEST_F(IsrTest, StatusWordsStoreAStatusByteAfterEachByte) {
    port->status_words = 1;
    sim_script_reads(u.msr(), {0xB0, 0x30});
    // The first LSR value is 0Bh; shifted down by one, its low four bits are 5, and with B0h from
    // MSR the status byte is B5h. The second is 11h, which gives 8, and with 30h the result is
    // 38h.
    receive({0x7A, 0x7B}, {UART_LSR_DR | UART_LSR_OE | UART_LSR_FE, UART_LSR_DR | UART_LSR_BI});
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x7A, 0xB5, 0x7B, 0x38}));
    EXPECT_EQ(port->rx_total, 4u) << "status bytes count too";
    // One call takes the byte and its status together, the byte in the low half and the status in
    // the high half. The cast keeps a result with bit 15 set from comparing as a negative number.
    EXPECT_EQ(static_cast<uint16_t>(com_getc(port)), 0xB57A);
}

TEST_F(IsrTest, FullRingDropsEachByteAndEachStatusByte) {
    for (int16_t words : {0, 1}) {
        com_flush(COM_FLUSH_RX, port);
        port->status_words = words;
        port->rx_total = 0;
        // Filling the ring completely brings rx_head round to 0 again, where the oldest byte is.
        // Storing without a check for room would therefore overwrite that byte, which is why the
        // head and the front byte are checked below.
        fill_rx(port, port->rx_size);
        receive_clean({0x01, 0x02});
        // The second round expects 4, not 2 more than that, so the drop count has to be back at 0
        // when each round starts its pass.
        EXPECT_EQ(port->rx_dropped, words ? 4 : 2) << "status words " << words;
        EXPECT_EQ(port->rx_count, port->rx_size);
        EXPECT_EQ(port->rx_total, 0u);
        EXPECT_EQ(port->rx_head, 0);
        EXPECT_EQ(rx_contents(port).front(), 0x00) << "nothing is overwritten";
    }
}

TEST_F(IsrTest, MatchCharArrivalsAreCounted) {
    port->match_char = 0x41;
    // C1h is 41h with the top bit set. It must not count, so the comparison uses all eight bits.
    receive_clean({0x41, 0x42, 0x41, 0xC1});
    EXPECT_EQ(port->match_count, 2);
    port->match_char = -1;  // as open leaves it: no byte matches, FFh included
    receive_clean({0xFF, 0xFF});
    EXPECT_EQ(port->match_count, 2);
}

// ---- Software flow control on the receive side ----------------------------------

class XonXoffTest : public IsrTest {
protected:
    // Sets the fields directly on the open port, so the tests rest on the service body alone and
    // not on the call that normally configures flow control.
    void SetUp() override {
        IsrTest::SetUp();
        port->xonxoff = COM_XONXOFF_ON;
        port->xoff_char = 0x13;
        port->xon_char = 0x11;
    }
};

TEST_F(XonXoffTest, XoffHoldsTheTransmitterAndIsStored) {
    queue({1, 2, 3});
    // No transmit pass is scripted, so the three queued bytes stay in the ring. Holding also takes
    // the transmitter out of service, with tx_active 0 and IER bit 1 off, so that an empty THR
    // does not keep interrupting.
    receive_clean({0x13});
    EXPECT_EQ(port->tx_held, 1);
    EXPECT_EQ(port->flow_event, FLOW_XOFF_RECEIVED);
    EXPECT_EQ(port->tx_active, 0);
    EXPECT_EQ(ier_of(port) & UART_IER_THRI, 0);
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x13}));
}

TEST_F(XonXoffTest, XonReleasesRestartsAndIsNotStored) {
    queue({1, 2, 3});
    // Brings the port into the held state and stores the 13h. The ring must still hold just that
    // byte after the XON, which shows that 11h was taken out of the data.
    receive_clean({0x13});
    sim_trace_clear();
    receive_clean({0x11});
    EXPECT_EQ(port->tx_held, 0);
    EXPECT_EQ(port->flow_event, FLOW_XON_RECEIVED);
    EXPECT_EQ(port->tx_active, 1);
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x13}));
    // The kick: IER bit 1 off, then on.
    auto ier = writes_to(u.ier());
    // The off step and the on step take two IER writes each, so elements 0 and 2 are the first
    // write of each step.
    ASSERT_EQ(ier.size(), 4u);
    EXPECT_EQ(ier[0] & UART_IER_THRI, 0);
    EXPECT_EQ(ier[2] & UART_IER_THRI, UART_IER_THRI);
}

// A byte with a line error is not taken for XON or XOFF; on a 16550A the
// mark covers the rest of that burst, and the next pass looks again.
TEST_F(XonXoffTest, LineErrorMarkSkipsFlowControlForTheRestOfThePass) {
    receive({0x13}, {0x19});
    EXPECT_EQ(port->framing_errors, 1);
    EXPECT_EQ(port->break_count, 1);
    EXPECT_EQ(port->tx_held, 0);
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x13}));

    // The parity error on 41h sets the mark, and the 13h behind it in the same burst is then
    // stored as plain data although its own LSR value is clean.
    receive({0x41, 0x13}, {UART_LSR_DR | UART_LSR_PE, UART_LSR_DR});
    EXPECT_EQ(port->tx_held, 0) << "clean XOFF after an error in the same burst";

    receive_clean({0x13});
    EXPECT_EQ(port->tx_held, 1) << "a new pass clears the mark";
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x13, 0x41, 0x13, 0x13}));
}

TEST_F(XonXoffTest, BelowHighWaterNoXoff) {
    port->rx_high_water = 3;
    // Two bytes are in the ring, and the received one brings the count to 3, equal to the mark.
    // That must not yet send an XOFF.
    fill_rx(port, 2);
    receive_clean({0x41});
    EXPECT_TRUE(writes_to(u.thr()).empty());
    EXPECT_EQ(port->xoff_sent, 0);
}

// ---- Hardware flow control on the receive side -------------------------------------

TEST_F(IsrTest, RtsIsLeftAloneInRequestMode) {
    port->rts_mode = COM_RTS_REQUEST;
    port->rx_high_water = 1;
    // Four bytes against a mark of 1, so the ring is well past high water. The missing MCR write
    // is thus due to the mode and not to the fill level.
    fill_rx(port, 4);
    receive_clean({0x41});
    EXPECT_TRUE(writes_to(u.mcr()).empty());
}

// ---- Transmit step ----------------------------------------------------------------

// With XON/XOFF on, one FIFO slot stays free for the XOFF that the receive
// step writes without a test.
TEST_F(IsrTest, TransmitStepOnA16550AFillsTheFifo) {
    struct Case {
        int16_t xonxoff;
        uint16_t burst;
    };
    // 20 queued bytes are more than either burst, so the step stops at its limit and not at an
    // empty ring. 4 bytes remain with XON/XOFF off and 5 with it on, and tx_active stays 1.
    const Case cases[] = {{0, 16}, {1, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "XON/XOFF " << c.xonxoff);
        // The flush also brings tx_tail back to 0. The second round relies on this, as it expects
        // the tail at 15 and not at 16 + 15.
        com_flush(COM_FLUSH_TX, port);
        port->tx_total = 0;
        port->xonxoff = c.xonxoff;
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<uint8_t>(i));
        for (uint8_t b : bytes) ASSERT_EQ(com_queue_byte(b, port), 0);
        // Setting the flag is enough here: the transmit interrupt comes from the scripted IIR, so
        // IER bit 1 need not be on.
        port->tx_active = 1;
        sim_trace_clear();
        transmit_pass();
        EXPECT_EQ(writes_to(u.thr()), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.burst));
        EXPECT_EQ(port->tx_count, 20 - c.burst);
        EXPECT_EQ(port->tx_tail, c.burst);
        EXPECT_EQ(port->tx_total, c.burst);
        EXPECT_EQ(port->tx_active, 1);
    }
}

TEST_F(IsrTest, BurstStopsWhenTheRingEmptiesAfterFiveBytes) {
    queue({1, 2, 3, 4, 5});
    transmit_pass();
    EXPECT_EQ(writes_to(u.thr()), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // The step that takes the last byte also switches the transmitter off, in the same pass. It
    // does not wait for another interrupt to find the ring empty.
    EXPECT_EQ(port->tx_active, 0);
    EXPECT_EQ(ier_of(port) & UART_IER_THRI, 0);
    EXPECT_EQ(port->tx_count, 0);
    EXPECT_EQ(port->tx_total, 5u);
    EXPECT_TRUE(eoi_is_last());
}

TEST_F(IsrTest, TransmitTailWraps) {
    // The three bytes go to indexes 62, 63 and 0 of the 64-byte ring, and the tail ends at 1. Head
    // and tail must be moved together, or the ring would no longer agree with its count of 0.
    port->tx_head = 62;
    port->tx_tail = 62;
    queue({0xE0, 0xE1, 0xE2});
    transmit_pass();
    EXPECT_EQ(writes_to(u.thr()), (std::vector<uint8_t>{0xE0, 0xE1, 0xE2}));
    EXPECT_EQ(port->tx_tail, 1);
}

// A flushed ring leaves tx_active 0 with IER bit 1 on: the next transmit
// interrupt switches it off without writing.
TEST_F(IsrTest, InactiveTransmitterIsSwitchedOff) {
    queue({1, 2});
    com_flush(COM_FLUSH_TX, port);
    transmit_pass();
    EXPECT_TRUE(writes_to(u.thr()).empty());
    EXPECT_EQ(ier_of(port) & UART_IER_THRI, 0);
}

TEST_F(IsrTest, ThrNotEmptyWritesNothing) {
    queue({1, 2});
    // A transmit interrupt with THRE clear must change nothing: writing now could overwrite a byte
    // in THR. The port stays active so that the next interrupt can send.
    transmit_pass(0x00);
    EXPECT_TRUE(writes_to(u.thr()).empty());
    EXPECT_EQ(port->tx_count, 2);
    EXPECT_EQ(port->tx_active, 1);
}

TEST_F(XonXoffTest, HeldTransmitterSendsNothingAndStaysArmed) {
    queue({1, 2, 3});
    // Set by hand, with tx_active still 1. Receiving an XOFF would also have cleared tx_active,
    // and the step would then have taken the path that switches IER bit 1 off.
    port->tx_held = 1;
    transmit_pass();
    EXPECT_TRUE(writes_to(u.thr()).empty());
    EXPECT_TRUE(writes_to(u.ier()).empty());
    EXPECT_EQ(port->tx_active, 1);
    EXPECT_EQ(port->tx_count, 3);
}

TEST_F(IsrTest, CtsLowInRtsCtsModeEndsThePassUntouched) {
    port->rts_mode = COM_RTS_CTS;
    // Done before queue, which clears the trace, so the MSR read counted below is the transmit
    // step's own.
    sim_uart_set_cts(u.base, false);
    queue({1, 2, 3});
    transmit_pass();
    EXPECT_TRUE(writes_to(u.thr()).empty());
    EXPECT_TRUE(writes_to(u.mcr()).empty());
    EXPECT_TRUE(writes_to(u.ier()).empty());
    EXPECT_EQ(reads_of(u.msr()), 1u) << "the pass ends at the first CTS test";
    EXPECT_EQ(port->tx_active, 1);
    EXPECT_EQ(ier_of(port) & UART_IER_THRI, UART_IER_THRI);
}

// Under the DSR mode each byte is sent after an MSR read that finds DSR
// high; CTS is not looked at and RTS is never touched.
TEST_F(IsrTest, DsrModeTestsDsrBeforeEveryByte) {
    struct Case {
        const char* name;
        bool dsr, cts;
        std::vector<uint8_t> sent;
    };
    const Case cases[] = {
        {"DSR low, CTS high", false, true, {}},
        {"DSR high, CTS low", true, false, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port->rts_mode = COM_RTS_DSR;
        sim_uart_set_dsr(u.base, c.dsr);
        sim_uart_set_cts(u.base, c.cts);
        (void)port_in(u.msr());  // no deltas left from the line changes
        queue({1, 2, 3});
        transmit_pass();
        std::vector<std::vector<SimIo>> p = passes();
        ASSERT_FALSE(p.empty());
        // Each MSR read comes before the THR write it allows.
        std::vector<Access> expected = {rd(u.iir(), UART_IIR_THRI), rd(u.lsr())};
        for (uint8_t b : c.sent) {
            expected.push_back(rd(u.msr()));
            expected.push_back(wr(u.thr(), b));
        }
        if (c.sent.empty()) expected.push_back(rd(u.msr()));
        std::vector<SimIo> head(p[0].begin(), p[0].begin() + std::min(p[0].size(), expected.size()));
        EXPECT_TRUE(trace_is(head, expected));
        EXPECT_EQ(writes_to(u.thr()), c.sent);
        EXPECT_EQ(reads_of(u.msr()), c.sent.empty() ? 1u : c.sent.size());
        EXPECT_TRUE(writes_to(u.mcr()).empty());
        EXPECT_EQ(port->tx_active, c.sent.empty() ? 1 : 0);
        EXPECT_EQ(port->tx_count, 3 - c.sent.size());
        EXPECT_EQ(ier_of(port) & UART_IER_THRI, c.sent.empty() ? UART_IER_THRI : 0)
            << "held: armed for the rise; sent: stopped";
        com_flush(COM_FLUSH_TX, port);
    }
}

TEST_F(IsrTest, CtsLowInRequestModeRaisesRts) {
    port->rts_mode = COM_RTS_REQUEST;
    sim_uart_set_cts(u.base, false);
    // RTS starts low so that raising it shows up as a write. DTR and OUT2 must survive that write;
    // on a PC, OUT2 connects the UART to its IRQ line.
    port_out(u.mcr(), UART_MCR_DTR | UART_MCR_OUT2);
    queue({1, 2, 3});
    transmit_pass();
    EXPECT_TRUE(writes_to(u.thr()).empty());
    EXPECT_EQ(writes_to(u.mcr()), (std::vector<uint8_t>{UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2}));
    EXPECT_EQ(port->rts_raised, 1);
    EXPECT_EQ(reads_of(u.msr()), 1u);
    EXPECT_EQ(port->tx_active, 1);
}

TEST_F(IsrTest, CtsHighSendsWithoutTouchingRts) {
    for (int16_t mode : {COM_RTS_REQUEST, COM_RTS_CTS}) {
        port->rts_mode = mode;
        sim_uart_set_cts(u.base, true);
        // The first round empties the ring and switches the transmitter off, so each mode has to
        // queue and arm again.
        queue({1, 2});
        transmit_pass();
        EXPECT_EQ(writes_to(u.thr()), (std::vector<uint8_t>{1, 2})) << "mode " << mode;
        EXPECT_TRUE(writes_to(u.mcr()).empty()) << "mode " << mode;
    }
}

// ---- Modem-status step ---------------------------------------------------------------

TEST_F(IsrTest, RiseOfTheHoldingLineRestartsTheTransmitter) {
    struct Case {
        int16_t rts_mode;
        uint8_t msr;
        bool restarts;
    };
    constexpr uint8_t CTS_UP = UART_MSR_DCTS | UART_MSR_CTS;
    constexpr uint8_t DSR_UP = UART_MSR_DDSR | UART_MSR_DSR;
    const Case cases[] = {
        {COM_RTS_CTS, CTS_UP, true},
        {COM_RTS_REQUEST, CTS_UP, true},
        {COM_RTS_OFF, CTS_UP, false},
        {COM_RTS_CTS, UART_MSR_CTS, false},
        {COM_RTS_CTS, UART_MSR_DCTS, false},  // CTS fell
        {COM_RTS_DSR, DSR_UP, true},
        {COM_RTS_DSR, DSR_UP | CTS_UP, true},
        {COM_RTS_DSR, UART_MSR_DSR | UART_MSR_CTS, false},  // levels without a change
        {COM_RTS_DSR, UART_MSR_DDSR | UART_MSR_CTS, false},  // DSR fell
        {COM_RTS_DSR, CTS_UP, false},                        // CTS is not the holding line
        {COM_RTS_CTS, DSR_UP, false},
        {COM_RTS_REQUEST, DSR_UP, false},
        {COM_RTS_OFF, DSR_UP, false},
    };
    for (const Case& c : cases) {
        port->rts_mode = c.rts_mode;
        port->tx_active = 0;
        port->msr_seen = 0;
        sim_trace_clear();
        modem_status_pass(c.msr);
        EXPECT_EQ(port->tx_active, c.restarts ? 1 : 0) << c.rts_mode << " " << int(c.msr);
        EXPECT_EQ(writes_to(u.ier()).size(), c.restarts ? 4u : 0u) << c.rts_mode << " " << int(c.msr);
        EXPECT_EQ(port->msr_seen, c.msr);
    }
}

// One modem-status interrupt: the gates and line states before it, the MSR value it reads, and the
// states and receiver change expected after it.
struct GateCase {
    const char* name;
    int16_t dsr_gate, dsr_present, dcd_gate, dcd_present;
    uint8_t msr;
    int16_t dsr_after, dcd_after;
    int ier_change;  // +1 receive sources set (after a receiver flush), -1 cleared, 0 untouched
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class GateTest : public IsrTest, public testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, ModemStatusStep) {
    const GateCase& c = GetParam();
    port->dsr_gate = c.dsr_gate;
    port->dsr_present = c.dsr_present;
    port->dcd_gate = c.dcd_gate;
    port->dcd_present = c.dcd_present;
    // The starting state is the opposite of the expected change, so that opening and closing both
    // become visible. For the untouched cases the receiver starts enabled.
    port->rx_enabled = c.ier_change > 0 ? 0 : 1;
    port_out(u.ier(), c.ier_change > 0 ? UART_IER_MSI : 0x0D);
    sim_trace_clear();
    modem_status_pass(c.msr);
    EXPECT_EQ(port->dsr_present, c.dsr_after);
    EXPECT_EQ(port->dcd_present, c.dcd_after);
    EXPECT_EQ(reads_of(u.rbr()), c.ier_change > 0 ? 16u : 0u) << "receiver flush: B reads of RBR";
    if (c.ier_change > 0) {
        EXPECT_EQ(ier_of(port), 0x0D);
        EXPECT_EQ(port->rx_enabled, 1);
    } else if (c.ier_change < 0) {
        // Closing removes the receive and line-status sources, taking 0Dh to 08h, but keeps the
        // modem-status one. Without it the port would not notice the line coming back and could
        // not reopen the receiver.
        EXPECT_EQ(ier_of(port), UART_IER_MSI);
        EXPECT_EQ(port->rx_enabled, 0);
    } else {
        EXPECT_TRUE(writes_to(u.ier()).empty());
    }
}

constexpr uint8_t DSR_UP = UART_MSR_DDSR | UART_MSR_DSR;
// A change bit without its level bit means that the line went low; with the level bit, as in the
// UP values, it went high.
constexpr uint8_t DSR_DOWN = UART_MSR_DDSR;
constexpr uint8_t DCD_UP = UART_MSR_DDCD | UART_MSR_DCD;
constexpr uint8_t DCD_DOWN = UART_MSR_DDCD;

// The receiver opens only when each gate that is on has its line present. In DsrRiseWaitsForDcd
// the rise is recorded, dsr_present going from 0 to 1, but DCD is gated and absent, so IER stays
// as it is. A line whose gate is off is not even recorded.
INSTANTIATE_TEST_SUITE_P(
    Branches, GateTest,
    testing::Values(GateCase{"DsrRiseOpens", 1, 0, 0, 0, DSR_UP, 1, 0, +1},
                    GateCase{"DsrRiseWaitsForDcd", 1, 0, 1, 0, DSR_UP, 1, 0, 0},
                    GateCase{"DsrRiseWithDcdPresentOpens", 1, 0, 1, 1, DSR_UP, 1, 1, +1},
                    GateCase{"DsrFallCloses", 1, 1, 0, 0, DSR_DOWN, 0, 0, -1},
                    GateCase{"DsrChangeWithoutGateIgnored", 0, 0, 0, 0, DSR_UP, 0, 0, 0},
                    GateCase{"DsrLevelWithoutDeltaIgnored", 1, 0, 0, 0, UART_MSR_DSR, 0, 0, 0},
                    GateCase{"DcdRiseOpens", 0, 0, 1, 0, DCD_UP, 0, 1, +1},
                    GateCase{"DcdRiseWaitsForDsr", 1, 0, 1, 0, DCD_UP, 0, 1, 0},
                    GateCase{"DcdFallCloses", 0, 0, 1, 1, DCD_DOWN, 0, 0, -1},
                    GateCase{"DcdChangeWithoutGateIgnored", 0, 0, 0, 0, DCD_UP, 0, 0, 0},
                    // DSR is judged first, so its rise counts when DCD's is judged.
                    GateCase{"BothRiseTogether", 1, 0, 1, 0, DSR_UP | DCD_UP, 1, 1, +1},
                    GateCase{"NonzeroGateCountsAsOn", 5, 0, 0, 0, DSR_UP, 1, 0, +1}),
    [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// ---- Exit sequence ----------------------------------------------------------------------

TEST_F(IsrTest, IerRearmWritesZeroThenTheValueTwice) {
    port->ier_rearm = 1;
    sim_script_reads(u.iir(), {UART_IIR_NO_INT});
    run_isr(port);
    // Writing 0 drops the IRQ line and restoring the value raises it again if a source is pending,
    // which gives the edge-triggered 8259 a new edge. The value is read first, since it has to be
    // put back, and the acknowledgement comes after all of it.
    EXPECT_TRUE(trace_is({rd(u.iir(), UART_IIR_NO_INT), rd(u.ier(), 0x0D), wr(u.ier(), 0x00),
                          wr(u.ier(), 0x0D), wr(u.ier(), 0x0D), wr(PIC_CMD, PIC_EOI)}));
}

TEST_F(IsrTest, IerRearmIsSkippedAfterATransmitStepSawThrBusy) {
    port->ier_rearm = 1;
    // The one LSR read returns 0, so THR counts as busy and the exit must not touch IER at all.
    transmit_pass(0x00);
    EXPECT_TRUE(trace_is({rd(u.iir(), UART_IIR_THRI), rd(u.lsr(), 0x00), rd(u.iir(), UART_IIR_NO_INT),
                          wr(PIC_CMD, PIC_EOI)}));
}

TEST_F(IsrTest, IerRearmFollowsATransmitStepThatSent) {
    port->ier_rearm = 1;
    queue({1, 2});
    transmit_pass();
    auto ier = accesses_to(u.ier());
    // Sending both bytes empties the ring, and switching the transmitter off adds IER accesses of
    // its own. The re-arm is therefore looked for in the last four, and this check keeps the index
    // arithmetic from going below zero.
    ASSERT_GE(ier.size(), 4u);
    EXPECT_FALSE(ier[ier.size() - 4].write);
    EXPECT_EQ(ier[ier.size() - 3].value, 0x00);
    EXPECT_TRUE(eoi_is_last());
}

TEST_F(IsrTest, NoRearmWhenOff) {
    sim_script_reads(u.iir(), {UART_IIR_NO_INT});
    run_isr(port);
    EXPECT_EQ(accesses_to(u.ier()).size(), 0u);
}

// ---- Entries ------------------------------------------------------------------------------

TEST_F(IsrTest, DedicatedEntryServesItsSlot) {
    ComPort* com2 = open_port(PortSpec{1, SimUartModel::U16550A, 16, 16});
    // The dedicated entries find their port through com_isr_slot, and the open is what fills it.
    // COM1 is open as well, but the trace below may hold COM2 accesses only.
    ASSERT_EQ(com_isr_slot[1], com2);
    sim_script_reads(COM2 + UART_IIR, {UART_IIR_NO_INT});
    run_entry(com_isr_port1);
    EXPECT_TRUE(trace_is({rd(COM2 + UART_IIR, UART_IIR_NO_INT), wr(PIC_CMD, PIC_EOI)}));
}

// Another device on the IRQ line may interrupt before the open has filled
// the slot: nothing to serve, but the 8259 needs its end of interrupt.
TEST_F(IsrTest, DedicatedEntryWithAnEmptySlotOnlyAcknowledges) {
    uint32_t entries = isr_entries;
    run_entry(com_isr_port3);
    EXPECT_TRUE(trace_is({wr(PIC_CMD, PIC_EOI)}));
    // The counter belongs to the service body, which an entry without a port does not reach.
    EXPECT_EQ(isr_entries, entries);
}

class SharedEntryTest : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        port5 = open_port(PortSpec{5, SimUartModel::U16550A, 16, 16});
    }
    ComPort* port5 = nullptr;
    // Must be the address that port index 5 is opened at, because the scripts and trace checks use
    // it while the service body goes by the record.
    Uart u5{0x2D8};
};

TEST_F(SharedEntryTest, StatusPortDependsOnTheBoardType) {
    struct Case {
        int16_t type;
        uint16_t status_port;
    };
    // Types 2, 4 and 6 read the status at the base plus 1, the others at the base itself.
    // Scripting the expected port alone would not show a wrong read, so the whole trace is
    // compared.
    const Case cases[] = {{2, 0x301}, {-1, 0x300}, {3, 0x300}, {4, 0x301}, {6, 0x301}, {7, 0x300}};
    for (const Case& c : cases) {
        ASSERT_EQ(com_set_shared_irq(0x300, c.type), 0);
        sim_trace_clear();
        // The low five bits of 25h are 5, which selects port5. The status variable keeps the byte
        // as read, with the upper bits.
        sim_script_reads(c.status_port, {0x25});
        sim_script_reads(u5.iir(), {UART_IIR_NO_INT});
        run_entry(com_isr_shared);
        EXPECT_TRUE(
            trace_is({rd(c.status_port, 0x25), rd(u5.iir(), UART_IIR_NO_INT), wr(PIC_CMD, PIC_EOI)}))
            << "type " << c.type;
        EXPECT_EQ(shared_irq_status, 0x25);
    }
}

TEST_F(SharedEntryTest, ServesThePortTheStatusNames) {
    ASSERT_EQ(com_set_shared_irq(0x300, 2), 0);
    sim_script_reads(0x301, {0xE5});  // only the low five bits name the port
    sim_script_reads(u5.iir(), {UART_IIR_RDI, UART_IIR_NO_INT});
    sim_script_reads(u5.lsr(), {UART_LSR_DR, 0});
    sim_script_reads(u5.rbr(), {0x77});
    run_entry(com_isr_shared);
    EXPECT_EQ(rx_contents(port5), (std::vector<uint8_t>{0x77}));
    EXPECT_EQ(shared_irq_status, 0xE5);
}

TEST_F(SharedEntryTest, NoRecordAtTheIndexOnlyAcknowledges) {
    ASSERT_EQ(com_set_shared_irq(0x300, 2), 0);
    uint32_t entries = isr_entries;
    // Only port 5 is open, so index 7 has no record. The status port is still read, since nothing
    // else says which port asked.
    sim_script_reads(0x301, {0x07});
    run_entry(com_isr_shared);
    EXPECT_TRUE(trace_is({rd(0x301, 0x07), wr(PIC_CMD, PIC_EOI)}));
    EXPECT_EQ(isr_entries, entries);
}

TEST_F(SharedEntryTest, ClosedRecordIsNotTouched) {
    ASSERT_EQ(com_set_shared_irq(0x300, 2), 0);
    // The record stays in memory after the close, so finding one at the index is not enough: the
    // entry must also see that it is closed. The copy is taken after the close to compare against
    // that state.
    com_close(port5);
    sim_trace_clear();
    ComPort copy;
    memcpy(static_cast<void*>(&copy), port5, sizeof copy);
    sim_script_reads(0x301, {0x05});
    run_entry(com_isr_shared);
    EXPECT_TRUE(trace_is({rd(0x301, 0x05), wr(PIC_CMD, PIC_EOI)}));
    EXPECT_EQ(memcmp(static_cast<void*>(&copy), port5, sizeof copy), 0);
}

// ---- The real UART models, end to end -------------------------------------------------------

class ModelTest : public SerialTest, public testing::WithParamInterface<SimUartModel> {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        // Rings of 256 hold the 200 bytes of each test at once, so nothing is refused or dropped
        // whatever the speed of the model.
        port = open_port(GetParam(), 256, 256);
        // These tests judge by the bytes sent and received and by the port record, and the long
        // runs would only fill the trace.
        sim_trace_enable(false);
    }
    ComPort* port = nullptr;
    Uart u{COM1};
};

TEST_P(ModelTest, QueuedBlockLeavesInOrderAndTheTransmitterGoesIdle) {
    std::vector<uint8_t> bytes;
    // The factor 7 is odd, so the 200 values modulo 256 are all different, and a lost, doubled or
    // swapped byte shows in the comparison.
    for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
    // The first half goes in as a block, the second byte by byte, so com_putc has to add to a
    // transmitter that com_write has already started.
    ASSERT_EQ(com_write(bytes.data(), 100, port), 0);
    for (int i = 100; i < 200; ++i) ASSERT_EQ(com_putc(bytes[i], port), 0);
    ASSERT_TRUE(sim_run_until([&] { return sim_uart_sent(u.base).size() >= 200; }, 100000000));
    // The last byte has gone out, but the transmitter may still be armed. The extra time lets a
    // remaining interrupt switch it off, and would also bring to light a byte sent too many.
    sim_run(1000000);
    std::vector<uint8_t> sent;
    for (const SimTxByte& b : sim_uart_sent(u.base)) sent.push_back(b.value);
    EXPECT_EQ(sent, bytes);
    EXPECT_EQ(port->tx_active, 0);
    EXPECT_EQ(ier_of(port) & UART_IER_THRI, 0);
    EXPECT_EQ(port->tx_total, 200u);
    EXPECT_EQ(port->tx_count, 0);
}

TEST_P(ModelTest, ReceivedBytesReachTheRingInOrder) {
    std::vector<uint8_t> bytes;
    // The values run from FFh down to 38h, all different, so the order is checked as well as the
    // count.
    for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<uint8_t>(255 - i));
    sim_uart_peer_send(u.base, bytes.data(), bytes.size());
    ASSERT_TRUE(sim_run_until([&] { return port->rx_count >= 200; }, 100000000));
    EXPECT_EQ(rx_contents(port), bytes);
    EXPECT_EQ(port->rx_total, 200u);
    EXPECT_EQ(port->rx_dropped, 0);
    EXPECT_EQ(port->overrun_errors, 0);
    EXPECT_EQ(sim_pic_isr(), 0) << "every interrupt was acknowledged";
}

TEST_P(ModelTest, LineErrorsFromThePeerAreCounted) {
    const uint8_t bytes[3] = {0x10, 0x20, 0x30};
    // The error bits go with each of the three bytes, so the parity count must be 3 while the
    // bytes themselves are stored as sent.
    sim_uart_peer_send(u.base, bytes, 3, UART_LSR_PE);
    ASSERT_TRUE(sim_run_until([&] { return port->rx_count >= 3; }, 10000000));
    EXPECT_EQ(port->parity_errors, 3);
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x10, 0x20, 0x30}));
}

INSTANTIATE_TEST_SUITE_P(Models, ModelTest,
                         testing::Values(SimUartModel::U8250, SimUartModel::U16450,
                                         SimUartModel::U16550A),
                         [](const testing::TestParamInfo<SimUartModel>& info) {
                             return std::string("U") + model_name(info.param);
                         });

// RTS/CTS end to end: nothing leaves while CTS is low; the CTS rise's
// modem-status interrupt restarts the transmitter.
TEST_F(IsrTest, QueuedBytesWaitForCtsAndGoOutWhenItRises) {
    sim_trace_enable(false);
    port->rts_mode = COM_RTS_CTS;
    sim_uart_set_cts(u.base, false);
    // Lets the fall of CTS raise its modem-status interrupt and have it served before anything is
    // queued, so that the only CTS change left to come is the rise.
    sim_run(100000);
    const uint8_t bytes[4] = {0xC0, 0xC1, 0xC2, 0xC3};
    ASSERT_EQ(com_write(bytes, 4, port), 0);
    sim_run(2000000);
    EXPECT_TRUE(sim_uart_sent(u.base).empty());
    // The port counts as active although nothing has left: the transmit step has seen CTS low and
    // ended its pass with the ring intact. That interrupt is used up, so the bytes go out only
    // once something restarts the transmitter.
    EXPECT_EQ(port->tx_active, 1);
    sim_uart_set_cts(u.base, true);
    ASSERT_TRUE(sim_run_until([&] { return sim_uart_sent(u.base).size() >= 4; }, 10000000));
    EXPECT_EQ(sim_uart_sent(u.base)[0].value, 0xC0);
    EXPECT_EQ(sim_uart_sent(u.base)[3].value, 0xC3);
}

}  // namespace
}  // namespace wf_test
