// Hardware flow control: CTS gating the transmitter in the RTS request mode
// and the RTS/CTS mode, and RTS holding the peer off in the RTS/CTS mode.
#include "tests/serial/flow_fixture.h"

namespace flow_test {
namespace {

using RtsTest = FlowFixture;

// The level on the simulated pin. port.rts_raised is the driver's own record and can disagree with
// it: right after open() the pin is high while the record is still 0, so the tests check both.
bool rts_line() { return sim_uart_rts(COM1); }

// ---- Mode setting ----------------------------------------------------------------

TEST_F(RtsTest, SettingTheModeRecordsTheRtsTheLineSetupRaised) {
    for (int16_t mode : {COM_RTS_CTS, COM_RTS_REQUEST}) {
        SCOPED_TRACE(mode);
        open();
        ASSERT_TRUE(rts_line()) << "the line setup raised RTS";
        sim_trace_clear();
        EXPECT_EQ(com_set_rts_mode(mode, &port), mode);
        EXPECT_EQ(port.rts_mode, mode);
        // The record was 0 after open(), so the 1 comes from com_set_rts_mode. Tests that assign
        // port.rts_mode directly skip this step and start with the record at 0.
        EXPECT_EQ(port.rts_raised, 1);
        EXPECT_TRUE(sim_trace().empty()) << "no register access";
        EXPECT_TRUE(rts_line());
    }
}

// ---- Transmitter and CTS ------------------------------------------------------

TEST_F(RtsTest, CtsLowStopsTheTransmitterUntilItRises) {
    struct Case {
        const char* name;
        int16_t mode;
        SimUartModel model;
        bool expect_rts_raised;  // the request mode asks the peer with RTS
    };
    const Case cases[] = {
        {"RTS/CTS mode, 16550A", COM_RTS_CTS, SimUartModel::U16550A, false},
        {"RTS/CTS mode, 8250", COM_RTS_CTS, SimUartModel::U8250, false},
        {"request mode, 16550A", COM_RTS_REQUEST, SimUartModel::U16550A, true},
        {"request mode, 8250", COM_RTS_REQUEST, SimUartModel::U8250, true},
        {"undefined mode acts as request mode", 7, SimUartModel::U16550A, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open({.model = c.model});
        // CTS falls, and a millisecond passes, before the mode is set, so the transmitter meets a
        // line that is already low rather than a change in progress.
        sim_uart_set_cts(COM1, false);
        run_ms(1);
        // RTS low beforehand shows who raises it.
        com_mcr_update(COM_CLEAR, UART_MCR_RTS, &port);
        port.rts_mode = c.mode;

        queue("HELLO");
        // At 115200 8N1 a byte takes about 87 us, so all five would be out in under half a
        // millisecond. An empty line after 5 ms means held, not slow.
        run_ms(5);
        EXPECT_TRUE(line().empty());
        EXPECT_EQ(port.tx_active, 1);
        EXPECT_TRUE(thri()) << "waiting for CTS keeps the transmit interrupt armed";
        EXPECT_EQ(port.tx_count, 5);
        EXPECT_EQ(port.rts_raised, c.expect_rts_raised ? 1 : 0);
        EXPECT_EQ(rts_line(), c.expect_rts_raised);

        sim_uart_set_cts(COM1, true);
        run_ms(5);
        EXPECT_EQ(line(), bytes_of("HELLO")) << "every byte once, in order";
        EXPECT_EQ(port.tx_count, 0);
        EXPECT_EQ(port.tx_active, 0);
        EXPECT_FALSE(thri());
        EXPECT_EQ(rts_line(), c.expect_rts_raised) << "RTS stays as it was at the end";
    }
}

TEST_F(RtsTest, CtsDropInTheMiddleHoldsTheRestBack) {
    open({.model = SimUartModel::U8250,
          .baud = 9600});  // one byte per interrupt: the drop lands between bytes
    port.rts_mode = COM_RTS_CTS;
    queue("0123456789");
    sim_run_until([] { return sim_uart_sent(COM1).size() >= 3; }, 50 * MS);
    sim_uart_set_cts(COM1, false);
    // At 9600 baud a byte takes about 1 ms, so 30 ms would be enough for all ten if the drop were
    // ignored. The count is taken only afterwards because bytes already in the UART still go out.
    run_ms(30);
    size_t before_rise = line().size();
    EXPECT_LT(before_rise, 10u);
    EXPECT_EQ(port.tx_active, 1);
    run_ms(30);
    EXPECT_EQ(line().size(), before_rise) << "nothing more while CTS is low";

    sim_uart_set_cts(COM1, true);
    run_ms(30);
    EXPECT_EQ(line(), bytes_of("0123456789"));
}

TEST_F(RtsTest, RequestModeSendsWithoutTouchingRtsWhileCtsIsHigh) {
    open();
    sim_uart_set_cts(COM1, true);
    run_ms(1);
    // RTS is lowered by hand so that a raise would show on the pin. This call writes MCR itself,
    // which is why the trace is cleared after it.
    com_mcr_update(COM_CLEAR, UART_MCR_RTS, &port);
    port.rts_mode = COM_RTS_REQUEST;
    sim_trace_clear();
    queue("abc");
    run_ms(5);
    EXPECT_EQ(line(), bytes_of("abc"));
    EXPECT_TRUE(writes_to(MCR).empty());
    EXPECT_FALSE(rts_line());
}

TEST_F(RtsTest, RequestModeLowersRtsWhenRestartedWithNothingQueued) {
    open();
    sim_uart_set_cts(COM1, true);
    run_ms(1);
    port.rts_mode = COM_RTS_REQUEST;
    // Brings the record in line with the pin, which open() left high, as if an earlier request had
    // raised RTS.
    port.rts_raised = 1;
    queue("xy");
    run_ms(5);
    ASSERT_EQ(line(), bytes_of("xy"));
    EXPECT_TRUE(rts_line()) << "not lowered at the end of every transmission";

    // A kick with an empty ring: the transmit step finds nothing queued.
    ASSERT_EQ(com_write(nullptr, 0, &port), 0);
    run_ms(2);
    EXPECT_FALSE(rts_line());
    EXPECT_EQ(port.rts_raised, 0);
    EXPECT_EQ(port.tx_active, 0);
    EXPECT_FALSE(thri());
}

TEST_F(RtsTest, CtsRiseLeavesAHeldTransmitterHeld) {
    open();
    // 3687 and 409 are also the marks at which the tests below see RTS fall and rise; with the
    // 4096-byte ring, 3687 is 4096 - 409.
    ASSERT_EQ(com_set_xonxoff(COM_XONXOFF_ON, XON, XOFF, 3687, 409, &port), COM_XONXOFF_ON);
    port.rts_mode = COM_RTS_CTS;
    // The XOFF has to be taken in before anything is queued, or the first bytes could leave ahead
    // of the hold. CTS then falls and rises while the hold stands, and only the XON ends it.
    peer_sends({XOFF});
    run_ms(2);
    queue("wait");
    sim_uart_set_cts(COM1, false);
    run_ms(2);
    sim_uart_set_cts(COM1, true);
    run_ms(5);
    EXPECT_EQ(port.tx_held, 1);
    EXPECT_TRUE(line().empty());
    peer_sends({XON});
    run_ms(5);
    EXPECT_EQ(line(), bytes_of("wait"));
}

// ---- RTS holding the peer off (RTS/CTS mode) ----------------------------------------

TEST_F(RtsTest, EveryByteAtHighWaterLowersRtsLineErrorsOrNot) {
    open();
    port.rts_mode = COM_RTS_CTS;
    port.rts_raised = 1;
    // The mark is compared with the count a byte finds, not the one it leaves: 'b' finds 3686 and
    // makes it 3687, yet RTS stays up until 'c' finds 3687.
    fill_ring_to(3685);
    sim_trace_clear();

    peer_sends({'a', 'b'});  // arrive at 3685 and 3686: below the mark
    run_ms(2);
    EXPECT_TRUE(rts_line());
    EXPECT_TRUE(writes_to(MCR).empty());

    peer_sends({'c'});  // at 3687, 3688 and 3689, the middle one with a framing error
    peer_sends({'d'}, UART_LSR_FE);
    peer_sends({'e'});
    run_ms(2);
    EXPECT_EQ(port.framing_errors, 1);
    EXPECT_FALSE(rts_line());
    EXPECT_EQ(port.rts_raised, 0);
    EXPECT_EQ(port.rx_enabled, 0);
    std::vector<uint8_t> mcr_writes = writes_to(MCR);
    EXPECT_EQ(mcr_writes.size(), 3u) << "lowered again for each byte, the one with the error too";
    for (uint8_t v : mcr_writes) EXPECT_FALSE(v & UART_MCR_RTS);
    // 3685 + 5: the byte with the framing error is stored too, and so are those arriving after RTS
    // fell.
    EXPECT_EQ(port.rx_count, 3690);
}

TEST_F(RtsTest, TakeThatReachesLowWaterRaisesRtsOnce) {
    open();
    port.rts_mode = COM_RTS_CTS;
    fill_ring_to(3700);
    // This byte comes over the wire and finds 3700, past the high mark, so RTS is lowered by the
    // receive path and not by hand.
    peer_sends({'!'});
    run_ms(2);
    ASSERT_FALSE(rts_line());
    ASSERT_EQ(port.rx_count, 3701);

    uint8_t block[4096];
    // Takes 3291 bytes in one call. The 1 returned is not a byte count; shorter reads below return
    // it as well.
    ASSERT_EQ(com_read(block, 3701 - 410, &port), 1);
    EXPECT_FALSE(rts_line()) << "410 left: above the low-water mark";
    EXPECT_EQ(port.rts_raised, 0);

    sim_trace_clear();
    EXPECT_GE(com_getc(&port), 0);  // leaves 409
    EXPECT_TRUE(rts_line());
    EXPECT_EQ(port.rts_raised, 1);
    EXPECT_EQ(writes_to(MCR).size(), 1u);

    sim_trace_clear();
    // Leaves 408, still under the mark, but rts_raised is now 1, and that record is what prevents
    // a second MCR write.
    EXPECT_GE(com_getc(&port), 0);
    EXPECT_TRUE(writes_to(MCR).empty()) << "raised once, not on every take";
}

TEST_F(RtsTest, FirstTakeAfterOpenRaisesRtsOnceMore) {
    open();
    port.rts_mode = COM_RTS_CTS;
    ASSERT_TRUE(rts_line()) << "open raises RTS";
    ASSERT_EQ(port.rts_raised, 0);
    fill_ring_to(1);
    sim_trace_clear();
    EXPECT_GE(com_getc(&port), 0);
    EXPECT_EQ(port.rts_raised, 1);
    EXPECT_EQ(writes_to(MCR).size(), 1u);
    EXPECT_TRUE(rts_line());
}

TEST_F(RtsTest, ResumeRtsTable) {
    struct Case {
        const char* name;
        int16_t rts_raised;
        uint16_t fill;
        int16_t expect;
    };
    // A raise needs both a record of 0 and at most 409 bytes in the ring. In the first two rows
    // the pin is low although the record says 1, and it stays low: the record decides, not the
    // pin.
    const Case cases[] = {
        {"already raised, empty ring", 1, 0, 0},
        {"already raised, at the mark", 1, 409, 0},
        {"lowered, one above the mark", 0, 410, 0},
        {"lowered, at the mark", 0, 409, 1},
        {"lowered, empty", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        com_mcr_update(COM_CLEAR, UART_MCR_RTS, &port);
        fill_ring_to(c.fill);
        // Set last, so that neither the MCR update nor the filling can alter the value under test.
        port.rts_raised = c.rts_raised;
        EXPECT_EQ(com_resume_rts(&port), c.expect);
        EXPECT_EQ(rts_line(), c.expect == 1);
        EXPECT_EQ(port.rts_raised, c.expect == 1 ? 1 : c.rts_raised);
    }
}

TEST_F(RtsTest, TakeRaisesRtsBeforeItSendsXon) {
    open();
    port.rts_mode = COM_RTS_CTS;
    ASSERT_EQ(com_set_xonxoff(COM_XONXOFF_ON, XON, XOFF, 3687, 409, &port), COM_XONXOFF_ON);
    // Together with the record still at 0 after open(), this makes a single take owe the peer both
    // a raised RTS and an XON.
    port.xoff_sent = 1;
    fill_ring_to(1);
    sim_trace_clear();
    EXPECT_GE(com_getc(&port), 0);
    int mcr_at = -1, thr_at = -1;
    for (size_t i = 0; i < sim_trace().size(); ++i) {
        const SimIo& a = sim_trace()[i];
        // Only the first write to each register counts. The direction matters because a read at
        // the THR address fetches received data instead.
        if (a.write && a.port == MCR && mcr_at < 0) mcr_at = static_cast<int>(i);
        if (a.write && a.port == THR && thr_at < 0) thr_at = static_cast<int>(i);
    }
    // -1 means no such write was found; unchecked, a missing MCR write would pass the order
    // comparison below.
    ASSERT_GE(mcr_at, 0);
    ASSERT_GE(thr_at, 0);
    EXPECT_LT(mcr_at, thr_at) << "RTS first, then the XON";
    run_ms(1);
    EXPECT_EQ(line(), std::vector<uint8_t>{XON});
}

TEST_F(RtsTest, RequestModeLeavesTheReceiveSideAlone) {
    open();
    port.rts_mode = COM_RTS_REQUEST;
    fill_ring_to(3700);
    sim_trace_clear();
    peer_sends({'a', 'b'});
    run_ms(2);
    EXPECT_TRUE(rts_line());
    EXPECT_TRUE(writes_to(MCR).empty());
    uint8_t block[4096];
    // Empties the ring with the record at 0, which in the RTS/CTS mode would raise RTS. Only the
    // mode prevents the write here.
    ASSERT_EQ(com_read(block, 3702, &port), 1);
    EXPECT_TRUE(writes_to(MCR).empty()) << "no resume check outside the RTS/CTS mode";
}

// The water marks alone: RTS drops for the byte that finds the ring at the
// new high mark and rises at the new low one; the mode stays.
TEST_F(RtsTest, RxWaterMarksMoveWhereRtsDropsAndRises) {
    open();
    com_set_rts_mode(COM_RTS_CTS, &port);
    sim_trace_clear();
    com_set_rx_water(100, 20, &port);
    EXPECT_TRUE(sim_trace().empty()) << "no register access";
    EXPECT_EQ(port.rts_mode, COM_RTS_CTS);
    std::vector<uint8_t> flood(100, 'f');
    peer_sends(flood);
    // 100 bytes need about 8.7 ms at 115200 baud.
    run_ms(20);
    EXPECT_TRUE(rts_line()) << "the 100th byte found 99";
    peer_sends({'f'});
    run_ms(2);
    EXPECT_FALSE(rts_line()) << "the 101st found 100";
    uint8_t block[101];
    ASSERT_EQ(com_read(block, 80, &port), 1);
    EXPECT_FALSE(rts_line()) << "21 bytes are above the low mark";
    ASSERT_EQ(com_read(block, 1, &port), 1);
    EXPECT_TRUE(rts_line()) << "raised at 20";
}

// CTS read whatever the RTS mode: MSR once; a rise restarts the transmitter.
TEST_F(RtsTest, CtsLowReadsTheLineInEveryMode) {
    // com_cts_holds answers false with the mode off even when CTS is low; com_cts_low must report
    // the line in both modes.
    for (int16_t mode : {COM_RTS_OFF, COM_RTS_CTS}) {
        SCOPED_TRACE(mode);
        open();
        port.rts_mode = mode;
        sim_uart_set_cts(COM1, false);
        run_ms(1);
        (void)com_cts_low(&port);  // takes the fall's delta
        sim_trace_clear();
        EXPECT_TRUE(com_cts_low(&port));
        EXPECT_TRUE(trace_is({rd(COM1 + UART_MSR)})) << "no restart while CTS stays low";
        sim_uart_set_cts(COM1, true);
        // No simulated time is run between the rise and this query, so it is the query's own MSR
        // read that finds the change.
        EXPECT_FALSE(com_cts_low(&port));
        run_ms(1);
        EXPECT_EQ(port.tx_active, 0) << "the rise restarted the transmitter, which found nothing and stopped";
        std::vector<uint8_t> ier = writes_to(COM1 + UART_IER);
        // Guards the indexing below. The trace was cleared before the rise and the first query
        // only read MSR, so these writes all follow from the rise.
        ASSERT_GE(ier.size(), 4u);
        EXPECT_TRUE(!(ier[0] & UART_IER_THRI) && (ier[2] & UART_IER_THRI)) << "the kick: THRI off, then on";
    }
}

}  // namespace
}  // namespace flow_test
