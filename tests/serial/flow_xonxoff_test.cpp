// Software flow control: the setter, the peer holding our transmitter with
// XOFF/XON, and our receive ring holding the peer off at high water and
// releasing it at low water.
#include "tests/serial/flow_fixture.h"

namespace flow_test {
namespace {

// Exercises a simulated serial port in both directions of XON/XOFF and compares its fields, the
// bytes on the line and the register trace. Two independent records carry the state: tx_held says
// the peer stopped our transmitter, xoff_sent says we stopped the peer. A test opens the port,
// turns the mode on, lets the peer send or the foreground read, and then runs simulated time so
// that interrupts and line traffic take place before it looks. The setter clears both records,
// which is why several tests call it in the middle of a hold.
class XonXoffTest : public FlowFixture {
protected:
    // XON/XOFF on with marks 10 and 4, and twelve bytes received: the peer
    // has had our XOFF. The line record starts empty again.
    void hold_the_peer_off() {
        open();
        ASSERT_EQ(com_set_xonxoff(COM_XONXOFF_ON, XON, XOFF, 10, 4, &port), COM_XONXOFF_ON);
        peer_sends(bytes_of("abcdefghijkl"));
        run_ms(5);
        ASSERT_EQ(port.xoff_sent, 1);
        // Drops the XOFF just sent from the record, so a later line() shows only what the test
        // itself caused. The twelve bytes stay in the ring, eight above the low mark of 4.
        sim_uart_sent_clear(COM1);
    }
};

// A mark of 0 means "keep the port's present one", so this helper cannot set a mark to 0. A failed
// ASSERT here returns only from the helper; the calling test carries on.
void xonxoff_on(ComPort* port, int16_t xon = XON, uint16_t high = 0, uint16_t low = 0) {
    uint16_t hw = high ? high : port->rx_high_water;
    uint16_t lw = low ? low : port->rx_low_water;
    ASSERT_EQ(com_set_xonxoff(COM_XONXOFF_ON, xon, XOFF, hw, lw, port), COM_XONXOFF_ON);
}

// ---- Setter ---------------------------------------------------------------------

struct SetterCase {
    const char* name;
    int16_t mode;
    // Each row passes 11h and 13h to the setter, so a 0 expected here means the arguments were
    // ignored and the value from open stayed.
    int16_t expect_xon, expect_xoff;
    uint16_t expect_high, expect_low;
};

// The arguments are taken for COM_XONXOFF_ON but not for the mode value 2, which is stored as
// given and leaves characters and marks alone. The return value is the mode in each row.
TEST_F(XonXoffTest, SetterTakesTheValuesOnlyWhenTurnedOn) {
    // Open leaves both characters 0 and the marks of a 4096-byte ring.
    const SetterCase cases[] = {
        {"on sets all four", COM_XONXOFF_ON, 0x11, 0x13, 100, 20},
        {"off keeps them", COM_XONXOFF_OFF, 0, 0, 3687, 409},
        {"any other mode turns on with what open left", 2, 0, 0, 3687, 409},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        // The marks mirror each other: 4096 - 409 = 3687, so 409 bytes are still free when the
        // ring reaches high water.
        ASSERT_EQ(port.rx_high_water, 3687);
        ASSERT_EQ(port.rx_low_water, 409);
        // Both records are set by hand, so the zeros checked below must come from the setter, in
        // the off case as well.
        port.tx_held = 1;
        port.xoff_sent = 1;
        EXPECT_EQ(com_set_xonxoff(c.mode, 0x11, 0x13, 100, 20, &port), c.mode);
        EXPECT_EQ(port.xonxoff, c.mode);
        EXPECT_EQ(port.xon_char, c.expect_xon);
        EXPECT_EQ(port.xoff_char, c.expect_xoff);
        EXPECT_EQ(port.rx_high_water, c.expect_high);
        EXPECT_EQ(port.rx_low_water, c.expect_low);
        EXPECT_EQ(port.tx_held, 0);
        EXPECT_EQ(port.xoff_sent, 0);
        EXPECT_TRUE(writes_to(COM1 + UART_IER).empty()) << "the setter touches no register";
        port.tx_held = 0;
    }
}

// ---- Our transmitter, held by the peer ------------------------------------------

TEST_F(XonXoffTest, XoffHoldsTheTransmitterAndXonReleasesIt) {
    open();
    xonxoff_on(&port);

    peer_sends({XOFF});
    run_ms(2);
    EXPECT_EQ(port.tx_held, 1);
    EXPECT_EQ(port.flow_event, FLOW_XOFF_RECEIVED);
    // The XOFF also disarms the transmitter: tx_active and the THR-empty interrupt go off
    // together, so the next byte queued has to arm it again.
    EXPECT_EQ(port.tx_active, 0);
    EXPECT_FALSE(thri());
    EXPECT_EQ(ring(), std::vector<uint8_t>{XOFF}) << "the XOFF byte is stored like data";

    // Bytes queued while held arm the transmitter, which sends nothing.
    queue("ABC");
    run_ms(5);
    // Armed but silent: the transmit interrupt found the hold and left the three bytes in the
    // ring. No further THR-empty interrupt follows by itself, so the release has to kick the
    // transmitter.
    EXPECT_EQ(port.tx_active, 1);
    EXPECT_EQ(port.tx_count, 3);
    EXPECT_TRUE(line().empty());
    EXPECT_EQ(port.tx_held, 1);

    peer_sends({XON});
    run_ms(5);
    EXPECT_EQ(port.tx_held, 0);
    EXPECT_EQ(port.flow_event, FLOW_XON_RECEIVED);
    EXPECT_EQ(line(), bytes_of("ABC"));
    EXPECT_EQ(ring(), std::vector<uint8_t>{XOFF}) << "a releasing XON is not stored";
    EXPECT_EQ(port.tx_active, 0);
    EXPECT_FALSE(thri());
}

TEST_F(XonXoffTest, ReceivedBytesThatChangeNothing) {
    struct Case {
        const char* name;
        bool held_first;
        uint8_t byte;
        // Line status error bits delivered along with the byte. A byte marked this way is stored
        // but never compared with XON or XOFF, since its value may be damaged.
        uint8_t lsr_errors;
        int16_t expect_held;
    };
    const Case cases[] = {
        {"XON while not held is data", false, XON, 0, 0},
        {"XOFF with a framing error is not examined", false, XOFF, UART_LSR_FE, 0},
        {"a second XOFF while held", true, XOFF, 0, 1},
        {"XON with a parity error does not release", true, XON, UART_LSR_PE, 1},
        {"other data while held", true, 'x', 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        xonxoff_on(&port);
        std::vector<uint8_t> expect_ring;
        if (c.held_first) {
            peer_sends({XOFF});
            run_ms(2);
            ASSERT_EQ(port.tx_held, 1);
            // The holding XOFF is itself stored, so the "other data while held" row ends with
            // XOFF, 'x' in the ring.
            expect_ring.push_back(XOFF);
        }
        port.flow_event = 0;  // so that an event recorded again shows
        // Opening the port and the first XOFF are behind us, so an IER write found below can only
        // come from the byte under test.
        sim_trace_clear();
        peer_sends({c.byte}, c.lsr_errors);
        run_ms(2);
        // The byte is expected in the ring in each row, XON included: an XON is swallowed only
        // when it releases a hold.
        expect_ring.push_back(c.byte);
        EXPECT_EQ(port.tx_held, c.expect_held);
        EXPECT_EQ(port.flow_event, 0);
        EXPECT_EQ(ring(), expect_ring);
        EXPECT_EQ(port.tx_active, 0);
        EXPECT_TRUE(writes_to(COM1 + UART_IER).empty()) << "the transmitter is not kicked";
    }
}

TEST_F(XonXoffTest, AnyByteButXoffReleasesWithTheAnyCharacterXon) {
    open();
    xonxoff_on(&port, COM_XON_ANY);
    peer_sends({XOFF});
    run_ms(2);
    // The bytes are queued and armed during the hold, so their later appearance on the line proves
    // the release restarted the transmitter and did not merely clear tx_held.
    queue("go");
    run_ms(2);
    ASSERT_TRUE(line().empty());

    peer_sends({XOFF});
    run_ms(2);
    EXPECT_EQ(port.tx_held, 1) << "the XOFF character itself never releases";
    EXPECT_TRUE(line().empty());

    peer_sends({'x'});
    run_ms(5);
    EXPECT_EQ(port.tx_held, 0);
    EXPECT_EQ(port.flow_event, FLOW_XON_RECEIVED);
    EXPECT_EQ(line(), bytes_of("go"));
    EXPECT_EQ(ring(), (std::vector<uint8_t>{XOFF, XOFF, 'x'})) << "the releasing byte is data";
}

// The setter restarts the transmitter only if it was armed. com_queue_byte stores 'q' without
// arming, so clearing the hold sends nothing; the later queue("r") arms it and both bytes leave in
// order.
TEST_F(XonXoffTest, SetterDoesNotRestartAnIdleHeldTransmitter) {
    open();
    xonxoff_on(&port);
    peer_sends({XOFF});
    run_ms(2);
    ASSERT_EQ(com_queue_byte('q', &port), 0);  // queued, not armed
    xonxoff_on(&port);
    run_ms(5);
    EXPECT_EQ(port.tx_held, 0);
    EXPECT_EQ(port.tx_active, 0);
    EXPECT_FALSE(thri());
    EXPECT_TRUE(line().empty());
    queue("r");
    run_ms(5);
    EXPECT_EQ(line(), bytes_of("qr"));
}

// The hold used up the THR-empty interrupt of the last kick; without a
// restart by the setter these bytes would wait forever.
TEST_F(XonXoffTest, SetterClearingAHoldSendsWhatWasQueuedMeanwhile) {
    // Turning the mode off must free the stranded bytes just as turning it on again does, since
    // both clear the hold.
    for (int16_t mode : {COM_XONXOFF_ON, COM_XONXOFF_OFF}) {
        SCOPED_TRACE(mode);
        open();
        xonxoff_on(&port);
        peer_sends({XOFF});
        run_ms(2);
        queue("held");
        run_ms(5);
        ASSERT_TRUE(line().empty());
        // This is the state that separates the test from the idle one above: tx_active still 1
        // tells the setter that a kick is owed.
        ASSERT_EQ(port.tx_active, 1);

        EXPECT_EQ(com_set_xonxoff(mode, XON, XOFF, port.rx_high_water, port.rx_low_water, &port), mode);
        run_ms(5);
        EXPECT_EQ(port.tx_held, 0);
        EXPECT_EQ(line(), bytes_of("held"));
        EXPECT_EQ(port.tx_count, 0);
        EXPECT_EQ(port.tx_active, 0);
    }
}

// ---- The peer, held by our receive ring ------------------------------------------

// The XOFF goes to THR right after the RBR read of the byte that reached the
// mark, without a test of the transmitter, and bypasses the transmit ring.
TEST_F(XonXoffTest, XoffGoesStraightToThrOnceAtHighWater) {
    // The two models differ in how many bytes one receive pass takes, a burst or a single byte;
    // the XOFF must come at the same byte in both.
    for (SimUartModel model : {SimUartModel::U16550A, SimUartModel::U8250}) {
        SCOPED_TRACE(model_name(model));
        open({.model = model});
        xonxoff_on(&port, XON, 10, 4);
        std::vector<uint8_t> data;
        for (int i = 0; i < 20; ++i) data.push_back(static_cast<uint8_t>('a' + i));
        peer_sends(data);
        run_ms(5);

        EXPECT_EQ(line(), std::vector<uint8_t>{XOFF}) << "once, though ten bytes came at high water";
        EXPECT_EQ(writes_to(THR), std::vector<uint8_t>{XOFF});
        EXPECT_EQ(port.xoff_sent, 1);
        EXPECT_EQ(port.flow_event, FLOW_XOFF_SENT);
        EXPECT_EQ(port.rx_enabled, 0);
        EXPECT_EQ(port.tx_total, 0u) << "XOFF bypasses the ring and its count";
        EXPECT_EQ(ring(), data) << "what the peer still sends is stored";

        // Written while the 11th byte is handled (ten were in the ring),
        // straight after its RBR read.
        const std::vector<SimIo>& trace = sim_trace();
        size_t rbr_reads = 0;
        bool found = false;
        for (size_t i = 0; i < trace.size(); ++i) {
            const SimIo& a = trace[i];
            // THR and RBR share one address, so the direction of the access tells them apart: a
            // read here is a received byte, a write a sent one.
            if (a.port == THR && !a.write) ++rbr_reads;
            if (a.port == THR && a.write) {
                EXPECT_EQ(a.value, XOFF);
                EXPECT_EQ(rbr_reads, 11u);
                // Keeps trace[i - 1] inside the trace if the write were the very first access.
                ASSERT_GT(i, 0u);
                EXPECT_TRUE(trace[i - 1].port == THR && !trace[i - 1].write)
                    << "no LSR test between the RBR read and the write: " << describe_trace(trace);
                found = true;
                break;
            }
        }
        // Without this the loop would pass silently if no THR write was traced at all.
        EXPECT_TRUE(found);
    }
}

// Starts from twelve bytes and a low mark of 4. Seven reads take 'a' to 'g' and leave 5, one too
// many; the eighth takes 'h', leaves 4 and triggers the XON.
TEST_F(XonXoffTest, TakeThatReachesLowWaterSendsXonByThePolledPath) {
    ASSERT_NO_FATAL_FAILURE(hold_the_peer_off());

    uint32_t total_before = port.tx_total;
    while (port.rx_count > 5) ASSERT_GE(com_getc(&port), 0);
    run_ms(2);
    EXPECT_TRUE(line().empty()) << "above low water nothing is sent";
    EXPECT_EQ(port.xoff_sent, 1);

    sim_trace_clear();
    EXPECT_EQ(com_getc(&port), 'h');
    run_ms(2);
    EXPECT_EQ(port.rx_count, 4);
    EXPECT_EQ(line(), std::vector<uint8_t>{XON});
    EXPECT_EQ(writes_to(THR), std::vector<uint8_t>{XON}) << "written by the foreground";
    EXPECT_GE(reads_of(LSR), 1u) << "after polling for an empty transmitter";
    EXPECT_EQ(port.xoff_sent, 0);
    EXPECT_EQ(port.flow_event, FLOW_XON_SENT);
    EXPECT_EQ(port.rx_enabled, 1);
    // Unlike the XOFF, which bypasses the count, the XON adds one to tx_total.
    EXPECT_EQ(port.tx_total, total_before + 1);

    // Empties the last four bytes. The fill stays under the mark on each read, but xoff_sent is
    // already 0, so no second XON goes out.
    while (com_getc(&port) >= 0) {
    }
    run_ms(2);
    EXPECT_EQ(line(), std::vector<uint8_t>{XON}) << "released once";
}

// A port that only receives binary data: DC1 and DC3 in the data are kept
// and change nothing, while the ring still holds the peer off at high water
// and releases it at low water.
TEST_F(XonXoffTest, HoldPeerModeKeepsFlowCharactersAsData) {
    open();
    ASSERT_EQ(com_set_xonxoff(COM_XONXOFF_HOLD_PEER, XON, XOFF, 10, 4, &port), COM_XONXOFF_HOLD_PEER);
    EXPECT_EQ(port.xon_char, XON);
    EXPECT_EQ(port.rx_high_water, 10);
    std::vector<uint8_t> data = {'a', XOFF, 'b', XON, 'c', XOFF, XON, 'd', 'e', 'f', 'g', 'h', XON, 'i'};
    peer_sends(data);
    run_ms(5);
    EXPECT_EQ(ring(), data) << "every byte stored, the flow characters too";
    EXPECT_EQ(port.tx_held, 0);
    EXPECT_EQ(line(), std::vector<uint8_t>{XOFF}) << "held off once at high water";
    EXPECT_EQ(port.xoff_sent, 1);

    // Fourteen bytes are in the ring, four past the mark of 10. Reading ten of them brings the
    // fill to the low mark of 4.
    sim_uart_sent_clear(COM1);
    while (port.rx_count > 4) ASSERT_GE(com_getc(&port), 0);
    run_ms(2);
    EXPECT_EQ(line(), std::vector<uint8_t>{XON}) << "released at low water";
    EXPECT_EQ(port.xoff_sent, 0);
}

struct ResumeCase {
    const char* name;
    int16_t xoff_sent;
    uint16_t fill;
    int16_t xon_char;
    // 1 when the call released the peer, 0 when it had nothing to do; the checks on xoff_sent and
    // rx_enabled follow from it.
    int16_t expect_result;
    std::vector<uint8_t> expect_line;
};

TEST_F(XonXoffTest, ResumeXonAtTheLowWaterMark) {
    const ResumeCase cases[] = {
        {"one above the mark", 1, 410, XON, 0, {}},
        {"at the mark", 1, 409, XON, 1, {XON}},
        {"below the mark", 1, 3, XON, 1, {XON}},
        {"peer not held", 0, 0, XON, 0, {}},
        {"any-character XON sends no character", 1, 409, COM_XON_ANY, 1, {}},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        ASSERT_EQ(com_set_xonxoff(COM_XONXOFF_ON, c.xon_char, XOFF, 3687, 409, &port), COM_XONXOFF_ON);
        fill_ring_to(c.fill);
        // The hold is set up by hand instead of by received bytes, so com_resume_xon is tested
        // alone, and rx_enabled starts at 0 so that a 1 afterwards is the call's work.
        port.xoff_sent = c.xoff_sent;
        port.rx_enabled = 0;
        sim_trace_clear();
        EXPECT_EQ(com_resume_xon(&port), c.expect_result);
        // Taken before time runs: the interrupt that follows the kick switches the THR-empty
        // source off again, and that write would then be the last one in the list.
        std::vector<uint8_t> ier_writes = writes_to(COM1 + UART_IER);
        run_ms(5);
        EXPECT_EQ(line(), c.expect_line);
        EXPECT_EQ(port.xoff_sent, c.expect_result ? 0 : c.xoff_sent);
        EXPECT_EQ(port.rx_enabled, c.expect_result ? 1 : 0);
        if (c.expect_result && c.xon_char == COM_XON_ANY) {
            ASSERT_FALSE(ier_writes.empty());
            EXPECT_FALSE(ier_writes.front() & UART_IER_THRI) << "a kick: IER bit 1 off...";
            EXPECT_TRUE(ier_writes.back() & UART_IER_THRI) << "...then on";
            EXPECT_EQ(port.tx_active, 0) << "an empty ring disarms at the next interrupt";
            EXPECT_NE(port.flow_event, FLOW_XON_SENT);
        }
        if (c.expect_result && c.xon_char != COM_XON_ANY) {
            EXPECT_EQ(port.flow_event, FLOW_XON_SENT);
        }
    }
}

// With COM_XON_ANY there is no XON character to send, as any byte frees the peer. com_queue_byte
// leaves 'r' unarmed, and the kick from com_resume_xon sends it, so 'r' itself does the releasing.
TEST_F(XonXoffTest, AnyCharacterResumeLetsQueuedBytesCarryTheRelease) {
    open();
    ASSERT_EQ(com_set_xonxoff(COM_XONXOFF_ON, COM_XON_ANY, XOFF, 3687, 409, &port), COM_XONXOFF_ON);
    port.xoff_sent = 1;
    ASSERT_EQ(com_queue_byte('r', &port), 0);
    run_ms(2);
    ASSERT_TRUE(line().empty());
    EXPECT_EQ(com_resume_xon(&port), 1);
    run_ms(2);
    EXPECT_EQ(line(), bytes_of("r"));
}

TEST_F(XonXoffTest, SetterForgetsThePeerHoldWithoutTellingThePeer) {
    ASSERT_NO_FATAL_FAILURE(hold_the_peer_off());

    // Same mode and marks as before, yet the call is not neutral: xoff_sent drops to 0 with twelve
    // bytes still in the ring, so the reads below pass low water without a release.
    xonxoff_on(&port, XON, 10, 4);
    EXPECT_EQ(port.xoff_sent, 0);
    while (com_getc(&port) >= 0) {
    }
    run_ms(5);
    EXPECT_TRUE(line().empty()) << "no XON: the setter cleared the record of the hold";
}

TEST_F(XonXoffTest, ReadsRunTheChecksOnlyWhenTheyTookSomething) {
    open();
    ASSERT_EQ(com_set_xonxoff(COM_XONXOFF_ON, XON, XOFF, 3687, 409, &port), COM_XONXOFF_ON);
    uint8_t buf[8];

    // The ring is empty, far below low water, so a check run by either read would release at once
    // and show up as xoff_sent 0.
    port.xoff_sent = 1;
    EXPECT_EQ(com_getc(&port), -1);
    EXPECT_EQ(com_read(buf, 1, &port), -1);
    run_ms(2);
    EXPECT_EQ(port.xoff_sent, 1) << "no check on the early -1 returns";
    EXPECT_TRUE(line().empty());

    EXPECT_EQ(com_read_until(buf, '\r', 8, &port), 0);
    run_ms(2);
    EXPECT_EQ(port.xoff_sent, 0) << "read_until checks once more before returning";
    EXPECT_EQ(line(), std::vector<uint8_t>{XON});

    sim_uart_sent_clear(COM1);
    port.xoff_sent = 1;
    // Two bytes are enough for com_read to succeed; its result is then 1, not the number of bytes.
    // The hold had to be set again because com_read_until released it.
    fill_ring_to(2);
    EXPECT_EQ(com_read(buf, 2, &port), 1);
    run_ms(2);
    EXPECT_EQ(line(), std::vector<uint8_t>{XON});
}

// A hold until a byte: queued bytes wait for it; the awaited byte (the
// XON, or any byte with COM_XON_ANY) releases them, other bytes are data.
TEST_F(XonXoffTest, HoldUntilKeepsQueuedBytesBackUntilTheAwaitedByte) {
    struct Case {
        const char* name;
        int16_t release;
        std::vector<uint8_t> before;  // arrives first and must not release
        uint8_t awaited;
        std::vector<uint8_t> kept;  // in the receive ring afterwards
    };
    const Case cases[] = {
        {"XON", XON, bytes_of("ab"), XON, bytes_of("ab")},
        {"any byte", COM_XON_ANY, {}, 'z', bytes_of("z")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        sim_trace_clear();
        // The hold starts without the peer having sent an XOFF, and only fields of the port
        // change, hence the empty trace.
        com_hold_tx_until(c.release, XOFF, &port);
        EXPECT_TRUE(sim_trace().empty()) << "no register access";
        EXPECT_EQ(port.xonxoff, COM_XONXOFF_ON);
        EXPECT_EQ(port.rx_high_water, 4096 - 409) << "the open's marks stay";
        EXPECT_EQ(port.rx_low_water, 409);
        queue("HELD");
        // Nothing is sent first in the "any byte" row, because there the first byte to arrive
        // already releases.
        peer_sends(c.before);
        run_ms(5);
        EXPECT_TRUE(line().empty());
        peer_sends({c.awaited});
        run_ms(5);
        EXPECT_EQ(line(), bytes_of("HELD"));
        EXPECT_EQ(ring(), c.kept);
    }
}

// The caller's own mode back ends the hold, and the bytes it stranded go.
TEST_F(XonXoffTest, SettingTheModeAgainEndsTheHoldAndRestartsTheBytes) {
    open();
    com_hold_tx_until(XON, XOFF, &port);
    queue("OK");
    run_ms(5);
    ASSERT_TRUE(line().empty());
    // The zero marks do no harm, since the setter ignores characters and marks when the mode is
    // turned off. The kick comes because queue() left tx_active at 1.
    com_set_xonxoff(COM_XONXOFF_OFF, XON, XOFF, 0, 0, &port);
    EXPECT_EQ(port.tx_held, 0);
    run_ms(5);
    EXPECT_EQ(line(), bytes_of("OK"));
}

}  // namespace
}  // namespace flow_test
