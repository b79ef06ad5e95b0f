// The command exchange against a modem-like peer inside the simulation: what
// goes on the line (number, escapes, pauses, flushes), what comes back into
// com_reply, the commands and replies that do not fit, and a peer held off
// when the command goes out.
#include <string.h>

#include "tests/serial/flow_fixture.h"

namespace flow_test {
namespace {

constexpr uint8_t CR = 0x0D;

// Answers every line ended by CR with the next of its replies (the last one
// again once they run out), optionally echoing each byte first.
struct ModemPeer : SimPeer {
    // This and replies must be set after open_with_peer(), which replaces the whole peer with a
    // default one.
    bool echo = false;
    std::vector<std::string> replies{"OK\r\n"};
    size_t replies_given = 0;
    std::vector<uint8_t> seen;
    std::vector<uint64_t> seen_at;
    std::vector<uint8_t> out;
    size_t out_next = 0;

    ModemPeer() {
        // Room for the expected traffic is taken up front, so on_byte() does not reallocate in the
        // middle of a simulated exchange while it stays within these sizes.
        seen.reserve(4096);
        seen_at.reserve(4096);
        out.reserve(8192);
    }
    void on_byte(uint8_t value, uint64_t time_ns) override {
        seen.push_back(value);
        seen_at.push_back(time_ns);
        // Queued before the reply, so the echoed CR comes ahead of it: "ATZ\r" and then "OK\r\n".
        if (echo) out.push_back(value);
        // An empty list makes the peer silent. The test also keeps size() - 1 below from wrapping
        // around. With two replies, the CRs pick index 0, 1, 1 and so on.
        if (value == CR && !replies.empty()) {
            const std::string& r =
                replies[replies_given < replies.size() ? replies_given : replies.size() - 1];
            ++replies_given;
            out.insert(out.end(), r.begin(), r.end());
        }
    }
    // The result is an int, so a byte of 0xFF goes out as 255 and is not mistaken for the -1 that
    // means nothing to send.
    int next_byte(uint64_t) override { return out_next < out.size() ? out[out_next++] : -1; }
    std::string seen_text() const { return std::string(seen.begin(), seen.end()); }
};

class CommandTest : public FlowFixture {
protected:
    void open_with_peer(const Options& o = Options{}) {
        open(o);
        peer = ModemPeer{};
        sim_uart_attach_peer(COM1, &peer);
    }
    // Detached first, because the simulation holds a pointer to a member of this fixture.
    void TearDown() override {
        sim_uart_attach_peer(COM1, nullptr);
        FlowFixture::TearDown();
    }
    std::string reply_text() const { return std::string(com_reply); }
    // Checks up to the end of the buffer rather than the first zero, so leftovers of an older
    // reply behind the terminator are found too.
    bool reply_is_all_zero_from(size_t from) const {
        for (size_t i = from; i < COM_REPLY_SIZE; ++i)
            if (com_reply[i] != 0) return false;
        return true;
    }

    ModemPeer peer;
};

// -1 means no number, so that value can never be sent as digits, while the other negatives, down
// to -32768, go out with their sign.
TEST_F(CommandTest, NumberIsAppendedInDecimal) {
    struct Case {
        int16_t number;
        const char* expect_line;
    };
    const Case cases[] = {
        {-1, "ATS\r"}, {5, "ATS5\r"},         {-2, "ATS-2\r"},
        {0, "ATS0\r"}, {32767, "ATS32767\r"}, {-32768, "ATS-32768\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        open_with_peer();
        char* reply = com_command("ATS", c.number, 91, &port);
        EXPECT_EQ(peer.seen_text(), c.expect_line);
        ASSERT_EQ(reply, com_reply);
        EXPECT_EQ(reply_text(), "OK\r\n");
        EXPECT_TRUE(reply_is_all_zero_from(4));
        // Detached before the next round's open_with_peer() assigns a new peer over this one.
        sim_uart_attach_peer(COM1, nullptr);
    }
}

TEST_F(CommandTest, PauseCharacterWaitsHalfASecondBetweenBytes) {
    open_with_peer();
    ASSERT_NE(com_command("AT~Z", -1, 91, &port), nullptr);
    ASSERT_EQ(peer.seen_text(), "ATZ\r");
    // The '~' is not sent, so index 1 is the 'T', 2 the 'Z' and 3 the CR.
    double gap_s = (peer.seen_at[2] - peer.seen_at[1]) / 1e9;
    // One tick is 13107 PIT counts, about 11 ms, so the pause of 45 ticks lasts about 0.49 s. The
    // bounds allow one tick either way, as the wait can begin in the middle of a tick, plus 2 ms
    // for sending.
    double tick_s = 13107.0 / PIT_INPUT_HZ;
    EXPECT_GE(gap_s, 44 * tick_s);
    EXPECT_LE(gap_s, 46 * tick_s + 0.002);
    EXPECT_LT(peer.seen_at[3] - peer.seen_at[2], 1 * MS) << "no pause without the character";
}

TEST_F(CommandTest, CommandOfOnlySpecialCharactersSendsOnlyTheCarriageReturn) {
    open_with_peer();
    uint32_t start = tick_read_count();
    // The CR is queued after the last character has been handled, so the '>' at the end cannot
    // discard it.
    ASSERT_NE(com_command("~<>", -1, 91, &port), nullptr);
    EXPECT_EQ(peer.seen_text(), "\r");
    EXPECT_GE(tick_read_count() - start, 45u) << "the pause still ran";
    EXPECT_EQ(reply_text(), "OK\r\n");
}

// The '<' drops only what has already arrived, so it needs the pause before it to let the echo of
// "AT" come in. The bytes sent to the peer are the same in both cases.
TEST_F(CommandTest, FlushReceiveCharacterDiscardsTheEchoSoFar) {
    struct Case {
        const char* command;
        const char* expect_reply;
    };
    const Case cases[] = {
        {"AT~Z", "ATZ\rOK\r\n"},  // the echo is part of the reply
        {"AT~<Z", "Z\rOK\r\n"},   // the echo of "AT" arrived in the pause and is gone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        open_with_peer();
        peer.echo = true;
        ASSERT_NE(com_command(c.command, -1, 91, &port), nullptr);
        EXPECT_EQ(reply_text(), c.expect_reply);
        EXPECT_EQ(peer.seen_text(), "ATZ\r");
        sim_uart_attach_peer(COM1, nullptr);
    }
}

TEST_F(CommandTest, FlushTransmitCharacterDiscardsWhatIsStillQueued) {
    Options o;
    // Without a FIFO the chip cannot take a run of bytes at once, and at 1200 Bd a ten-bit
    // character lasts about 8 ms. The half-second pause is ample for "AB", while the letters after
    // it are queued far faster than they could leave.
    o.model = SimUartModel::U8250;
    o.baud = 1200;
    open_with_peer(o);
    // "AB" leave during the pause; "CDEFGH" are still queued at the '>'.
    ASSERT_NE(com_command("AB~CDEFGH>XY", -1, 91, &port), nullptr);
    EXPECT_EQ(peer.seen_text(), "ABXY\r");
    // Bytes thrown away by the flush do not count as rejected; that counter is for bytes the ring
    // refused.
    EXPECT_EQ(port.tx_rejected, 0);
}

// The read stops at 79 to keep a zero at the end of the buffer. The other 100 - 79 = 21 bytes stay
// in the receive ring, in order, for a later read.
TEST_F(CommandTest, HundredByteReplyFillsSeventyNineAndLeavesTheRest) {
    open_with_peer();
    std::string long_reply;
    for (int i = 0; i < 100; ++i) long_reply.push_back(static_cast<char>('!' + i % 90));
    peer.replies = {long_reply};
    ASSERT_EQ(com_command("ATI", -1, 91, &port), com_reply);
    EXPECT_EQ(std::string(com_reply, 79), long_reply.substr(0, 79));
    EXPECT_EQ(com_reply[79], 0);
    EXPECT_EQ(strlen(com_reply), 79u);
    EXPECT_EQ(port.rx_count, 21);
    EXPECT_EQ(ring(), bytes_of(long_reply.substr(79)));
}

// All calls return the same buffer, so a caller must copy a reply it wants to keep before sending
// the next command.
TEST_F(CommandTest, SecondCallOverwritesTheFirstReply) {
    open_with_peer();
    peer.replies = {"A LONGER FIRST REPLY\r\n", "OK\r\n"};
    char* first = com_command("AT1", -1, 91, &port);
    ASSERT_EQ(first, com_reply);
    EXPECT_EQ(reply_text(), "A LONGER FIRST REPLY\r\n");
    char* second = com_command("AT2", -1, 91, &port);
    EXPECT_EQ(second, first);
    EXPECT_EQ(reply_text(), "OK\r\n");
    EXPECT_TRUE(reply_is_all_zero_from(4)) << "nothing of the first reply is left";
    EXPECT_EQ(peer.seen_text(), "AT1\rAT2\r");
}

TEST_F(CommandTest, NoReplyGivesNullAfterTheTimeOutAndAQuietSecond) {
    open_with_peer();
    peer.replies.clear();
    uint32_t start = tick_read_count();
    EXPECT_EQ(com_command("ATZ", -1, 20, &port), nullptr);
    // The 20 ticks of the time-out are followed by a quiet wait of 91 ticks, about a second, even
    // though nothing came: 111 ticks in all, with one more allowed for a wait that starts partway
    // through a tick.
    EXPECT_GE(tick_read_count() - start, 20u + 91u);
    EXPECT_LE(tick_read_count() - start, 20u + 91u + 1u);
    EXPECT_EQ(peer.seen_text(), "ATZ\r");
    EXPECT_TRUE(reply_is_all_zero_from(0));
}

TEST_F(CommandTest, ReplyStartingWithZeroByteGivesNull) {
    open_with_peer();
    // The explicit length keeps the leading zero, at which the string would otherwise end. The
    // null result depends on the first byte of com_reply, not on how many bytes came.
    peer.replies = {std::string("\0OK\r\n", 5)};
    EXPECT_EQ(com_command("ATZ", -1, 91, &port), nullptr);
    EXPECT_EQ(com_reply[1], 'O') << "the reply is still in the buffer";
}

// A character is compared with the pause selector first, then flush-receive, then flush-transmit.
// In the second case '~' is both of the first two and only pauses, so the echo of "AT" survives;
// in the third '^' drops the echo instead of the transmit queue. A '~' that is no longer a
// selector is sent like any other character.
TEST_F(CommandTest, SelectorsCanBeChangedAndTheFirstMatchWins) {
    struct Case {
        const char* name;
        uint8_t pause, flush_rx, flush_tx;
        const char* command;
        const char* expect_line;
        const char* expect_reply;
    };
    const Case cases[] = {
        {"another pause character", '#', '<', '>', "A~#B", "A~B\r", "A~B\rOK\r\n"},
        {"pause shadows flush-receive", '~', '~', '>', "AT~Z", "ATZ\r", "ATZ\rOK\r\n"},
        {"flush-receive shadows flush-transmit", '~', '^', '^', "AT~^Z", "ATZ\r", "Z\rOK\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_with_peer();
        peer.echo = true;
        cmd_pause_char = c.pause;
        cmd_flush_rx_char = c.flush_rx;
        cmd_flush_tx_char = c.flush_tx;
        ASSERT_NE(com_command(c.command, -1, 91, &port), nullptr);
        EXPECT_EQ(peer.seen_text(), c.expect_line);
        EXPECT_EQ(reply_text(), c.expect_reply);
        sim_uart_attach_peer(COM1, nullptr);
        // The selectors are driver globals and outlive the port, so they are put back after each
        // case.
        reset_driver_globals();
    }
}

TEST_F(CommandTest, FullTransmitRingLosesTheRestOfTheCommand) {
    Options o;
    // A ring of 8 holds 7 bytes. The command and its CR make 11, so 7 are taken and 4 refused:
    // '7', '8', '9' and the CR. The peer never sees the end of a line and does not answer.
    o.tx_size = 8;
    open_with_peer(o);
    EXPECT_EQ(com_command("0123456789", -1, 10, &port), nullptr) << "the CR was lost too";
    EXPECT_EQ(peer.seen_text(), "0123456");
    EXPECT_EQ(port.tx_rejected, 4);
}

// ---- What does not fit -------------------------------------------------------------

TEST_F(CommandTest, CommandThatDoesNotFitTheWorkingCopyIsRefusedWhole) {
    struct Case {
        size_t length;
        int16_t number;
        bool accepted;
    };
    // The limit is 81 characters for the command and its number together, with the CR not counted.
    // 80 with "5" makes 81 and fits, 80 with "-2" makes 82 and does not; 75 with "-32768" makes
    // 81, 76 makes 82.
    const Case cases[] = {
        {81, -1, true}, {82, -1, false},    {200, -1, false},    {80, 5, true},  {80, -2, false},
        {79, -2, true}, {75, -32768, true}, {76, -32768, false}, {81, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " characters, number " << c.number);
        open_with_peer();
        std::string command(c.length, 'c');
        memset(com_reply, 'X', COM_REPLY_SIZE);
        // These three bytes tell the two outcomes apart. An accepted command discards them before
        // it is sent, so they are missing from the reply; a refused one returns before it touches
        // the ring or com_reply.
        fill_ring_to(3);

        char* reply = com_command(command.c_str(), c.number, 20, &port);
        if (c.accepted) {
            std::string expect = command + (c.number == -1 ? "" : std::to_string(c.number)) + "\r";
            EXPECT_EQ(peer.seen_text(), expect);
            EXPECT_EQ(reply, com_reply);
            EXPECT_EQ(reply_text(), "OK\r\n");
        } else {
            EXPECT_EQ(reply, nullptr);
            EXPECT_TRUE(peer.seen.empty()) << "nothing of it was sent";
            EXPECT_EQ(port.tx_count, 0);
            EXPECT_EQ(port.rx_count, 3) << "the receive ring was left alone";
            EXPECT_EQ(com_reply[0], 'X') << "the last reply was left alone";
        }
        sim_uart_attach_peer(COM1, nullptr);
    }
}

// In status-words mode every character is a data and a status byte: the reply
// takes whole units, never more than the ring holds nor the buffer takes.
TEST_F(CommandTest, StatusWordRepliesStayInsideTheBuffer) {
    struct Case {
        const char* name;
        std::string reply;
        // A unit is two bytes and 79 are usable, so 39 units (78 bytes) fit and a 40th would need
        // 80. The hundred characters fill 200 bytes of the ring, of which 122 are left.
        size_t expect_units;
        uint16_t expect_left;
    };
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>('A' + i % 26));
    const Case cases[] = {
        {"short", "OK\r\n", 4, 0},
        {"hundred characters", hundred, 39, 200 - 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_with_peer();
        sim_uart_set_cts(COM1, true);
        sim_uart_set_dsr(COM1, true);
        // Lets the driver take in the changed lines before the reply arrives. Reading the MSR
        // clears its change bits, and the status bytes expected below hold the two levels alone.
        run_ms(1);
        port.status_words = 1;
        peer.replies = {c.reply};
        memset(com_reply, 'X', COM_REPLY_SIZE);

        ASSERT_EQ(com_command("ATI", -1, 91, &port), com_reply);
        for (size_t u = 0; u < c.expect_units; ++u) {
            EXPECT_EQ(com_reply[2 * u], c.reply[u]) << u;
            EXPECT_EQ(static_cast<uint8_t>(com_reply[2 * u + 1]), UART_MSR_CTS | UART_MSR_DSR) << u;
        }
        EXPECT_TRUE(reply_is_all_zero_from(2 * c.expect_units));
        EXPECT_EQ(port.rx_count, c.expect_left);
        sim_uart_attach_peer(COM1, nullptr);
    }
}

// ---- A peer held off when the command goes out --------------------------------------

// The reply's read must release the peer even when nothing came back, or the
// link stays dead.
TEST_F(CommandTest, NoReplySendsTheXonAPeerHeldOffIsWaitingFor) {
    open_with_peer();
    peer.replies.clear();
    com_set_xonxoff(COM_XONXOFF_ON, XON, XOFF, port.rx_high_water, port.rx_low_water, &port);
    port.xoff_sent = 1;  // held off at the high-water mark earlier
    EXPECT_EQ(com_command("AT", -1, 5, &port), nullptr);
    // The XON is sent by the read at the end of com_command, so the line gets some time to carry
    // it to the peer. That is also why it comes after the CR.
    sim_run(20 * MS);
    EXPECT_EQ(peer.seen_text(), "AT\r\x11");
    EXPECT_EQ(port.xoff_sent, 0);
    EXPECT_EQ(port.flow_event, FLOW_XON_SENT);
}

TEST_F(CommandTest, NoReplyRaisesTheRtsThatTheHighWaterMarkLowered) {
    open();
    port.rts_mode = COM_RTS_CTS;
    // The record and the chip are both put in the state that the high-water mark leaves, since the
    // release has to change both: the flag here and the RTS line itself.
    port.rts_raised = 0;
    com_mcr_update(COM_CLEAR, UART_MCR_RTS, &port);
    EXPECT_EQ(com_command("AT", -1, 5, &port), nullptr);
    EXPECT_EQ(port.rts_raised, 1);
    EXPECT_TRUE(sim_uart_rts(COM1));
}

// Without the tick service nothing counts the reply's time-out down: the
// wait makes one pass and the call returns.
TEST_F(CommandTest, WithoutTheTickServiceItStillSendsAndReturns) {
    open_with_peer();
    peer.replies.clear();
    // Stopped only after the port is open and the peer attached, so the command alone runs without
    // ticks.
    tick_stop();
    idle_calls = 0;
    EXPECT_EQ(com_command("AT", -1, 500, &port), nullptr);
    // The time-out of 500 would take many passes if it were counted. The small bound shows that
    // the waits give up instead of looping forever on a count that never falls.
    EXPECT_LE(idle_calls, 3u);
    // The call can return before the queued bytes have left, so the simulation runs on until the
    // peer has them.
    run_ms(1);
    EXPECT_EQ(peer.seen_text(), "AT\r");
}

}  // namespace
}  // namespace flow_test
