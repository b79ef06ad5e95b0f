// The foreground ring operations, in deterministic mode: no interrupt runs
// unless a test delivers one, so each test sees exactly what the operation
// did to the ring and to the UART.
#include <string.h>

#include <string>

#include "tests/support/serial_fixture.h"

namespace wf_test {
namespace {

// Exercises the foreground calls on both rings of a simulated COM port and checks counts,
// positions, stored bytes and register accesses after them. A test usually places the empty rings
// at a chosen position, calls an operation, then compares the port's fields and the access trace.
// The transmit ring takes one byte less than its size, while the receive ring fills completely, so
// its count and not its positions tells full from empty. Tests that need bytes to leave the UART
// or the service routine to react advance the simulation themselves. The limits of the 16-bit
// results need larger rings, so those tests build a port by hand.
class RingTest : public SerialTest {
protected:
    // Opening the port must leave the trace empty, because several tests compare the whole trace
    // with just the accesses of their own calls.
    void SetUp() override {
        SerialTest::SetUp();
        port = open_port(SimUartModel::U16550A, 8, 8);
    }
    // Both rings empty with their positions at `at`.
    void place_tx_at(uint16_t at) {
        // Only the positions move. The count stays as it is, so the ring must already be empty,
        // which is why tests that loop over cases flush first.
        port->tx_head = at;
        port->tx_tail = at;
    }
    void place_rx_at(uint16_t at) {
        port->rx_head = at;
        port->rx_tail = at;
    }
    // Returns the whole buffer in storage order from slot 0, not in queue order, so slots that
    // were never written are compared too.
    std::vector<uint8_t> tx_bytes() const {
        return std::vector<uint8_t>(port->tx_buf, port->tx_buf + port->tx_size);
    }
    std::vector<uint8_t> rx_bytes() const {
        return std::vector<uint8_t>(port->rx_buf, port->rx_buf + port->rx_size);
    }
    ComPort* port = nullptr;
    Uart u{COM1};
};

// ---- Transmit ring ------------------------------------------------------------

TEST_F(RingTest, PutcTakesSizeMinusOneBytesThenCountsRefusals) {
    // Seven puts are the limit of an 8-byte ring, since a put is taken only while the count is
    // below size minus one.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(com_putc(static_cast<uint8_t>(0xA0 + i), port), 0) << i;
    EXPECT_EQ(port->tx_count, 7);
    EXPECT_EQ(com_putc(0xFF, port), -1);
    EXPECT_EQ(com_putc(0xFF, port), -1);
    EXPECT_EQ(port->tx_rejected, 2);
    EXPECT_EQ(port->tx_count, 7);
    EXPECT_EQ(port->tx_head, 7);
    // The zero in slot 7 shows that neither refused FFh was stored, although the head already
    // pointed at that slot.
    EXPECT_EQ(tx_bytes(), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x00}));
}

TEST_F(RingTest, PutcHeadWrapsToZero) {
    // Starting at 6, the three bytes go to slots 6, 7 and 0, and the head moves 7, 0, 1.
    place_tx_at(6);
    ASSERT_EQ(com_putc(0x11, port), 0);
    ASSERT_EQ(com_putc(0x22, port), 0);
    ASSERT_EQ(com_putc(0x33, port), 0);
    EXPECT_EQ(port->tx_head, 1);
    EXPECT_EQ(port->tx_buf[6], 0x11);
    EXPECT_EQ(port->tx_buf[7], 0x22);
    EXPECT_EQ(port->tx_buf[0], 0x33);
}

// The first byte into an idle transmitter arms it with IER bit 1 toggled
// off and on; later bytes find it armed and touch no register.
TEST_F(RingTest, FirstPutcKicksTheTransmitterOnce) {
    ASSERT_EQ(com_putc(0x41, port), 0);
    EXPECT_EQ(port->tx_active, 1);
    // Each row is one IER update: a read, then the same byte written twice. Clearing bit 1 of 0Dh
    // leaves 0Dh; setting it gives 0Fh.
    EXPECT_TRUE(trace_is({rd(u.ier(), 0x0D), wr(u.ier(), 0x0D), wr(u.ier(), 0x0D),
                          rd(u.ier(), 0x0D), wr(u.ier(), 0x0F), wr(u.ier(), 0x0F)}));
    // Dropping the first kick from the trace lets the second put be judged alone.
    sim_trace_clear();
    ASSERT_EQ(com_putc(0x42, port), 0);
    EXPECT_TRUE(trace_is({}));
}

TEST_F(RingTest, QueueByteNeverArms) {
    ASSERT_EQ(com_queue_byte(0x41, port), 0);
    ASSERT_EQ(com_queue_byte(0x42, port), 0);
    EXPECT_EQ(port->tx_active, 0);
    EXPECT_EQ(port->tx_count, 2);
    EXPECT_TRUE(trace_is({}));
    EXPECT_EQ(ier_of(port) & UART_IER_THRI, 0);
    // A later put arms it and the bytes leave in order.
    ASSERT_EQ(com_putc(0x43, port), 0);
    EXPECT_EQ(port->tx_active, 1);
    sim_trace_enable(false);
    // This must be an ASSERT: if the bytes did not all leave within the limit, the indexing below
    // would run past the end of the sent list.
    ASSERT_TRUE(sim_run_until([&] { return sim_uart_sent(u.base).size() == 3; }, 10000000));
    const auto& sent = sim_uart_sent(u.base);
    EXPECT_EQ(sent[0].value, 0x41);
    EXPECT_EQ(sent[1].value, 0x42);
    EXPECT_EQ(sent[2].value, 0x43);
}

TEST_F(RingTest, QueueByteRefusesLikePutc) {
    // The limit is the same seven bytes as for a put, and the refusal is counted in the same
    // field, but neither outcome arms the transmitter.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(com_queue_byte(1, port), 0);
    EXPECT_EQ(com_queue_byte(1, port), -1);
    EXPECT_EQ(port->tx_rejected, 1);
    EXPECT_EQ(port->tx_active, 0);
}

TEST_F(RingTest, PutsFitsOnlyWhenCountPlusLengthStaysBelowSize) {
    struct Case {
        uint16_t queued;
        const char* s;
        int16_t result;
    };
    // With a size of 8, 3 + 4 = 7 fits and 3 + 5 = 8 does not. An empty string succeeds with 0
    // even when seven bytes are already queued.
    const Case cases[] = {
        {0, "abcdefg", 7}, {0, "abcdefgh", -1}, {3, "abcd", 4}, {3, "abcde", -1}, {7, "", 0},
        {7, "a", -1},
    };
    for (const Case& c : cases) {
        // The flush also clears tx_rejected and tx_active, so no case inherits state from the one
        // before; the rejected count is sampled after the prefill.
        com_flush(COM_FLUSH_TX, port);
        for (uint16_t i = 0; i < c.queued; ++i) ASSERT_EQ(com_queue_byte('.', port), 0);
        int16_t rejected = port->tx_rejected;
        EXPECT_EQ(com_puts(c.s, port), c.result) << c.queued << " + \"" << c.s << "\"";
        // A string is queued whole or not at all, so a refusal must leave exactly the prefilled
        // bytes.
        uint16_t expect_count = c.result < 0 ? c.queued : static_cast<uint16_t>(c.queued + c.result);
        EXPECT_EQ(port->tx_count, expect_count) << c.queued << " + \"" << c.s << "\"";
        EXPECT_EQ(port->tx_rejected, rejected) << "a refused string is not a refused byte";
    }
}

TEST_F(RingTest, PutsQueuesInOrderAndArmsOnce) {
    EXPECT_EQ(com_puts("AT\r", port), 3);
    EXPECT_EQ(std::vector<uint8_t>(port->tx_buf, port->tx_buf + 3), (std::vector<uint8_t>{'A', 'T', '\r'}));
    EXPECT_EQ(port->tx_active, 1);
    // A separate kick for each of the three bytes would show twelve writes here.
    EXPECT_EQ(writes_to(u.ier()).size(), 4u);  // one kick: two updates of two writes
}

TEST_F(RingTest, EmptyPutsQueuesNothingAndArmsNothing) {
    // This differs from com_write, where a length of 0 does arm an idle transmitter.
    EXPECT_EQ(com_puts("", port), 0);
    EXPECT_EQ(port->tx_count, 0);
    EXPECT_EQ(port->tx_active, 0);
    EXPECT_TRUE(trace_is({}));
}

// One block transfer: the start position, the length, and the position expected afterwards, which
// is (at + n) modulo 8. The read test uses head_after for the tail.
struct WrapCase {
    uint16_t at;
    uint16_t n;
    uint16_t head_after;
};

// Block copies: before the end, exactly up to it (the wrap path with an
// empty second piece), and across it.
TEST_F(RingTest, WriteCopiesAroundTheWrapPoint) {
    // For example, 5 bytes at 5 fill slots 5 to 7 and then 0 and 1, ending at 2, while 5 bytes at
    // 3 end exactly at the buffer's end and give 0.
    const WrapCase cases[] = {{2, 5, 7}, {3, 5, 0}, {5, 5, 2}, {0, 7, 7}, {7, 1, 0}};
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    for (const WrapCase& c : cases) {
        com_flush(COM_FLUSH_TX, port);
        // All eight slots are compared below, so bytes from an earlier case must not remain in the
        // buffer.
        memset(port->tx_buf, 0, port->tx_size);
        // This has to follow the flush, which puts both positions back to 0.
        place_tx_at(c.at);
        ASSERT_EQ(com_write(data, c.n, port), 0) << "at " << c.at << " n " << c.n;
        EXPECT_EQ(port->tx_head, c.head_after) << "at " << c.at << " n " << c.n;
        EXPECT_EQ(port->tx_count, c.n);
        std::vector<uint8_t> want(8, 0);
        // The expected image is built byte by byte with a modulo, independently of how the block
        // copy splits its pieces.
        for (uint16_t i = 0; i < c.n; ++i) want[(c.at + i) % 8] = data[i];
        EXPECT_EQ(tx_bytes(), want) << "at " << c.at << " n " << c.n;
    }
}

TEST_F(RingTest, WriteRefusesABlockThatDoesNotFitAndQueuesNothing) {
    const uint8_t data[8] = {};
    ASSERT_EQ(com_queue_byte(9, port), 0);
    ASSERT_EQ(com_queue_byte(9, port), 0);
    // Two queued bytes plus 6 make 8, which is not below the size. A refused block is not added to
    // tx_rejected, just as with a refused string.
    EXPECT_EQ(com_write(data, 6, port), -1);
    // In 16 bits, 2 + FFFFh would wrap to 1 and seem to fit, so the length check must not be
    // fooled by the sum.
    EXPECT_EQ(com_write(data, 0xFFFF, port), -1);
    EXPECT_EQ(port->tx_count, 2);
    EXPECT_EQ(port->tx_head, 2);
    EXPECT_EQ(port->tx_rejected, 0);
    EXPECT_EQ(port->tx_active, 0);
    EXPECT_EQ(com_write(data, 5, port), 0);
    EXPECT_EQ(port->tx_count, 7);
}

// An empty block still arms an idle transmitter, which starts bytes that
// were queued without arming.
TEST_F(RingTest, WriteOfNothingArmsAndStartsQueuedBytes) {
    ASSERT_EQ(com_queue_byte(0x5A, port), 0);
    // C++ has no zero-length arrays, so one unused element supplies a valid pointer for the empty
    // block.
    const uint8_t none[1] = {};
    EXPECT_EQ(com_write(none, 0, port), 0);
    EXPECT_EQ(port->tx_active, 1);
    sim_trace_enable(false);
    ASSERT_TRUE(sim_run_until([&] { return !sim_uart_sent(u.base).empty(); }, 10000000));
    EXPECT_EQ(sim_uart_sent(u.base)[0].value, 0x5A);
}

// With nothing queued the service routine disarms at its first transmit
// interrupt.
TEST_F(RingTest, WriteOfNothingOnAnEmptyRingIsDisarmedByTheService) {
    const uint8_t none[1] = {};
    EXPECT_EQ(com_write(none, 0, port), 0);
    EXPECT_EQ(port->tx_active, 1);
    sim_run(1000000);
    // The flag and IER bit 1 have to go off together. A put kicks only when tx_active is 0, so a
    // flag left at 1 with the interrupt off would strand later bytes.
    EXPECT_EQ(port->tx_active, 0);
    EXPECT_EQ(ier_of(port) & UART_IER_THRI, 0);
    EXPECT_TRUE(sim_uart_sent(u.base).empty());
}

// ---- Receive ring ---------------------------------------------------------------

TEST_F(RingTest, GetcOnAnEmptyRingChangesNothing) {
    // A position other than 0 makes an unwanted reset of the head or tail visible.
    place_rx_at(5);
    ComPort before;
    // The raw copy includes any padding bytes, which a structure assignment need not preserve and
    // which the memcmp below also compares.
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
    // Two takes from position 6 bring the tail past slot 7 to 0; the remaining two bytes come from
    // the start of the buffer.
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
    // The low byte of the injected word is the data and is stored first; the high byte is the
    // status and follows it.
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x41, 0x90}));
    // The result is a signed 16-bit value, so 9041h comes back as -28607 and must be cast before
    // the comparison. A negative result alone therefore does not mean an empty ring in this mode.
    EXPECT_EQ(static_cast<uint16_t>(com_getc(port)), 0x9041);
    EXPECT_EQ(port->rx_count, 0);
}

TEST_F(RingTest, StatusWordsGetcWithOneByteGivesAZeroStatus) {
    port->status_words = 1;
    // A lone byte is half a unit. The take does not wait for the missing status but returns the
    // data with a zero high byte.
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
    // The tail has moved by two, so the unit really was taken despite the -1.
    EXPECT_EQ(port->rx_tail, 2);
}

TEST_F(RingTest, ReadCopiesAroundTheWrapPoint) {
    // Unlike the transmit cases, one case moves all eight bytes: starting at 0, the tail comes
    // round to 0 again.
    const WrapCase cases[] = {{2, 5, 7}, {3, 5, 0}, {5, 5, 2}, {0, 8, 0}, {7, 1, 0}};
    for (const WrapCase& c : cases) {
        com_flush(COM_FLUSH_RX, port);
        place_rx_at(c.at);
        fill_rx(port, c.n, 0x30);
        uint8_t out[8] = {};
        // Success is reported as 1, not as the number of bytes read.
        ASSERT_EQ(com_read(out, c.n, port), 1) << "at " << c.at << " n " << c.n;
        EXPECT_EQ(port->rx_tail, c.head_after) << "at " << c.at << " n " << c.n;
        EXPECT_EQ(port->rx_count, 0);
        for (uint16_t i = 0; i < c.n; ++i) EXPECT_EQ(out[i], 0x30 + i) << "at " << c.at << " byte " << i;
    }
}

TEST_F(RingTest, ReadTakesNothingWhenTooFewArePresent) {
    fill_rx(port, 3);
    uint8_t out[8] = {};
    // A block read is all or nothing: asking for 4 with 3 held fails and leaves the three bytes in
    // place.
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
    // The length counts units, so 3 units need 6 bytes. Five are refused untouched, and one more
    // byte lets the same request succeed.
    EXPECT_EQ(com_read(out, 3, port), -1);
    EXPECT_EQ(port->rx_count, 5);
    fill_rx(port, 1, 0x15);
    EXPECT_EQ(com_read(out, 3, port), 1);
    EXPECT_EQ(port->rx_count, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15}));
}

// 32768 units doubled would wrap to 0 bytes in 16 bits and read as a
// success that took nothing.
TEST_F(RingTest, StatusWordsReadOfHalfTheRangeOrMoreIsRefused) {
    port->status_words = 1;
    fill_rx(port, 4);
    uint8_t out[4] = {};
    EXPECT_EQ(com_read(out, 0x8000, port), -1);
    // Doubled in 16 bits, 8001h would become 2, which the four held bytes could satisfy, so
    // testing for a zero product would not be enough.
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
    // The terminator is stored and counted, so 41h 42h 0Dh gives 3. Running out of bytes gives the
    // number taken so far, and an empty ring or a maximum of 0 gives 0, not -1.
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
    // The result counts units: two units put four bytes into the output, and the third unit stays
    // in the ring as two bytes.
    EXPECT_EQ(com_read_until(out, 0x0D, 3, port), 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x41, 0x0D, 0x0D, 0x10}));
    EXPECT_EQ(port->rx_count, 2);
}

// A count above 32767 would read as a failure although the units were
// taken; the read stops there and leaves the rest in the ring.
TEST(ReadUntilLimit, CountIsCappedAtWhatTheResultCanCarry) {
    ComPort port;
    memset(static_cast<void*>(&port), 0, sizeof port);
    // The ring holds no 0Dh, so the terminator cannot end the read before the cap does.
    std::vector<uint8_t> ring(40000, 0x55), out(40000, 0);
    port.rx_buf = ring.data();
    port.rx_size = 40000;
    port.rx_count = 40000;
    port.is_open = 1;
    EXPECT_EQ(com_read_until(out.data(), 0x0D, 40000, &port), 32767);
    // The 7233 bytes past the cap remain available to a further read.
    EXPECT_EQ(port.rx_count, 40000 - 32767);
}

TEST_F(RingTest, InjectFillsAllOfTheRingThenDrops) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(com_inject(static_cast<uint16_t>(i), port), 0) << i;
    EXPECT_EQ(port->rx_count, 8);
    EXPECT_EQ(com_inject(0x99, port), -1);
    EXPECT_EQ(port->rx_dropped, 1);
    EXPECT_EQ(port->rx_count, 8);
    // After eight bytes the head is back at 0, equal to the tail, just as in an empty ring;
    // rx_count makes the difference.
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

// Room for one byte in status-words mode: inject keeps the data byte and
// drops the status, unget keeps the status byte and drops the data.
TEST_F(RingTest, StatusWordsWithRoomForOneByte) {
    port->status_words = 1;
    fill_rx(port, 7);
    // The -1 does not mean that nothing was stored: C3h, the data half, takes the last slot and
    // only A5h is dropped.
    EXPECT_EQ(com_inject(0xA5C3, port), -1);
    EXPECT_EQ(port->rx_dropped, 1);
    EXPECT_EQ(rx_contents(port).back(), 0xC3);

    // The flush zeroes rx_dropped, so the 1 expected below comes from the put-back alone.
    com_flush(COM_FLUSH_RX, port);
    place_rx_at(3);
    fill_rx(port, 7);
    // A put-back works backwards from the tail, status first so that the data would end up in
    // front. With one free slot, A5h lands at slot 2 and the data finds no room.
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
    // The status went into slot 7 and the data into slot 6, so a forward read meets them in the
    // usual order, data then status.
    EXPECT_EQ(rx_contents(port), (std::vector<uint8_t>{0x5A, 0x3C}));
    EXPECT_EQ(com_getc(port), 0x3C5A);
    EXPECT_EQ(port->rx_count, 0);
}

TEST_F(RingTest, UngetAndInjectRunWithInterruptsOffAndEndWithThemOn) {
    // Both calls leave interrupts enabled even when entered with them off, so a caller cannot keep
    // a critical section of its own open across them.
    irq_disable();
    EXPECT_EQ(com_inject(1, port), 0);
    EXPECT_TRUE(sim_interrupt_flag());
    irq_disable();
    EXPECT_EQ(com_unget(1, port), 0);
    EXPECT_TRUE(sim_interrupt_flag());
}

// ---- Flush ------------------------------------------------------------------------

TEST_F(RingTest, FlushClearsOnlyTheSidesAsked) {
    for (int16_t flags : {COM_FLUSH_RX, COM_FLUSH_TX, COM_FLUSH_BOTH}) {
        com_flush(COM_FLUSH_BOTH, port);
        place_rx_at(3);
        // Eight bytes from position 3 bring the head round to 3 again, which is the value expected
        // when the receive side is not flushed.
        fill_rx(port, 8);
        com_inject(0, port);  // one dropped
        place_tx_at(5);
        // The head goes from 5 over seven bytes to 12 modulo 8, which is 4.
        for (int i = 0; i < 8; ++i) com_queue_byte(1, port);  // 7 queued, 1 rejected
        // Set by hand because com_queue_byte leaves it at 0, and the flush must be seen to clear
        // it.
        port->tx_active = 1;
        port->rx_total = 40;
        port->tx_total = 50;
        port->framing_errors = 2;

        irq_disable();
        com_flush(flags, port);
        EXPECT_TRUE(sim_interrupt_flag()) << flags;

        bool rx = flags & COM_FLUSH_RX, tx = flags & COM_FLUSH_TX;
        EXPECT_EQ(port->rx_count, rx ? 0 : 8) << flags;
        EXPECT_EQ(port->rx_head, rx ? 0 : 3) << flags;
        EXPECT_EQ(port->rx_tail, rx ? 0 : 3) << flags;
        EXPECT_EQ(port->rx_dropped, rx ? 0 : 1) << flags;
        EXPECT_EQ(port->tx_count, tx ? 0 : 7) << flags;
        EXPECT_EQ(port->tx_head, tx ? 0 : 4) << flags;
        EXPECT_EQ(port->tx_tail, tx ? 0 : 5) << flags;
        EXPECT_EQ(port->tx_rejected, tx ? 0 : 1) << flags;
        EXPECT_EQ(port->tx_active, tx ? 0 : 1) << flags;
        // The running totals and the error count survive every kind of flush; only the ring state
        // and the dropped and rejected counts are reset.
        EXPECT_EQ(port->rx_total, 40u);
        EXPECT_EQ(port->tx_total, 50u);
        EXPECT_EQ(port->framing_errors, 2);
    }
    EXPECT_TRUE(trace_is({})) << "the UART is not touched";
}

TEST_F(RingTest, PutcAfterATransmitFlushKicksAgain) {
    ASSERT_EQ(com_putc(1, port), 0);
    com_flush(COM_FLUSH_TX, port);
    // Without this, the first put's four IER writes would be counted along with the second's.
    sim_trace_clear();
    ASSERT_EQ(com_putc(2, port), 0);
    EXPECT_EQ(port->tx_active, 1);
    // The flush cleared tx_active, so the next put sees an idle transmitter and performs the full
    // kick.
    EXPECT_EQ(writes_to(u.ier()).size(), 4u);
}

// ---- Receive-resume checks after the takes ----------------------------------------

// In RTS/CTS mode the check raises RTS once the ring is at or below the low
// mark; the MCR write shows whether a read ran it.
class ResumeHookTest : public RingTest {
protected:
    // The port is marked as having lowered RTS, with a low mark of 1, so a check that runs with
    // one byte or none left must raise it.
    void SetUp() override {
        RingTest::SetUp();
        port->rts_mode = 2;
        port->rts_raised = 0;
        port->rx_low_water = 1;
    }
    // Searches the whole trace, so once RTS has been raised this stays true; the expectations of
    // false must come before the successful take.
    bool raised_rts() const {
        for (uint8_t v : writes_to(u.mcr()))
            if (v & UART_MCR_RTS) return true;
        return false;
    }
};

TEST_F(ResumeHookTest, GetcRunsTheCheckAfterATakeOnly) {
    // The empty ring is already below the low mark, so the missing MCR write proves that a failed
    // take skips the check.
    EXPECT_EQ(com_getc(port), -1);
    EXPECT_FALSE(raised_rts());
    fill_rx(port, 2);
    // Taking one of two bytes leaves one, exactly at the mark, which is low enough. The 0 is the
    // first byte's value, not a success code.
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
    // Here an empty ring still leads to the check, unlike in com_getc, so RTS goes up although no
    // byte was taken.
    EXPECT_EQ(com_read_until(out, 0x0D, 4, port), 0);
    EXPECT_TRUE(raised_rts());
}

}  // namespace
}  // namespace wf_test

namespace wf_test {
namespace {

// A length above 32767 would be returned as a negative number although the
// string was queued; such a string is refused whole instead.
TEST(PutsLimit, StringLongerThanTheResultCanCarryIsRefused) {
    ComPort port;
    memset(static_cast<void*>(&port), 0, sizeof port);
    std::vector<uint8_t> ring(65534, 0);
    port.tx_buf = ring.data();
    // The ring has ample room for 40000 bytes, so the refusal can come only from the limit of the
    // result.
    port.tx_size = 65534;
    port.is_open = 1;
    std::string s(40000, 'x');
    // As a signed 16-bit value, 40000 would read as -25536. The string is turned away before
    // anything is queued, armed or counted as rejected.
    EXPECT_EQ(com_puts(s.c_str(), &port), -1);
    EXPECT_EQ(port.tx_count, 0);
    EXPECT_EQ(port.tx_active, 0);
    EXPECT_EQ(port.tx_rejected, 0);
}

}  // namespace
}  // namespace wf_test
