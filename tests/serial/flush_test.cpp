// com_flush: each side cleared as asked, counters kept, the UART untouched.
#include "tests/serial/ring_fixture.h"

namespace wf_test {
namespace {

// Puts both rings into a full, wrapped state with losses counted, flushes one side or both, and
// checks that a side not asked for keeps its positions, count and loss counter. The later tests
// cover what a flush means for the next com_putc and the combined read and clear of the dropped
// count.
TEST_F(RingTest, FlushClearsOnlyTheSidesAsked) {
    for (int16_t flags : {COM_FLUSH_RX, COM_FLUSH_TX, COM_FLUSH_BOTH}) {
        com_flush(COM_FLUSH_BOTH, port);
        // Starting away from 0 makes a reset visible: eight bytes from index 3 bring the head
        // round to 3 again.
        place_rx_at(3);
        fill_rx(port, 8);
        com_inject(0, port);  // one dropped
        place_tx_at(5);
        // Seven bytes from index 5 wrap the head to 4, as (5 + 7) mod 8 = 4.
        for (int i = 0; i < 8; ++i) com_queue_byte(1, port);  // 7 queued, 1 rejected
        port->tx_active = 1;
        port->rx_total = 40;
        port->tx_total = 50;
        port->framing_errors = 2;

        // Entered with interrupts off, to show that com_flush returns with them on whatever the
        // caller had.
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
        EXPECT_EQ(port->rx_total, 40u);
        EXPECT_EQ(port->tx_total, 50u);
        EXPECT_EQ(port->framing_errors, 2);
    }
    EXPECT_TRUE(trace_is({})) << "the UART is not touched";
}

// The flush clears tx_active, so the second com_putc finds an idle transmitter and must kick it;
// the four IER writes are that one kick.
TEST_F(RingTest, PutcAfterATransmitFlushKicksAgain) {
    ASSERT_EQ(com_putc(1, port), 0);
    com_flush(COM_FLUSH_TX, port);
    sim_trace_clear();
    ASSERT_EQ(com_putc(2, port), 0);
    EXPECT_EQ(port->tx_active, 1);
    EXPECT_EQ(writes_to(u.ier()).size(), 4u);
}

// The dropped count taken and zeroed with the rings asked for, in one
// stretch with interrupts off: a drop cannot fall between read and clear.
TEST_F(RingTest, TakeDroppedZeroesTheCountAndFlushesAsAsked) {
    for (int16_t flags : {0, int(COM_FLUSH_RX)}) {
        com_flush(COM_FLUSH_BOTH, port);
        fill_rx(port, 8);
        // Set by hand, so the result 5 comes from the counter and not from real drops.
        port->rx_dropped = 5;
        for (int i = 0; i < 3; ++i) com_queue_byte(1, port);
        sim_trace_clear();
        EXPECT_EQ(com_take_dropped(flags, port), 5u) << flags;
        EXPECT_TRUE(sim_interrupt_flag()) << "interrupts on again at the end";
        EXPECT_EQ(port->rx_dropped, 0) << flags;
        EXPECT_EQ(port->rx_count, flags ? 0 : 8) << flags;
        EXPECT_EQ(port->tx_count, 3) << "the transmit ring is kept";
        EXPECT_TRUE(trace_is({})) << "the UART is not touched";
    }
}

}  // namespace
}  // namespace wf_test
