// The UART models as a driver sees them through their registers: what each
// register reads, which read or write clears which interrupt source, FIFOs,
// modem lines, loopback and the pacing of both directions.
#include <gtest/gtest.h>

#include "tests/sim/helpers.h"

using namespace simtest;

namespace {

struct SimUartTest : ::testing::Test {
    void SetUp() override { sim_reset(); }
    void add(SimUartModel model) { sim_add_uart(COM1, model, IRQ4); }
    // Sets the enable bit, empties both FIFOs and picks the receive trigger in one write, since
    // FCR is written whole.
    void fifo_on(uint8_t trigger = UART_FCR_TRIGGER_1) {
        wr(UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT | trigger);
    }
};

// ---- models ------------------------------------------------------------------------

TEST_F(SimUartTest, AbsentUartAndNoneModelReadFFhOnEveryRegister) {
    // COM2 gets the None model while COM1 has no device added at all; both must look like an empty
    // bus.
    sim_add_uart(COM2, SimUartModel::None, IRQ3);
    for (uint8_t reg = 0; reg < 8; ++reg) {
        // Writing zero first would expose a register that stores what it is given, as it would
        // then read 0x00 and not 0xFF.
        wr(reg, 0x00, COM2);
        EXPECT_EQ(rd(reg, COM2), 0xFF) << "None, register " << int(reg);
        EXPECT_EQ(rd(reg, COM1), 0xFF) << "no device, register " << int(reg);
    }
}

// Divisor 12 is 9600 baud. IER is zero, so IIR reports nothing even though the transmitter is
// empty.
TEST_F(SimUartTest, RegistersStartAsTheBiosLeavesThem) {
    for (SimUartModel model : {SimUartModel::U8250, SimUartModel::U16450, SimUartModel::U16550A}) {
        sim_reset();
        add(model);
        EXPECT_EQ(rd(UART_IER), 0x00);
        EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);
        EXPECT_EQ(rd(UART_LCR), UART_LCR_WLEN8);
        EXPECT_EQ(rd(UART_MCR), 0x00);
        EXPECT_EQ(rd(UART_LSR), UART_LSR_THRE | UART_LSR_TEMT);
        EXPECT_EQ(sim_uart_regs(COM1).divisor, 12);
    }
}

// Expected read-backs that identify a model: the 8250 has no scratch register to hold 0x55, and
// the 16550A alone answers an FCR enable with the two top IIR bits.
struct ModelCase {
    SimUartModel model;
    uint8_t scr_after_55h;
    uint8_t iir_after_fcr_81h;
};

TEST_F(SimUartTest, ScratchRegisterAndFifoBitsTellTheModelsApart) {
    const ModelCase cases[] = {
        {SimUartModel::U8250, 0xFF, 0x01},
        {SimUartModel::U16450, 0x55, 0x01},
        {SimUartModel::U16550A, 0x55, 0xC1},
    };
    for (const ModelCase& c : cases) {
        sim_reset();
        add(c.model);
        wr(UART_SCR, 0x55);
        EXPECT_EQ(rd(UART_SCR), c.scr_after_55h) << int(c.model);
        // FCR shares its offset with IIR and cannot be read back, so the effect of the write is
        // judged through IIR.
        wr(UART_FCR, 0x81);
        EXPECT_EQ(rd(UART_IIR), c.iir_after_fcr_81h) << int(c.model);
        wr(UART_FCR, 0x00);
        EXPECT_EQ(rd(UART_IIR), 0x01) << int(c.model);
    }
}

TEST_F(SimUartTest, DlabSwitchesOffsetsZeroAndOneToTheDivisorLatch) {
    add(SimUartModel::U16450);
    // IER is loaded beforehand so that a DLM write leaking through to it would show: the value
    // 0x02 differs from the two bits set here.
    wr(UART_IER, UART_IER_RDI | UART_IER_MSI);
    wr(UART_LCR, UART_LCR_DLAB | UART_LCR_WLEN8);
    wr(UART_DLL, 0x01);
    wr(UART_DLM, 0x02);
    EXPECT_EQ(rd(UART_DLL), 0x01);
    EXPECT_EQ(rd(UART_DLM), 0x02);
    wr(UART_LCR, UART_LCR_WLEN8);
    EXPECT_EQ(rd(UART_IER), UART_IER_RDI | UART_IER_MSI);  // IER untouched by the DLM write
    EXPECT_EQ(sim_uart_regs(COM1).divisor, 0x0201);
    EXPECT_TRUE(sim_uart_sent(COM1).empty());  // the DLL write sent nothing
    // A character at divisor 0x0201 (513) lasts about 45 ms, so a second is ample for a stray byte
    // to have left.
    sim_advance(1000000000);
    EXPECT_TRUE(sim_uart_sent(COM1).empty());
}

// ---- interrupt identification ----------------------------------------------------------

// All four sources pending at once: IIR names them in priority order and
// each goes away only through its own clearing access.
TEST_F(SimUartTest, IirPriorityAndWhatClearsEachSource) {
    add(SimUartModel::U16450);
    // One byte with a parity error supplies two sources, line status and received data. The CTS
    // change below supplies modem status, and enabling IER bit 1 with THR empty supplies the
    // fourth.
    peer_send({0x41}, UART_LSR_PE);
    sim_advance(char_ns(12, 10));
    sim_uart_set_cts(COM1, true);
    wr(UART_IER, 0x0F);

    EXPECT_EQ(rd(UART_IIR), UART_IIR_RLSI);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_RLSI);  // IIR reads leave it
    // The read drops PE and with it the line status source, but DR stays because the byte is still
    // unread, so received data comes up next.
    EXPECT_EQ(rd(UART_LSR), UART_LSR_DR | UART_LSR_PE | UART_LSR_THRE | UART_LSR_TEMT);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_RDI);
    EXPECT_EQ(rd(UART_RX), 0x41);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_THRI);  // this read clears THR empty
    EXPECT_EQ(rd(UART_IIR), UART_IIR_MSI);
    EXPECT_EQ(rd(UART_MSR), UART_MSR_CTS | UART_MSR_DCTS);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);
}

TEST_F(SimUartTest, IirReadDoesNotClearThreWhenAHigherSourceIsReported) {
    add(SimUartModel::U16450);
    peer_send({0x10});
    sim_advance(char_ns(12, 10));
    wr(UART_IER, UART_IER_RDI | UART_IER_THRI);
    // Were THR empty cleared by this read, a driver would handle the received byte and then wait
    // for a transmit interrupt that had already been thrown away.
    EXPECT_EQ(rd(UART_IIR), UART_IIR_RDI);
    rd(UART_RX);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_THRI);
}

TEST_F(SimUartTest, ThreIsRaisedOnlyByEnablingIerBit1WhileThrIsEmpty) {
    add(SimUartModel::U16450);
    wr(UART_IER, UART_IER_THRI);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_THRI);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);
    // The source is raised by the bit going from 0 to 1, so rewriting a bit that is already set
    // does nothing once an IIR read has cleared the interrupt.
    wr(UART_IER, UART_IER_THRI);  // same value: no new interrupt
    EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);
    wr(UART_IER, 0);
    wr(UART_IER, UART_IER_THRI);  // the toggle the driver uses
    EXPECT_EQ(rd(UART_IIR), UART_IIR_THRI);
}

TEST_F(SimUartTest, ThrWriteClearsThreUntilTheByteMovesOn) {
    add(SimUartModel::U16450);
    wr(UART_IER, UART_IER_THRI);
    wr(UART_TX, 0x01);  // straight into the idle shift register: THR empty again
    EXPECT_EQ(rd(UART_IIR), UART_IIR_THRI);
    wr(UART_TX, 0x02);  // waits in THR behind the first
    EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);
    // Both THR and the shift register are occupied, so neither THRE nor TEMT is set.
    EXPECT_EQ(rd(UART_LSR), 0x00);
    // After one character time the first byte is out and the second moves from THR to the shift
    // register, which raises THR empty again.
    sim_advance(char_ns(12, 10));
    EXPECT_EQ(rd(UART_LSR), UART_LSR_THRE);  // second byte shifting: not TEMT
    EXPECT_EQ(rd(UART_IIR), UART_IIR_THRI);
    sim_advance(char_ns(12, 10));
    EXPECT_EQ(rd(UART_LSR), UART_LSR_THRE | UART_LSR_TEMT);
}

// ---- transmitter ----------------------------------------------------------------------

struct PaceCase {
    uint16_t divisor;
    uint8_t lcr;
    unsigned half_bits;  // start + data + parity + stop, in half bits
};

TEST_F(SimUartTest, BytesLeaveOneCharacterTimeApartAtTheProgrammedFormat) {
    const PaceCase cases[] = {
        {12, UART_LCR_WLEN8, 20},                                                    // 9600 8N1
        {1, UART_LCR_WLEN8, 20},                                                     // 115200 8N1
        {1, UART_LCR_WLEN8 | UART_LCR_STOP, 22},                                     // 115200 8N2
        {12, UART_LCR_WLEN7 | UART_LCR_PARITY | UART_LCR_EPAR | UART_LCR_STOP, 22},  // 7E2
        {12, UART_LCR_WLEN5 | UART_LCR_STOP, 15},                                    // 5N1.5
    };
    for (const PaceCase& c : cases) {
        sim_reset();
        add(SimUartModel::U16550A);
        fifo_on();
        set_divisor(c.divisor, c.lcr);
        // The 2 in the divisor turns half bits back into bits: 20 half bits at divisor 12 come to
        // 1,041,666 ns, the same as char_ns(12, 10).
        uint64_t ct = static_cast<uint64_t>(c.half_bits) * c.divisor * 1000000000ull / (2 * 115200);
        for (uint8_t b : {0x11, 0x22, 0x33}) wr(UART_TX, b);
        // Stopping 10 ns before the third byte ends must show two bytes; the next 10 ns complete
        // it.
        sim_advance(3 * ct - 10);
        ASSERT_EQ(sim_uart_sent(COM1).size(), 2u) << "divisor " << c.divisor;
        sim_advance(10);
        const auto& sent = sim_uart_sent(COM1);
        ASSERT_EQ(sent.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // Two nanoseconds of slack absorb the truncated character time, whose error grows with
            // i + 1.
            EXPECT_NEAR(double(sent[i].time_ns), double((i + 1) * ct), 2.0) << "divisor " << c.divisor;
            EXPECT_EQ(sent[i].lcr, c.lcr);
            EXPECT_EQ(sent[i].divisor, c.divisor);
        }
        EXPECT_EQ(sent_values(), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    }
}

TEST_F(SimUartTest, At115200A16550ASends11520BytesASecond) {
    add(SimUartModel::U16550A);
    fifo_on();
    set_divisor(1);
    size_t written = 0;
    while (sim_now_ns() < 1000000000ull) {
        // THRE means the FIFO is empty while the last byte is still shifting out. That leaves up
        // to 86.8 us to refill sixteen bytes, and polling every 20 us keeps the line from going
        // idle, so the rate reaches 115200 / 10.
        if (rd(UART_LSR) & UART_LSR_THRE)
            for (int i = 0; i < 16; ++i) wr(UART_TX, static_cast<uint8_t>(written++));
        sim_advance(20000);  // well inside the last byte's character time
    }
    EXPECT_NEAR(double(sim_uart_sent(COM1).size()), 11520.0, 2.0);
}

TEST_F(SimUartTest, WritingThrWhileFullLosesAByte) {
    add(SimUartModel::U16450);
    for (uint8_t b : {0x01, 0x02, 0x03}) wr(UART_TX, b);  // 0x03 overwrites 0x02 in THR
    // Ten character times are more than enough to drain the two bytes that survive.
    sim_advance(10 * char_ns(12, 10));
    EXPECT_EQ(sent_values(), (std::vector<uint8_t>{0x01, 0x03}));
    EXPECT_EQ(sim_uart_tx_lost(COM1), 1u);

    sim_reset();
    add(SimUartModel::U16550A);
    fifo_on();
    // Value 0 goes to the shift register, 1 to 16 fill the FIFO and 17 is dropped. A full FIFO
    // therefore loses the newest byte, whereas the single THR above loses the one that was
    // waiting.
    for (int i = 0; i < 18; ++i) wr(UART_TX, static_cast<uint8_t>(i));  // shift register + 16
    sim_advance(20 * char_ns(12, 10));
    EXPECT_EQ(sim_uart_sent(COM1).size(), 17u);
    EXPECT_EQ(sent_values().back(), 16);
    EXPECT_EQ(sim_uart_tx_lost(COM1), 1u);
}

TEST_F(SimUartTest, StalledTransmitterKeepsThreAndTemtClear) {
    add(SimUartModel::U16550A);
    // The stall comes before IER bit 1 is enabled: with THRE held clear, enabling it has no empty
    // THR to report.
    sim_uart_stall_tx(COM1, true);
    EXPECT_EQ(rd(UART_LSR) & (UART_LSR_THRE | UART_LSR_TEMT), 0);
    wr(UART_IER, UART_IER_THRI);
    wr(UART_TX, 0x5A);
    sim_advance(100 * char_ns(12, 10));
    EXPECT_EQ(rd(UART_LSR) & (UART_LSR_THRE | UART_LSR_TEMT), 0);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);
    EXPECT_TRUE(sim_uart_sent(COM1).empty());
    sim_uart_stall_tx(COM1, false);
    // The byte held back by the stall needs a full character time of its own once the transmitter
    // is released.
    sim_advance(char_ns(12, 10));
    EXPECT_EQ(sent_values(), (std::vector<uint8_t>{0x5A}));
    EXPECT_EQ(rd(UART_LSR), UART_LSR_THRE | UART_LSR_TEMT);
}

TEST_F(SimUartTest, BreakBitAndOutputPinsAreVisibleToTheTest) {
    add(SimUartModel::U16450);
    wr(UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
    EXPECT_TRUE(sim_uart_dtr(COM1));
    EXPECT_TRUE(sim_uart_rts(COM1));
    EXPECT_FALSE(sim_uart_break(COM1));
    wr(UART_LCR, UART_LCR_WLEN8 | UART_LCR_SBC);
    EXPECT_TRUE(sim_uart_break(COM1));
    // DTR and RTS remain set in MCR here, so the pins going inactive is the work of the loopback
    // bit alone.
    wr(UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_LOOP);
    EXPECT_FALSE(sim_uart_dtr(COM1));  // loopback forces the pins inactive
    EXPECT_FALSE(sim_uart_rts(COM1));
}

// ---- receiver ---------------------------------------------------------------------------

TEST_F(SimUartTest, ReceivedByteArrivesOneCharacterTimeAfterThePeerSendsIt) {
    add(SimUartModel::U16450);
    set_divisor(1);
    peer_send({0xA1, 0xA2});
    // Both bytes are queued at once, but the receiver sees them at line speed.
    EXPECT_EQ(sim_uart_peer_pending(COM1), 2u);
    // Stops 2 ns before the first byte is complete; DR must not be set early.
    sim_advance(char_ns(1, 10) - 2);
    EXPECT_EQ(rd(UART_LSR) & UART_LSR_DR, 0);
    sim_advance(2);
    EXPECT_EQ(rd(UART_LSR) & UART_LSR_DR, UART_LSR_DR);
    EXPECT_EQ(rd(UART_RX), 0xA1);
    EXPECT_EQ(rd(UART_LSR) & UART_LSR_DR, 0);
    sim_advance(char_ns(1, 10));
    EXPECT_EQ(rd(UART_RX), 0xA2);
    EXPECT_EQ(sim_uart_peer_pending(COM1), 0u);
}

TEST_F(SimUartTest, OverrunWithoutFifoKeepsTheNewestByte) {
    add(SimUartModel::U16450);
    // Nobody reads RBR between the two arrivals, so the second byte replaces the first and sets
    // OE.
    peer_send({0x01, 0x02});
    sim_advance(2 * char_ns(12, 10));
    EXPECT_EQ(rd(UART_LSR), UART_LSR_DR | UART_LSR_OE | UART_LSR_THRE | UART_LSR_TEMT);
    EXPECT_EQ(rd(UART_LSR) & UART_LSR_OE, 0);  // the LSR read cleared it
    EXPECT_EQ(rd(UART_RX), 0x02);
}

TEST_F(SimUartTest, OverrunWithFifoKeepsTheFirstSixteenBytes) {
    add(SimUartModel::U16550A);
    fifo_on(UART_FCR_TRIGGER_14);
    std::vector<uint8_t> bytes;
    // Seventeen bytes, 0x30 to 0x40, go to a FIFO of sixteen. The last one, 0x40, finds no room
    // and is lost, so the reads below end at 0x3F.
    for (int i = 0; i < 17; ++i) bytes.push_back(static_cast<uint8_t>(0x30 + i));
    peer_send(bytes);
    sim_advance(17 * char_ns(12, 10));
    EXPECT_EQ(sim_uart_regs(COM1).rx_fifo, 16u);
    EXPECT_EQ(rd(UART_LSR) & UART_LSR_OE, UART_LSR_OE);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rd(UART_RX), 0x30 + i);
    EXPECT_EQ(rd(UART_LSR) & UART_LSR_DR, 0);
}

TEST_F(SimUartTest, FifoReportsAByteErrorWhenThatByteReachesTheTop) {
    add(SimUartModel::U16550A);
    fifo_on(UART_FCR_TRIGGER_14);
    // The error bits are given per call, so the clean byte and the errored one are sent
    // separately.
    peer_send({0x01});
    peer_send({0x02}, UART_LSR_FE | UART_LSR_BI);
    sim_advance(2 * char_ns(12, 10));
    // FIFOE tells of an error somewhere in the FIFO, while FE and BI stay hidden because the clean
    // byte is at the top.
    EXPECT_EQ(rd(UART_LSR), UART_LSR_DR | UART_LSR_FIFOE | UART_LSR_THRE | UART_LSR_TEMT);
    EXPECT_EQ(rd(UART_RX), 0x01);
    EXPECT_EQ(rd(UART_LSR),
              UART_LSR_DR | UART_LSR_FE | UART_LSR_BI | UART_LSR_FIFOE | UART_LSR_THRE | UART_LSR_TEMT);
    // The previous LSR read cleared FE and BI, but FIFOE holds until the errored byte itself is
    // read out.
    EXPECT_EQ(rd(UART_LSR), UART_LSR_DR | UART_LSR_FIFOE | UART_LSR_THRE | UART_LSR_TEMT);
    EXPECT_EQ(rd(UART_RX), 0x02);
    EXPECT_EQ(rd(UART_LSR), UART_LSR_THRE | UART_LSR_TEMT);
}

TEST_F(SimUartTest, LineStatusInterruptComesWithTheErroredByteAndGoesWithTheLsrRead) {
    add(SimUartModel::U16450);
    wr(UART_IER, UART_IER_RLSI);
    // A byte without errors must not raise line status, and received data is not enabled in IER,
    // so IIR stays quiet.
    peer_send({0x01});
    sim_advance(char_ns(12, 10));
    EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);
    // Emptying RBR first keeps the next arrival from being a real overrun; the OE seen later is
    // then the one the peer attached.
    rd(UART_RX);
    peer_send({0x02}, UART_LSR_OE);
    sim_advance(char_ns(12, 10));
    EXPECT_EQ(rd(UART_IIR), UART_IIR_RLSI);
    EXPECT_EQ(rd(UART_LSR) & UART_LSR_ERRORS, UART_LSR_OE);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);
}

// 0xC1 is the FIFO bits with nothing pending and 0xC4 the FIFO bits with received data. At trigger
// 8, seven bytes give 0xC1, the eighth gives 0xC4, and reading one brings back 0xC1.
TEST_F(SimUartTest, ReceivedDataInterruptWaitsForTheTriggerLevel) {
    const struct {
        uint8_t fcr_bits;
        int level;
    } cases[] = {{UART_FCR_TRIGGER_1, 1},
                 {UART_FCR_TRIGGER_4, 4},
                 {UART_FCR_TRIGGER_8, 8},
                 {UART_FCR_TRIGGER_14, 14}};
    for (const auto& c : cases) {
        sim_reset();
        add(SimUartModel::U16550A);
        fifo_on(c.fcr_bits);
        wr(UART_IER, UART_IER_RDI);
        std::vector<uint8_t> bytes(c.level, 0x55);
        peer_send(bytes);
        // At level 1 this advances by zero, which checks the empty FIFO.
        sim_advance((c.level - 1) * char_ns(12, 10));
        EXPECT_EQ(rd(UART_IIR), 0xC1) << "trigger " << c.level;
        sim_advance(char_ns(12, 10));
        EXPECT_EQ(rd(UART_IIR), 0xC4) << "trigger " << c.level;
        rd(UART_RX);  // below the trigger again
        EXPECT_EQ(rd(UART_IIR), 0xC1) << "trigger " << c.level;
        EXPECT_EQ(sim_uart_regs(COM1).rx_fifo, size_t(c.level - 1));
    }
}

TEST_F(SimUartTest, BytesBelowTheTriggerRaiseACharacterTimeOut) {
    add(SimUartModel::U16550A);
    fifo_on(UART_FCR_TRIGGER_8);
    wr(UART_IER, UART_IER_RDI);
    peer_send({0x01, 0x02, 0x03});
    const uint64_t ct = char_ns(12, 10);
    // The last byte lands at 3 ct and the time-out falls four character times later, at 7 ct. The
    // checks sit 100 ns before and 100 ns after that moment.
    sim_advance(3 * ct + 4 * ct - 100);
    EXPECT_EQ(rd(UART_IIR), 0xC1);
    sim_advance(200);
    EXPECT_EQ(rd(UART_IIR), 0xCC);
    EXPECT_EQ(rd(UART_IIR), 0xCC);  // IIR reads do not clear it
    EXPECT_EQ(rd(UART_RX), 0x01);   // an RBR read does, and restarts the timer
    EXPECT_EQ(rd(UART_IIR), 0xC1);
    // Two bytes remain, still below the trigger, so four more idle character times after the read
    // bring the time-out back.
    sim_advance(4 * ct + 100);
    EXPECT_EQ(rd(UART_IIR), 0xCC);
    rd(UART_RX);
    rd(UART_RX);
    sim_advance(10 * ct);
    EXPECT_EQ(rd(UART_IIR), 0xC1);  // an empty FIFO never times out
}

TEST_F(SimUartTest, EightTwoFiftyAndSixteenFourFiftyIgnoreTheFcr) {
    for (SimUartModel model : {SimUartModel::U8250, SimUartModel::U16450}) {
        sim_reset();
        add(model);
        // The value carries the enable bit, both clear bits and the trigger bits for 14. If a
        // model obeyed it, one byte would raise no received-data interrupt and the second would
        // not overrun.
        wr(UART_FCR, 0xC7);
        wr(UART_IER, UART_IER_RDI);
        peer_send({0x01, 0x02});
        sim_advance(char_ns(12, 10));
        EXPECT_EQ(rd(UART_IIR), UART_IIR_RDI);  // trigger 14 not taken; no FIFO bits
        sim_advance(char_ns(12, 10));
        EXPECT_EQ(rd(UART_LSR) & UART_LSR_OE, UART_LSR_OE);  // no FIFO behind RBR
        sim_advance(10 * char_ns(12, 10));
        EXPECT_EQ(rd(UART_IIR), UART_IIR_RDI);  // and no time-out
    }
}

TEST_F(SimUartTest, FcrClearsEachFifoAndTogglingTheEnableClearsBoth) {
    add(SimUartModel::U16550A);
    fifo_on(UART_FCR_TRIGGER_14);
    // A stalled transmitter keeps all three bytes in the FIFO; otherwise the first would move to
    // the shift register and the count would be 2.
    sim_uart_stall_tx(COM1, true);
    peer_send({1, 2, 3});
    sim_advance(3 * char_ns(12, 10));
    for (uint8_t b : {4, 5, 6}) wr(UART_TX, b);
    ASSERT_EQ(sim_uart_regs(COM1).rx_fifo, 3u);
    ASSERT_EQ(sim_uart_regs(COM1).tx_fifo, 3u);

    // The enable and trigger bits are repeated because every FCR write replaces the whole
    // register, and a clear enable bit would empty the transmit FIFO as well.
    wr(UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_TRIGGER_14);
    EXPECT_EQ(sim_uart_regs(COM1).rx_fifo, 0u);
    EXPECT_EQ(sim_uart_regs(COM1).tx_fifo, 3u);
    wr(UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_XMIT | UART_FCR_TRIGGER_14);
    EXPECT_EQ(sim_uart_regs(COM1).tx_fifo, 0u);
    EXPECT_EQ(sim_uart_regs(COM1).fcr & UART_FCR_TRIGGER_MASK, UART_FCR_TRIGGER_14);

    // One byte goes into each FIFO again, so that the write with no clear bits set has something
    // to empty on both sides.
    peer_send({7});
    wr(UART_TX, 8);
    sim_advance(char_ns(12, 10));
    wr(UART_FCR, 0x00);  // FIFOs off: both emptied
    EXPECT_EQ(sim_uart_regs(COM1).rx_fifo, 0u);
    EXPECT_EQ(sim_uart_regs(COM1).tx_fifo, 0u);
    EXPECT_FALSE(sim_uart_regs(COM1).fifo_on);
}

// The received-data source latched as an emulated PC's UART has it: the
// FIFOs switched on, or the receiver reset, under a pending byte empty it
// but leave IIR reporting received data with LSR showing none, until an
// RBR read. Without the latch the same steps leave nothing pending.
TEST_F(SimUartTest, LatchedReceivedDataOutlivesTheFifoUntilAnRbrRead) {
    struct Case {
        const char* name;
        bool latch;
        bool reset_receiver;  // the FIFOs on at the byte, then the receiver reset
    };
    const Case cases[] = {
        {"latched, FIFOs switched on", true, false},
        {"latched, receiver reset", true, true},
        {"not latched, FIFOs switched on", false, false},
        {"not latched, receiver reset", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_reset();
        add(SimUartModel::U16550A);
        sim_uart_latch_rx_source(COM1, c.latch);
        // The reset cases need the FIFOs on before the byte arrives. The others leave them off, so
        // that switching them on later is what empties the receiver.
        if (c.reset_receiver) fifo_on();
        wr(UART_IER, UART_IER_RDI);
        peer_send({0x11});
        // Two character times bring the byte in with room to spare yet stay short of the four idle
        // ones that would raise a time-out.
        sim_advance(2 * char_ns(12, 10));
        // The mask drops the FIFO bits, which differ between the cases at this point.
        ASSERT_EQ(rd(UART_IIR) & 0x0F, UART_IIR_RDI);
        if (c.reset_receiver)
            wr(UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR);
        else
            fifo_on();
        // LSR shows no data in all four cases; the latch makes a difference in IIR alone.
        EXPECT_EQ(rd(UART_LSR) & UART_LSR_DR, 0);
        EXPECT_EQ(rd(UART_IIR) & 0x0F, c.latch ? UART_IIR_RDI : UART_IIR_NO_INT);
        (void)rd(UART_RX);
        EXPECT_EQ(rd(UART_IIR) & 0x0F, UART_IIR_NO_INT);
    }
}

TEST_F(SimUartTest, ClearingTheTransmitFifoRaisesThreOnlyIfItHeldBytes) {
    add(SimUartModel::U16550A);
    fifo_on();
    wr(UART_IER, UART_IER_THRI);
    // This read also clears THR empty, so the next check shows whether clearing an empty FIFO
    // raises it anew.
    EXPECT_EQ(rd(UART_IIR), 0xC2);
    wr(UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_XMIT);  // already empty
    EXPECT_EQ(rd(UART_IIR), 0xC1);
    sim_uart_stall_tx(COM1, true);
    // The stall makes the byte wait in the FIFO. Its release empties the FIFO into the shift
    // register, which is what raises THR empty.
    wr(UART_TX, 0x01);
    sim_uart_stall_tx(COM1, false);  // the byte moves to the shift register at once
    EXPECT_EQ(rd(UART_IIR), 0xC2);
    // Byte 1 is still shifting, so these two wait in the FIFO, and writing them clears the
    // interrupt.
    for (uint8_t b : {2, 3}) wr(UART_TX, b);
    EXPECT_EQ(rd(UART_IIR), 0xC1);
    wr(UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_XMIT);
    EXPECT_EQ(rd(UART_IIR), 0xC2);
    // Time enough for three bytes, though just the one already in the shift register when the FIFO
    // was cleared goes out.
    sim_advance(3 * char_ns(12, 10));
    EXPECT_EQ(sent_values(), (std::vector<uint8_t>{0x01}));  // 2 and 3 were cleared
}

// A far end that answers each byte with its complement.
struct ComplementPeer : SimPeer {
    std::vector<uint8_t> heard;
    std::vector<uint64_t> heard_at;
    int pending = -1;
    void on_byte(uint8_t value, uint64_t time_ns) override {
        heard.push_back(value);
        heard_at.push_back(time_ns);
        // The complement is computed as an int, so ~0x0F would be -16; the cast brings it back to
        // the byte 0xF0.
        pending = static_cast<uint8_t>(~value);
    }
    int next_byte(uint64_t) override {
        // Taking the answer and resetting the slot sends it once, however often the peer is asked.
        int v = pending;
        pending = -1;
        return v;
    }
};

TEST_F(SimUartTest, AttachedPeerHearsTheLineAndFeedsTheReceiver) {
    add(SimUartModel::U16450);
    ComplementPeer peer;
    sim_uart_attach_peer(COM1, &peer);
    wr(UART_TX, 0x0F);
    const uint64_t ct = char_ns(12, 10);
    sim_advance(ct);
    ASSERT_EQ(peer.heard, (std::vector<uint8_t>{0x0F}));
    EXPECT_NEAR(double(peer.heard_at[0]), double(ct), 2.0);
    EXPECT_TRUE(sim_uart_sent(COM1).empty());  // the peer took it instead of the record
    // The answer starts when the peer has heard the byte, so it is still on the line now and needs
    // a second character time.
    EXPECT_EQ(rd(UART_LSR) & UART_LSR_DR, 0);
    sim_advance(ct);
    EXPECT_EQ(rd(UART_RX), 0xF0);
    // With the peer detached, sent bytes go to the record again.
    sim_uart_attach_peer(COM1, nullptr);
    wr(UART_TX, 0x01);
    sim_advance(ct);
    EXPECT_EQ(sent_values(), (std::vector<uint8_t>{0x01}));
    sim_uart_sent_clear(COM1);
    EXPECT_TRUE(sim_uart_sent(COM1).empty());
}

// Starts talking at a time of its own choosing.
struct LatePeer : SimPeer {
    uint64_t start_ns;
    bool sent = false;
    explicit LatePeer(uint64_t t) : start_ns(t) {}
    void on_byte(uint8_t, uint64_t) override {}
    int next_byte(uint64_t time_ns) override {
        if (sent || time_ns < start_ns) return -1;
        sent = true;
        return 0x42;
    }
};

TEST_F(SimUartTest, IdlePeerIsAskedOftenEvenWithoutDeviceEvents) {
    add(SimUartModel::U16450);
    set_divisor(1);
    LatePeer peer(5000000);
    sim_uart_attach_peer(COM1, &peer);
    // The time covers the 5 ms wait, one character of 86,805 ns and 10 us of allowance for the gap
    // between two calls to the peer.
    sim_advance(5000000 + char_ns(1, 10) + 10000);  // no timer tick in this stretch
    EXPECT_EQ(rd(UART_LSR) & UART_LSR_DR, UART_LSR_DR);
    EXPECT_EQ(rd(UART_RX), 0x42);
    // The peer is a local object, so it is detached before it goes out of scope.
    sim_uart_attach_peer(COM1, nullptr);
}

// ---- modem lines and loopback -------------------------------------------------------------

TEST_F(SimUartTest, MsrShowsLineChangesAsDeltasUntilRead) {
    add(SimUartModel::U16450);
    sim_uart_set_cts(COM1, true);
    sim_uart_set_dsr(COM1, true);
    sim_uart_set_dcd(COM1, true);
    EXPECT_EQ(rd(UART_MSR), UART_MSR_CTS | UART_MSR_DSR | UART_MSR_DCD | UART_MSR_DCTS | UART_MSR_DDSR |
                                UART_MSR_DDCD);
    // The first read cleared the delta bits; the levels stay because the lines are still up.
    EXPECT_EQ(rd(UART_MSR), UART_MSR_CTS | UART_MSR_DSR | UART_MSR_DCD);
    sim_uart_set_ri(COM1, true);  // RI reports its trailing edge only
    EXPECT_EQ(rd(UART_MSR), UART_MSR_CTS | UART_MSR_DSR | UART_MSR_DCD | UART_MSR_RI);
    sim_uart_set_ri(COM1, false);
    sim_uart_set_cts(COM1, false);
    // The fall of CTS sets its delta just as the rise did, and RI now shows as TERI with its level
    // gone.
    EXPECT_EQ(rd(UART_MSR), UART_MSR_DSR | UART_MSR_DCD | UART_MSR_TERI | UART_MSR_DCTS);
}

TEST_F(SimUartTest, ModemStatusInterruptIsClearedByTheMsrRead) {
    add(SimUartModel::U16450);
    wr(UART_IER, UART_IER_MSI);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);
    sim_uart_set_dsr(COM1, true);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_MSI);
    rd(UART_LSR);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_MSI);  // LSR and IIR reads leave it
    rd(UART_MSR);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);
}

// Each output is tried alone and then all four together, so crossed wiring shows as the wrong
// input bit.
TEST_F(SimUartTest, LoopbackWiresOutputsToInputs) {
    const struct {
        uint8_t mcr;
        uint8_t msr_lines;
    } cases[] = {
        {UART_MCR_DTR, UART_MSR_DSR},
        {UART_MCR_RTS, UART_MSR_CTS},
        {UART_MCR_OUT1, UART_MSR_RI},
        {UART_MCR_OUT2, UART_MSR_DCD},
        {0x0F, UART_MSR_DSR | UART_MSR_CTS | UART_MSR_RI | UART_MSR_DCD},
    };
    for (const auto& c : cases) {
        sim_reset();
        add(SimUartModel::U16450);
        // Raising the real CTS would betray itself in the cases that leave RTS off, where the
        // expected lines do not include CTS.
        sim_uart_set_cts(COM1, true);  // the line's own levels are not seen in loopback
        wr(UART_MCR, UART_MCR_LOOP);
        rd(UART_MSR);
        wr(UART_MCR, UART_MCR_LOOP | c.mcr);
        // The mask keeps the four line levels and ignores the delta bits that the MCR write has
        // just set.
        EXPECT_EQ(rd(UART_MSR) & 0xF0, c.msr_lines) << "MCR " << int(c.mcr);
    }
}

TEST_F(SimUartTest, LoopbackReturnsTransmittedBytesAndSendsNothing) {
    add(SimUartModel::U16550A);
    fifo_on();
    wr(UART_MCR, UART_MCR_LOOP);
    wr(UART_TX, 0x3C);
    wr(UART_TX, 0xC3);
    peer_send({0x99});  // the line input is disconnected
    // Both looped bytes take their normal character times to come back. The peer's 0x99 falls in
    // the same stretch and must leave no third byte.
    sim_advance(2 * char_ns(12, 10));
    EXPECT_EQ(rd(UART_RX), 0x3C);
    EXPECT_EQ(rd(UART_RX), 0xC3);
    EXPECT_EQ(rd(UART_LSR) & UART_LSR_DR, 0);
    EXPECT_TRUE(sim_uart_sent(COM1).empty());
}

// ---- the IRQ output ----------------------------------------------------------------------

TEST_F(SimUartTest, Out2GatesTheInterruptOutputToThePic) {
    add(SimUartModel::U16450);
    wr(UART_IER, UART_IER_RDI);
    peer_send({0x01});
    sim_advance(char_ns(12, 10));
    // The UART itself reports the interrupt, yet with OUT2 off no request reaches the controller.
    EXPECT_EQ(rd(UART_IIR), UART_IIR_RDI);
    EXPECT_FALSE(irr_has(IRQ4));
    wr(UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
    EXPECT_FALSE(irr_has(IRQ4));
    // The source is already pending, so turning OUT2 on raises the line, and that edge is what IRR
    // latches.
    wr(UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
    EXPECT_TRUE(irr_has(IRQ4));
}

TEST_F(SimUartTest, UartsOnOneIrqShareTheLine) {
    add(SimUartModel::U16450);
    sim_add_uart(0x3E8, SimUartModel::U16450, IRQ4);
    wr(UART_MCR, UART_MCR_OUT2);
    wr(UART_MCR, UART_MCR_OUT2, 0x3E8);
    // The second UART alone has a source enabled, yet the request appears on the common IRQ 4. A
    // handler has to read the IIR of each UART to learn which one asked.
    wr(UART_IER, UART_IER_THRI, 0x3E8);
    EXPECT_TRUE(irr_has(IRQ4));
    EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);
    EXPECT_EQ(rd(UART_IIR, 0x3E8), UART_IIR_THRI);
}

}  // namespace
