// The polled single-byte send: written once the transmitter is empty, given
// up after one second of ticks, and never without the tick service.
#include "tests/serial/flow_fixture.h"

namespace flow_test {
namespace {

using SendDirectTest = FlowFixture;

TEST_F(SendDirectTest, WritesAtOnceToAnEmptyTransmitter) {
    open();
    uint32_t total = port.tx_total;
    sim_trace_clear();
    // The argument is wider than a byte, so 0x1A5 must go out as 0xA5.
    EXPECT_EQ(com_send_direct(0x1A5, &port), 1);
    EXPECT_EQ(writes_to(THR), std::vector<uint8_t>{0xA5}) << "the low byte only";
    EXPECT_EQ(port.tx_total, total + 1);
    EXPECT_EQ(port.tx_count, 0) << "the ring is bypassed";
    run_ms(1);
    EXPECT_EQ(line(), std::vector<uint8_t>{0xA5});
}

TEST_F(SendDirectTest, WaitsUntilTheRingHasDrained) {
    for (SimUartModel model : {SimUartModel::U16550A, SimUartModel::U8250}) {
        SCOPED_TRACE(model_name(model));
        open({.model = model});
        // These 32 bytes plus the '!' make the 33 that tx_total must reach.
        queue("0123456789abcdefghijklmnopqrstuv");
        sim_run(100 * US);  // the service routine has started feeding the UART
        // The ring still holds bytes here, so '!' must not overtake them. The exact order on the
        // line below proves it.
        EXPECT_EQ(com_send_direct('!', &port), 1);
        EXPECT_EQ(port.tx_count, 0) << "sent only once the ring had drained";
        run_ms(5);
        EXPECT_EQ(line(), bytes_of("0123456789abcdefghijklmnopqrstuv!"));
        EXPECT_EQ(port.tx_total, 33u);
    }
}

TEST_F(SendDirectTest, GivesUpAfterOneSecondOfTicksOnAStuckTransmitter) {
    open();
    sim_uart_stall_tx(COM1, true);
    uint32_t total = port.tx_total;
    uint32_t start = tick_read_count();
    sim_trace_clear();

    EXPECT_EQ(com_send_direct('Z', &port), 0);

    // The unsigned difference stays right even if the tick count wraps during the wait.
    EXPECT_EQ(tick_read_count() - start, ticks_per_second);
    EXPECT_EQ(ticks_per_second, 91);
    EXPECT_EQ(port.tx_total, total);
    EXPECT_TRUE(writes_to(THR).empty());
    // Once the transmitter runs again, a 'Z' left behind by the failed send would show up on the
    // line.
    sim_uart_stall_tx(COM1, false);
    run_ms(2);
    EXPECT_TRUE(line().empty());
}

TEST_F(SendDirectTest, WithoutTheTickServiceItGivesUpAfterOneLook) {
    Options o;
    o.tick = false;
    // The result is 0 even when the transmitter is not stalled: with ticks_per_second at 0 there
    // is no time to wait, and the single LSR read does not lead to a write.
    for (bool stalled : {false, true}) {
        SCOPED_TRACE(stalled);
        open(o);
        ASSERT_EQ(ticks_per_second, 0);
        sim_uart_stall_tx(COM1, stalled);
        sim_trace_clear();
        EXPECT_EQ(com_send_direct('Z', &port), 0);
        EXPECT_EQ(reads_of(LSR), 1u);
        // A THR write would be a second trace entry, so a size of 1 also rules out that the byte
        // was sent.
        EXPECT_EQ(sim_trace().size(), 1u) << "nothing but that one LSR read";
        EXPECT_EQ(port.tx_total, 0u);
    }
}

}  // namespace
}  // namespace flow_test
