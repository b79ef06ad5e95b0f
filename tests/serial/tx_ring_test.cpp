// The transmit ring: puts, block writes, their refusals and the kick that
// arms an idle transmitter.
#include <string>

#include "tests/serial/ring_fixture.h"

namespace wf_test {
namespace {

TEST_F(RingTest, PutcTakesSizeMinusOneBytesThenCountsRefusals) {
    for (int i = 0; i < 7; ++i) ASSERT_EQ(com_putc(static_cast<uint8_t>(0xA0 + i), port), 0) << i;
    EXPECT_EQ(port->tx_count, 7);
    EXPECT_EQ(com_putc(0xFF, port), -1);
    EXPECT_EQ(com_putc(0xFF, port), -1);
    EXPECT_EQ(port->tx_rejected, 2);
    EXPECT_EQ(port->tx_count, 7);
    EXPECT_EQ(port->tx_head, 7);
    EXPECT_EQ(tx_bytes(), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x00}));
}

TEST_F(RingTest, PutcHeadWrapsToZero) {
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
    EXPECT_TRUE(trace_is({rd(u.ier(), 0x0D), wr(u.ier(), 0x0D), wr(u.ier(), 0x0D), rd(u.ier(), 0x0D),
                          wr(u.ier(), 0x0F), wr(u.ier(), 0x0F)}));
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
    ASSERT_TRUE(sim_run_until([&] { return sim_uart_sent(u.base).size() == 3; }, 10000000));
    const auto& sent = sim_uart_sent(u.base);
    EXPECT_EQ(sent[0].value, 0x41);
    EXPECT_EQ(sent[1].value, 0x42);
    EXPECT_EQ(sent[2].value, 0x43);
}

TEST_F(RingTest, QueueByteRefusesLikePutc) {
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
    const Case cases[] = {
        {0, "abcdefg", 7}, {0, "abcdefgh", -1}, {3, "abcd", 4},
        {3, "abcde", -1},  {7, "", 0},          {7, "a", -1},
    };
    for (const Case& c : cases) {
        com_flush(COM_FLUSH_TX, port);
        for (uint16_t i = 0; i < c.queued; ++i) ASSERT_EQ(com_queue_byte('.', port), 0);
        int16_t rejected = port->tx_rejected;
        EXPECT_EQ(com_puts(c.s, port), c.result) << c.queued << " + \"" << c.s << "\"";
        uint16_t expect_count = c.result < 0 ? c.queued : static_cast<uint16_t>(c.queued + c.result);
        EXPECT_EQ(port->tx_count, expect_count) << c.queued << " + \"" << c.s << "\"";
        EXPECT_EQ(port->tx_rejected, rejected) << "a refused string is not a refused byte";
    }
}

TEST_F(RingTest, PutsQueuesInOrderAndArmsOnce) {
    EXPECT_EQ(com_puts("AT\r", port), 3);
    EXPECT_EQ(std::vector<uint8_t>(port->tx_buf, port->tx_buf + 3),
              (std::vector<uint8_t>{'A', 'T', '\r'}));
    EXPECT_EQ(port->tx_active, 1);
    EXPECT_EQ(writes_to(u.ier()).size(), 4u);  // one kick: two updates of two writes
}

TEST_F(RingTest, EmptyPutsQueuesNothingAndArmsNothing) {
    EXPECT_EQ(com_puts("", port), 0);
    EXPECT_EQ(port->tx_count, 0);
    EXPECT_EQ(port->tx_active, 0);
    EXPECT_TRUE(trace_is({}));
}

// Block copies: before the end, exactly up to it (the wrap path with an
// empty second piece), and across it.
TEST_F(RingTest, WriteCopiesAroundTheWrapPoint) {
    const WrapCase cases[] = {{2, 5, 7}, {3, 5, 0}, {5, 5, 2}, {0, 7, 7}, {7, 1, 0}};
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    for (const WrapCase& c : cases) {
        com_flush(COM_FLUSH_TX, port);
        memset(port->tx_buf, 0, port->tx_size);
        place_tx_at(c.at);
        ASSERT_EQ(com_write(data, c.n, port), 0) << "at " << c.at << " n " << c.n;
        EXPECT_EQ(port->tx_head, c.head_after) << "at " << c.at << " n " << c.n;
        EXPECT_EQ(port->tx_count, c.n);
        std::vector<uint8_t> want(8, 0);
        for (uint16_t i = 0; i < c.n; ++i) want[(c.at + i) % 8] = data[i];
        EXPECT_EQ(tx_bytes(), want) << "at " << c.at << " n " << c.n;
    }
}

TEST_F(RingTest, WriteRefusesABlockThatDoesNotFitAndQueuesNothing) {
    const uint8_t data[8] = {};
    ASSERT_EQ(com_queue_byte(9, port), 0);
    ASSERT_EQ(com_queue_byte(9, port), 0);
    EXPECT_EQ(com_write(data, 6, port), -1);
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
    EXPECT_EQ(port->tx_active, 0);
    EXPECT_EQ(ier_of(port) & UART_IER_THRI, 0);
    EXPECT_TRUE(sim_uart_sent(u.base).empty());
}

// A length above 32767 would be returned as a negative number although the
// string was queued; such a string is refused whole instead.
TEST(PutsLimit, StringLongerThanTheResultCanCarryIsRefused) {
    ComPort port;
    memset(static_cast<void*>(&port), 0, sizeof port);
    std::vector<uint8_t> ring(65534, 0);
    port.tx_buf = ring.data();
    port.tx_size = 65534;
    port.is_open = 1;
    std::string s(40000, 'x');
    EXPECT_EQ(com_puts(s.c_str(), &port), -1);
    EXPECT_EQ(port.tx_count, 0);
    EXPECT_EQ(port.tx_active, 0);
    EXPECT_EQ(port.tx_rejected, 0);
}

}  // namespace
}  // namespace wf_test
