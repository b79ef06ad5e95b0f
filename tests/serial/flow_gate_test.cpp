// Receive gating on DCD and on DSR: the setters, the modem-status step's
// reaction to the line, the interplay of the two gates, and the receiver
// flush when a gate opens. Every case runs for both lines.
#include "tests/serial/flow_fixture.h"

namespace flow_test {
namespace {

// One line as the tests see it, and the other one.
struct Gate {
    const char* name;
    int16_t (*set_gate)(int16_t, ComPort*);
    void (*set_line)(uint16_t, bool);
    // Pointers to members let one test body reach either line's fields, as in port.*(g->gate).
    volatile int16_t ComPort::*gate;
    volatile int16_t ComPort::*present;
    int16_t (*set_other_gate)(int16_t, ComPort*);
    void (*set_other_line)(uint16_t, bool);
    volatile int16_t ComPort::*other_present;
};

// The second row is the first with the two lines' roles exchanged, so each test checks both
// directions of their interplay.
const Gate GATES[] = {
    {"DCD", com_set_dcd_gate, sim_uart_set_dcd, &ComPort::dcd_gate, &ComPort::dcd_present,
     com_set_dsr_gate, sim_uart_set_dsr, &ComPort::dsr_present},
    {"DSR", com_set_dsr_gate, sim_uart_set_dsr, &ComPort::dsr_gate, &ComPort::dsr_present,
     com_set_dcd_gate, sim_uart_set_dcd, &ComPort::dcd_present},
};

// A test must point g at a row before it calls open_with_lines or set_lines, since both go through
// it.
class GateTest : public FlowFixture {
protected:
    // The lines are set after the open and before a test turns a gate on, so these changes reach
    // the driver while both gates are off.
    void open_with_lines(bool line, bool other, SimUartModel model = SimUartModel::U16550A) {
        open({.model = model});
        set_lines(line, other);
    }
    void set_lines(bool line, bool other) {
        g->set_line(COM1, line);
        g->set_other_line(COM1, other);
        // A millisecond of simulated time lets the modem-status interrupt be served before the
        // test looks at the port.
        run_ms(1);
    }
    void clear_receive_sources() { com_ier_update(COM_CLEAR, UART_IER_RDI | UART_IER_RLSI, &port); }

    const Gate* g = nullptr;
};

// ---- Setters ---------------------------------------------------------------------

struct SetterCase {
    const char* name;
    int16_t on;
    bool line_up;
    bool expect_sources_on;
    int16_t expect_present;  // -1: left as it was
};

// The odd values 7 and 5 mark fields the setter must not write: a setter that stored 0 or 1 there
// would be noticed. The sources start in the opposite state for the same reason.
TEST_F(GateTest, SetterDecidesOnItsOwnLine) {
    // Only the value 1 looks at the line. With 2 and the line absent the sources still come on and
    // the present field is untouched, yet 2 is stored and returned.
    const SetterCase cases[] = {
        {"on, line present", 1, true, true, 1},
        {"on, line absent", 1, false, false, 0},
        {"value 2, line absent", 2, false, true, -1},
        {"off, line absent", 0, false, true, -1},
    };
    for (const Gate& gate : GATES) {
        g = &gate;
        for (const SetterCase& c : cases) {
            SCOPED_TRACE(std::string(gate.name) + ": " + c.name);
            // The other line absent and its gate on: the setter must not care.
            open_with_lines(c.line_up, false);
            // This must come before the sources are preset below, because turning on a gate whose
            // line is absent changes them itself.
            g->set_other_gate(1, &port);
            // Start from the opposite of what the setter must leave.
            if (c.expect_sources_on)
                clear_receive_sources();
            else
                com_ier_update(COM_SET, UART_IER_RDI | UART_IER_RLSI, &port);
            port.*(g->present) = 7;
            port.rx_enabled = 5;
            sim_trace_clear();

            EXPECT_EQ(g->set_gate(c.on, &port), c.on);
            EXPECT_EQ(port.*(g->gate), c.on);
            EXPECT_EQ(port.*(g->present), c.expect_present < 0 ? 7 : c.expect_present);
            if (c.expect_sources_on)
                EXPECT_TRUE(receive_sources_on());
            else
                EXPECT_TRUE(receive_sources_off());
            EXPECT_TRUE(ier() & UART_IER_MSI) << "modem-status interrupts stay on";
            EXPECT_EQ(port.rx_enabled, 5) << "the setter leaves rx_enabled alone";
            EXPECT_EQ(reads_of(COM1 + UART_RX), 0u) << "the setter does not flush";
        }
    }
}

// ---- The line changing while the gate is on ----------------------------------------

TEST_F(GateTest, LineFallingClosesReceive) {
    for (const Gate& gate : GATES) {
        g = &gate;
        // With the other gate on its line is still up, so the result must be the same: one closed
        // gate is enough to stop receive.
        for (bool other_gate : {false, true}) {
            SCOPED_TRACE(std::string(gate.name) + (other_gate ? ", other gate on" : ""));
            open_with_lines(true, true);
            if (other_gate) g->set_other_gate(1, &port);
            ASSERT_EQ(g->set_gate(1, &port), 1);
            // Checked first so that finding the sources off below can only come from the line's
            // fall.
            ASSERT_TRUE(receive_sources_on());

            g->set_line(COM1, false);
            run_ms(1);
            EXPECT_EQ(port.*(g->present), 0);
            EXPECT_EQ(port.rx_enabled, 0);
            EXPECT_TRUE(receive_sources_off());

            peer_sends(bytes_of("lost"));
            // Four bytes at 115200 8N1 take about 0.35 ms, so 2 ms would be ample for them to
            // reach the ring.
            run_ms(2);
            EXPECT_EQ(port.rx_count, 0) << "nothing is taken while the gate is closed";
        }
    }
}

TEST_F(GateTest, LineRisingWithTheOtherGateOffFlushesAndOpens) {
    for (const Gate& gate : GATES) {
        g = &gate;
        // The 8250 holds a single received byte, so it is sent one; the 16550A's FIFO has room for
        // all five of "stale".
        for (SimUartModel model : {SimUartModel::U16550A, SimUartModel::U8250}) {
            SCOPED_TRACE(std::string(gate.name) +
                         (model == SimUartModel::U8250 ? ", 8250" : ", 16550A"));
            open_with_lines(false, false, model);
            ASSERT_EQ(g->set_gate(1, &port), 1);
            // The setter leaves rx_enabled alone, so it is cleared by hand; the 1 expected later
            // must then come from the line's rise.
            port.rx_enabled = 0;
            // Received while closed: stays in the UART until the flush.
            peer_sends(model == SimUartModel::U8250 ? bytes_of("s") : bytes_of("stale"));
            run_ms(2);
            ASSERT_EQ(port.rx_count, 0);

            g->set_line(COM1, true);
            run_ms(1);
            EXPECT_EQ(port.*(g->present), 1);
            EXPECT_EQ(port.rx_enabled, 1);
            EXPECT_TRUE(receive_sources_on());

            peer_sends(bytes_of("new"));
            run_ms(2);
            EXPECT_EQ(ring(), bytes_of("new")) << "what the UART held was discarded";
        }
    }
}

// No bytes are sent here, so the receiver is empty and the reads come from a fixed count: 16 for
// the 16550A, 1 for the 16450. A flush that first tested LSR for data would read nothing.
TEST_F(GateTest, FlushReadsTheReceiverBurstTimesWithoutTestingLsr) {
    for (const Gate& gate : GATES) {
        g = &gate;
        for (SimUartModel model : {SimUartModel::U16550A, SimUartModel::U16450}) {
            SCOPED_TRACE(gate.name);
            open_with_lines(false, false, model);
            ASSERT_EQ(g->set_gate(1, &port), 1);
            // Cleared after the setter, so that only reads caused by the line's rise are counted.
            sim_trace_clear();
            g->set_line(COM1, true);
            run_ms(1);
            size_t expected = model == SimUartModel::U16550A ? 16 : 1;
            EXPECT_EQ(reads_of(COM1 + UART_RX), expected);
        }
    }
}

// Opening needs every gate that is on to have its line present. The first rise is stored in the
// present field without a flush, and the second line's rise then finds it there and opens.
TEST_F(GateTest, LineRisingWhileTheOtherGateIsClosedOnlyRecordsIt) {
    for (const Gate& gate : GATES) {
        g = &gate;
        SCOPED_TRACE(gate.name);
        open_with_lines(false, false);
        ASSERT_EQ(g->set_other_gate(1, &port), 1);
        ASSERT_EQ(g->set_gate(1, &port), 1);
        // Cleared by hand, as the setters do not do it, so that a wrong opening would show as 1.
        port.rx_enabled = 0;
        sim_trace_clear();

        g->set_line(COM1, true);
        run_ms(1);
        EXPECT_EQ(port.*(g->present), 1);
        EXPECT_EQ(port.rx_enabled, 0);
        EXPECT_TRUE(receive_sources_off());
        EXPECT_EQ(reads_of(COM1 + UART_RX), 0u) << "no flush";

        // Once the other line comes too, receive opens.
        g->set_other_line(COM1, true);
        run_ms(1);
        EXPECT_EQ(port.*(g->other_present), 1);
        EXPECT_EQ(port.rx_enabled, 1);
        EXPECT_TRUE(receive_sources_on());
        peer_sends(bytes_of("ok"));
        run_ms(2);
        EXPECT_EQ(ring(), bytes_of("ok"));
    }
}

// The other gate's setter finds its line up and records it, so this line's return alone is enough
// to open. The "x" sent while receive is closed is flushed on the rise, which leaves only "y" in
// the ring.
TEST_F(GateTest, BothGatesOnWithTheOtherLinePresentThroughout) {
    for (const Gate& gate : GATES) {
        g = &gate;
        SCOPED_TRACE(gate.name);
        open_with_lines(true, true);
        ASSERT_EQ(g->set_other_gate(1, &port), 1);
        ASSERT_EQ(g->set_gate(1, &port), 1);

        g->set_line(COM1, false);
        run_ms(1);
        EXPECT_TRUE(receive_sources_off());
        EXPECT_EQ(port.rx_enabled, 0);
        peer_sends(bytes_of("x"));
        run_ms(2);

        g->set_line(COM1, true);
        run_ms(1);
        EXPECT_TRUE(receive_sources_on());
        EXPECT_EQ(port.rx_enabled, 1);
        peer_sends(bytes_of("y"));
        run_ms(2);
        EXPECT_EQ(ring(), bytes_of("y"));
    }
}

// No gate is turned on, so the fall must leave both the sources and rx_enabled as they were, and
// "z" arrives with the line still down.
TEST_F(GateTest, ChangesOfAnUngatedLineDoNothing) {
    for (const Gate& gate : GATES) {
        g = &gate;
        SCOPED_TRACE(gate.name);
        open_with_lines(true, true);
        port.rx_enabled = 1;
        g->set_line(COM1, false);
        run_ms(1);
        EXPECT_TRUE(receive_sources_on());
        EXPECT_EQ(port.rx_enabled, 1);
        EXPECT_EQ(port.*(g->present), 0) << "left as open cleared it";
        peer_sends(bytes_of("z"));
        run_ms(2);
        EXPECT_EQ(ring(), bytes_of("z"));
    }
}

}  // namespace
}  // namespace flow_test
