// DSR holding the transmitter (COM_RTS_DSR): the hold and its release on the
// wire, the queries, and the hold together with the DSR receive gate.
#include "tests/serial/flow_fixture.h"

namespace flow_test {
namespace {

using DsrHoldTest = FlowFixture;

constexpr uint16_t MSR = COM1 + UART_MSR;

std::string counting(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 64));
    return s;
}

// ---- Hold and release on the wire ---------------------------------------------------

TEST_F(DsrHoldTest, DsrLowHoldsTheTransmitterUntilItRises) {
    struct Case {
        const char* name;
        SimUartModel model;
        bool cts;  // not looked at in this mode
    };
    const Case cases[] = {
        {"16550A, CTS high", SimUartModel::U16550A, true},
        {"16550A, CTS low", SimUartModel::U16550A, false},
        {"8250, CTS low", SimUartModel::U8250, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open({.model = c.model});
        sim_uart_set_dsr(COM1, false);
        sim_uart_set_cts(COM1, c.cts);
        run_ms(1);
        port.rts_mode = COM_RTS_DSR;
        sim_trace_clear();

        queue("HELLO");
        run_ms(5);
        EXPECT_TRUE(line().empty());
        EXPECT_EQ(port.tx_active, 1);
        EXPECT_TRUE(thri()) << "held with the transmit interrupt armed, for the rise";
        EXPECT_EQ(port.tx_count, 5);

        sim_uart_set_dsr(COM1, true);
        run_ms(5);
        EXPECT_EQ(line(), bytes_of("HELLO")) << "every byte once, in order";
        EXPECT_EQ(port.tx_count, 0);
        EXPECT_EQ(port.tx_active, 0);
        EXPECT_FALSE(thri());
        EXPECT_TRUE(writes_to(MCR).empty()) << "RTS is not part of this mode";
        EXPECT_TRUE(sim_uart_rts(COM1));
    }
}

TEST_F(DsrHoldTest, DsrDropInTheMiddleStopsWithinTheFifo) {
    struct Case {
        const char* name;
        SimUartModel model;
        size_t most_after_drop;  // the FIFO's bytes and the one being shifted out
    };
    const Case cases[] = {{"16550A", SimUartModel::U16550A, 17}, {"8250", SimUartModel::U8250, 2}};
    const std::string text = counting(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open({.model = c.model, .baud = 9600});
        sim_uart_set_dsr(COM1, true);
        run_ms(1);
        port.rts_mode = COM_RTS_DSR;
        queue(text);
        ASSERT_TRUE(sim_run_until([] { return sim_uart_sent(COM1).size() >= 40; }, 100 * MS));
        sim_uart_set_dsr(COM1, false);
        size_t at_drop = line().size();
        run_ms(40);
        size_t held = line().size();
        EXPECT_LE(held - at_drop, c.most_after_drop);
        EXPECT_LT(held, text.size());
        run_ms(40);
        EXPECT_EQ(line().size(), held) << "nothing more while DSR is low";
        EXPECT_EQ(port.tx_active, 1);

        sim_uart_set_dsr(COM1, true);
        run_ms(400);
        EXPECT_EQ(line(), bytes_of(text)) << "the rest after the rise, nothing lost or repeated";
        EXPECT_EQ(port.tx_active, 0);
    }
}

// ---- Queries ---------------------------------------------------------------------

TEST_F(DsrHoldTest, EachQueryAnswersForItsOwnLine) {
    struct Case {
        const char* name;
        int16_t mode;
        bool dsr, cts;
        bool dsr_holds, cts_holds;
    };
    const Case cases[] = {
        {"DSR mode, DSR low", COM_RTS_DSR, false, true, true, false},
        {"DSR mode, DSR high, CTS low", COM_RTS_DSR, true, false, false, false},
        {"RTS/CTS mode, DSR low", COM_RTS_CTS, false, true, false, false},
        {"RTS/CTS mode, CTS low", COM_RTS_CTS, true, false, false, true},
        {"request mode, DSR low", COM_RTS_REQUEST, false, true, false, false},
        {"off, both low", COM_RTS_OFF, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        sim_uart_set_dsr(COM1, c.dsr);
        sim_uart_set_cts(COM1, c.cts);
        run_ms(1);
        port.rts_mode = c.mode;
        sim_trace_clear();
        EXPECT_EQ(com_dsr_holds(&port), c.dsr_holds);
        EXPECT_EQ(reads_of(MSR), c.mode == COM_RTS_DSR ? 1u : 0u) << "MSR read only in the DSR mode";
        EXPECT_EQ(com_cts_holds(&port), c.cts_holds);
    }
}

// The rise arrives while interrupts are off, so the query's MSR read takes
// the delta before the modem-status step can see it: the query restarts the
// transmitter and opens the DSR receive gate in that step's place.
TEST_F(DsrHoldTest, QueryThatReadsTheRiseRestartsTheTransmitterAndOpensTheGate) {
    open();
    sim_uart_set_dsr(COM1, false);
    run_ms(1);
    port.rts_mode = COM_RTS_DSR;
    ASSERT_EQ(com_set_dsr_gate(1, &port), 1);
    ASSERT_TRUE(receive_sources_off());
    queue("held");
    run_ms(5);
    ASSERT_TRUE(com_dsr_holds(&port));
    ASSERT_TRUE(line().empty());

    irq_disable();
    sim_uart_set_dsr(COM1, true);
    run_ms(1);
    EXPECT_FALSE(com_dsr_holds(&port));
    irq_enable();
    run_ms(5);
    EXPECT_EQ(line(), bytes_of("held"));
    EXPECT_EQ(port.tx_active, 0);
    EXPECT_EQ(port.dsr_present, 1);
    EXPECT_TRUE(receive_sources_on());
}

// ---- With the DSR receive gate ------------------------------------------------------

// The two are independent settings on one line: a drop closes the receiver
// and holds the transmitter, a rise opens and restarts both.
TEST_F(DsrHoldTest, GateAndHoldFollowDsrTogether) {
    open({.model = SimUartModel::U8250, .baud = 9600});
    sim_uart_set_dsr(COM1, true);
    run_ms(1);
    port.rts_mode = COM_RTS_DSR;
    ASSERT_EQ(com_set_dsr_gate(1, &port), 1);
    ASSERT_TRUE(receive_sources_on());
    const std::string text = counting(30);
    queue(text);
    ASSERT_TRUE(sim_run_until([] { return sim_uart_sent(COM1).size() >= 5; }, 50 * MS));

    sim_uart_set_dsr(COM1, false);
    run_ms(5);
    size_t held = line().size();
    EXPECT_LT(held, text.size());
    EXPECT_EQ(port.dsr_present, 0);
    EXPECT_TRUE(receive_sources_off());
    peer_sends(bytes_of("lost"));
    run_ms(10);
    EXPECT_EQ(line().size(), held);
    EXPECT_TRUE(ring().empty()) << "received while the gate was closed";

    sim_uart_set_dsr(COM1, true);
    run_ms(50);
    EXPECT_EQ(line(), bytes_of(text));
    EXPECT_EQ(port.dsr_present, 1);
    EXPECT_TRUE(receive_sources_on());
    EXPECT_TRUE(ring().empty()) << "the rise flushed what came while the gate was closed";
    peer_sends(bytes_of("ok"));
    run_ms(5);
    EXPECT_EQ(ring(), bytes_of("ok"));
}

// A drop while THR empty is pending: IIR reports THR empty first, and the
// transmit step's MSR read takes the DSR delta with it. The gate must still
// close, and the following rise open it and restart the transmitter.
TEST_F(DsrHoldTest, DropTakenByTheTransmitStepStillClosesTheGate) {
    for (SimUartModel model : {SimUartModel::U8250, SimUartModel::U16550A}) {
        SCOPED_TRACE(model == SimUartModel::U8250 ? "8250" : "16550A");
        open({.model = model, .baud = 9600});
        sim_uart_set_dsr(COM1, true);
        run_ms(1);
        port.rts_mode = COM_RTS_DSR;
        ASSERT_EQ(com_set_dsr_gate(1, &port), 1);
        const std::string text = counting(100);
        queue(text);
        ASSERT_TRUE(sim_run_until([] { return sim_uart_sent(COM1).size() >= 3; }, 50 * MS));

        irq_disable();
        sim_uart_set_dsr(COM1, false);
        run_ms(30);  // the transmitter runs dry meanwhile: THR empty pending
        ASSERT_EQ(sim_uart_regs(COM1).tx_fifo, 0u);
        sim_trace_clear();
        irq_enable();
        run_ms(5);
        ASSERT_GE(reads_of(MSR), 1u);
        EXPECT_EQ(port.dsr_present, 0);
        EXPECT_TRUE(receive_sources_off());
        EXPECT_EQ(port.tx_active, 1);
        size_t held = line().size();
        EXPECT_LT(held, text.size());

        sim_uart_set_dsr(COM1, true);
        run_ms(150);
        EXPECT_EQ(port.dsr_present, 1);
        EXPECT_TRUE(receive_sources_on());
        EXPECT_EQ(line(), bytes_of(text));
    }
}

}  // namespace
}  // namespace flow_test
