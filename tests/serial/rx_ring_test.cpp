// The receive ring: takes one at a time, in blocks and up to a terminator,
// with and without status words; put-backs and injections; and the
// receive-resume checks that every take ends with.
#include "tests/serial/ring_fixture.h"

namespace wf_test {
namespace {

TEST_F(RingTest, GetcOnAnEmptyRingChangesNothing) {
    place_rx_at(5);
    ComPort before;
    memcpy(static_cast<void*>(&before), port, sizeof before);
    EXPECT_EQ(com_getc(port), -1);
    EXPECT_EQ(memcmp(static_cast<void*>(&before), port, sizeof before), 0);
    EXPECT_TRUE(trace_is({}));
}

TEST_F(RingTest, GetcTakesBytesInOrderAcrossTheWrap) {
    place_rx_at(6);
    fill_rx(port, 4, 0xF0);
    EXPECT_EQ(com_getc(port), 0xF0);
    EXPECT_EQ(com_getc(port), 0xF1);
    EXPECT_EQ(port->rx_tail, 0);
    EXPECT_EQ(com_getc(port), 0xF2);
    EXPECT_EQ(com_getc(port), 0xF3);
    EXPECT_EQ(com_getc(port), -1);
    EXPECT_EQ(port->rx_count, 0);
}

TEST_F(RingTest, StatusWordsGetcJoinsDataAndStatus) {
    port->status_words = 1;
    ASSERT_EQ(com_inject(0x9041, port), 0);
    EXPECT_EQ(port->rx_count, 2);
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x41, 0x90}));
    EXPECT_EQ(static_cast<uint16_t>(com_getc(port)), 0x9041);
    EXPECT_EQ(port->rx_count, 0);
}

TEST_F(RingTest, StatusWordsGetcWithOneByteGivesAZeroStatus) {
    port->status_words = 1;
    fill_rx(port, 1, 0x7E);
    EXPECT_EQ(com_getc(port), 0x007E);
    EXPECT_EQ(port->rx_count, 0);
}

// FFh data with FFh status reads as -1: only rx_count tells it apart.
TEST_F(RingTest, StatusWordsAllOnesUnitLooksLikeEmpty) {
    port->status_words = 1;
    ASSERT_EQ(com_inject(0xFFFF, port), 0);
    EXPECT_EQ(port->rx_count, 2);
    EXPECT_EQ(com_getc(port), -1);
    EXPECT_EQ(port->rx_count, 0);
    EXPECT_EQ(port->rx_tail, 2);
}

TEST_F(RingTest, ReadCopiesAroundTheWrapPoint) {
    const WrapCase cases[] = {{2, 5, 7}, {3, 5, 0}, {5, 5, 2}, {0, 8, 0}, {7, 1, 0}};
    for (const WrapCase& c : cases) {
        com_flush(COM_FLUSH_RX, port);
        place_rx_at(c.at);
        fill_rx(port, c.n, 0x30);
        uint8_t out[8] = {};
        ASSERT_EQ(com_read(out, c.n, port), 1) << "at " << c.at << " n " << c.n;
        EXPECT_EQ(port->rx_tail, c.head_after) << "at " << c.at << " n " << c.n;
        EXPECT_EQ(port->rx_count, 0);
        for (uint16_t i = 0; i < c.n; ++i) EXPECT_EQ(out[i], 0x30 + i) << "at " << c.at << " byte " << i;
    }
}

TEST_F(RingTest, ReadTakesNothingWhenTooFewArePresent) {
    fill_rx(port, 3);
    uint8_t out[8] = {};
    EXPECT_EQ(com_read(out, 4, port), -1);
    EXPECT_EQ(port->rx_count, 3);
    EXPECT_EQ(port->rx_tail, 0);
    EXPECT_EQ(com_read(out, 0, port), 1);  // nothing asked, nothing taken
    EXPECT_EQ(port->rx_count, 3);
}

TEST_F(RingTest, StatusWordsReadNeedsTwoBytesPerUnit) {
    port->status_words = 1;
    fill_rx(port, 5, 0x10);
    uint8_t out[8] = {};
    EXPECT_EQ(com_read(out, 3, port), -1);
    EXPECT_EQ(port->rx_count, 5);
    fill_rx(port, 1, 0x15);
    EXPECT_EQ(com_read(out, 3, port), 1);
    EXPECT_EQ(port->rx_count, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6),
              (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15}));
}

// 32768 units doubled would wrap to 0 bytes in 16 bits and read as a
// success that took nothing.
TEST_F(RingTest, StatusWordsReadOfHalfTheRangeOrMoreIsRefused) {
    port->status_words = 1;
    fill_rx(port, 4);
    uint8_t out[4] = {};
    EXPECT_EQ(com_read(out, 0x8000, port), -1);
    EXPECT_EQ(com_read(out, 0x8001, port), -1);
    EXPECT_EQ(port->rx_count, 4);
    EXPECT_EQ(port->rx_tail, 0);
}

TEST_F(RingTest, ReadUntilStopsAtTheTerminatorTheMaxOrAnEmptyRing) {
    struct Case {
        std::vector<uint8_t> held;
        uint16_t max;
        int16_t result;
        std::vector<uint8_t> left;
    };
    const Case cases[] = {
        {{0x41, 0x42, 0x0D}, 10, 3, {}},
        {{0x41, 0x42}, 10, 2, {}},
        {{0x41, 0x42, 0x0D}, 1, 1, {0x42, 0x0D}},
        {{0x41, 0x0D, 0x42}, 10, 2, {0x42}},
        {{}, 10, 0, {}},
        {{0x41}, 0, 0, {0x41}},
    };
    for (const Case& c : cases) {
        com_flush(COM_FLUSH_RX, port);
        for (uint8_t b : c.held) ASSERT_EQ(com_inject(b, port), 0);
        uint8_t out[10] = {};
        int16_t got = com_read_until(out, 0x0D, c.max, port);
        EXPECT_EQ(got, c.result) << "held " << c.held.size() << " max " << c.max;
        for (int i = 0; i < got; ++i) EXPECT_EQ(out[i], c.held[i]);
        EXPECT_EQ(rx_contents(port), c.left);
    }
}

TEST_F(RingTest, StatusWordsReadUntilStoresPairsAndComparesDataOnly) {
    port->status_words = 1;
    ASSERT_EQ(com_inject(0x0D41, port), 0);  // status 0Dh must not end the read
    ASSERT_EQ(com_inject(0x100D, port), 0);
    ASSERT_EQ(com_inject(0x0042, port), 0);
    uint8_t out[6] = {};
    EXPECT_EQ(com_read_until(out, 0x0D, 3, port), 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x41, 0x0D, 0x0D, 0x10}));
    EXPECT_EQ(port->rx_count, 2);
}

// A count above 32767 would read as a failure although the units were
// taken; the read stops there and leaves the rest in the ring.
TEST(ReadUntilLimit, CountIsCappedAtWhatTheResultCanCarry) {
    ComPort port;
    memset(static_cast<void*>(&port), 0, sizeof port);
    std::vector<uint8_t> ring(40000, 0x55), out(40000, 0);
    port.rx_buf = ring.data();
    port.rx_size = 40000;
    port.rx_count = 40000;
    port.is_open = 1;
    EXPECT_EQ(com_read_until(out.data(), 0x0D, 40000, &port), 32767);
    EXPECT_EQ(port.rx_count, 40000 - 32767);
}

TEST_F(RingTest, InjectFillsAllOfTheRingThenDrops) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(com_inject(static_cast<uint16_t>(i), port), 0) << i;
    EXPECT_EQ(port->rx_count, 8);
    EXPECT_EQ(com_inject(0x99, port), -1);
    EXPECT_EQ(port->rx_dropped, 1);
    EXPECT_EQ(port->rx_count, 8);
    EXPECT_EQ(port->rx_head, 0);
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(port->rx_total, 0u) << "only the service routine counts received bytes";
}

TEST_F(RingTest, UngetAtAFullRingDropsAndKeepsTheRing) {
    fill_rx(port, 8);
    EXPECT_EQ(com_unget(0x77, port), -1);
    EXPECT_EQ(port->rx_dropped, 1);
    EXPECT_EQ(port->rx_tail, 0);
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// However long a flood lasts, the count of bytes that found the ring full
// stops at the top of its signed 16-bit range instead of wrapping to a
// negative loss; every way into the ring counts alike.
TEST_F(RingTest, DroppedCountStopsAtTheTopOfItsRange) {
    struct Case {
        const char* name;
        void (*drop_four)(ComPort* port, const Uart& u);
    };
    const Case cases[] = {
        {"service routine",
         [](ComPort* port, const Uart& u) {
             sim_script_reads(u.iir(), {UART_IIR_RDI, UART_IIR_NO_INT});
             sim_script_reads(u.lsr(), {UART_LSR_DR, UART_LSR_DR, UART_LSR_DR, UART_LSR_DR, 0});
             sim_script_reads(u.rbr(), {0xA1, 0xA2, 0xA3, 0xA4});
             run_isr(port);
         }},
        {"inject",
         [](ComPort* port, const Uart&) {
             for (int i = 0; i < 4; ++i) EXPECT_EQ(com_inject(0x55, port), -1);
         }},
        {"unget",
         [](ComPort* port, const Uart&) {
             for (int i = 0; i < 4; ++i) EXPECT_EQ(com_unget(0x55, port), -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        com_flush(COM_FLUSH_RX, port);
        fill_rx(port, 8);
        port->rx_dropped = 32765;
        c.drop_four(port, u);
        EXPECT_EQ(port->rx_dropped, 32767);
        EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    }
}

// Room for one byte in status-words mode: inject keeps the data byte and
// drops the status, unget keeps the status byte and drops the data.
TEST_F(RingTest, StatusWordsWithRoomForOneByte) {
    port->status_words = 1;
    fill_rx(port, 7);
    EXPECT_EQ(com_inject(0xA5C3, port), -1);
    EXPECT_EQ(port->rx_dropped, 1);
    EXPECT_EQ(rx_contents(port).back(), 0xC3);

    com_flush(COM_FLUSH_RX, port);
    place_rx_at(3);
    fill_rx(port, 7);
    EXPECT_EQ(com_unget(0xA5C3, port), -1);
    EXPECT_EQ(port->rx_dropped, 1);
    EXPECT_EQ(port->rx_tail, 2);
    EXPECT_EQ(rx_contents(port).front(), 0xA5);
}

TEST_F(RingTest, UngetPutsBackWhatGetcTook) {
    fill_rx(port, 3, 0x61);
    int16_t c = com_getc(port);
    ASSERT_EQ(c, 0x61);
    EXPECT_EQ(com_unget(static_cast<uint16_t>(c), port), 0);
    EXPECT_EQ(port->rx_count, 3);
    EXPECT_EQ(port->rx_tail, 0);
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x61, 0x62, 0x63}));
}

TEST_F(RingTest, StatusWordsUngetWrapsBackAndRoundTrips) {
    port->status_words = 1;
    ASSERT_EQ(com_unget(0x3C5A, port), 0);  // tail 0 moves back to 7, then 6
    EXPECT_EQ(port->rx_tail, 6);
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x5A, 0x3C}));
    EXPECT_EQ(com_getc(port), 0x3C5A);
    EXPECT_EQ(port->rx_count, 0);
}

TEST_F(RingTest, UngetAndInjectRunWithInterruptsOffAndEndWithThemOn) {
    irq_disable();
    EXPECT_EQ(com_inject(1, port), 0);
    EXPECT_TRUE(sim_interrupt_flag());
    irq_disable();
    EXPECT_EQ(com_unget(1, port), 0);
    EXPECT_TRUE(sim_interrupt_flag());
}

// ---- Receive-resume checks after the takes ----------------------------------------

// In RTS/CTS mode the check raises RTS once the ring is at or below the low
// mark; the MCR write shows whether a read ran it.
class ResumeHookTest : public RingTest {
protected:
    void SetUp() override {
        RingTest::SetUp();
        port->rts_mode = COM_RTS_CTS;
        port->rts_raised = 0;
        port->rx_low_water = 1;
    }
    bool raised_rts() const {
        for (uint8_t v : writes_to(u.mcr()))
            if (v & UART_MCR_RTS) return true;
        return false;
    }
};

TEST_F(ResumeHookTest, GetcRunsTheCheckAfterATakeOnly) {
    EXPECT_EQ(com_getc(port), -1);
    EXPECT_FALSE(raised_rts());
    fill_rx(port, 2);
    EXPECT_EQ(com_getc(port), 0);
    EXPECT_TRUE(raised_rts());
    EXPECT_EQ(port->rts_raised, 1);
}

TEST_F(ResumeHookTest, ReadRunsTheCheckAfterATakeOnly) {
    uint8_t out[4];
    fill_rx(port, 2);
    EXPECT_EQ(com_read(out, 3, port), -1);
    EXPECT_FALSE(raised_rts());
    EXPECT_EQ(com_read(out, 2, port), 1);
    EXPECT_TRUE(raised_rts());
}

TEST_F(ResumeHookTest, ReadUntilRunsTheCheckEvenWhenItTookNothing) {
    uint8_t out[4];
    EXPECT_EQ(com_read_until(out, 0x0D, 4, port), 0);
    EXPECT_TRUE(raised_rts());
}

}  // namespace
}  // namespace wf_test
