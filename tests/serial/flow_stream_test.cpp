// Both directions streaming 1 MiB at 115200 on a free-running machine while
// flow control does its work: a peer that honours our XOFF/XON and holds us
// with its own, and separately a peer that sends only while our RTS is up
// and drops our CTS now and then. Nothing may be lost or reordered either
// way, and the receive ring must never overflow.
#include <chrono>

#include "tests/serial/flow_fixture.h"
#include "tests/support/pattern_peer.h"
#include "tests/support/sim_deadline.h"

namespace flow_test {
namespace {

constexpr uint32_t TRANSFER = 1u << 20;
constexpr uint32_t READER_PAUSE_EVERY = 128u << 10;  // the foreground stops reading
constexpr uint32_t PEER_HOLD_EVERY = 96u << 10;      // the peer stops us
constexpr uint64_t PEER_HOLD_NS = 20 * MS;
// After the peer's stop has had this long to take effect, nothing more may
// arrive: our FIFO's 16 bytes and the receive latency are well inside it.
constexpr uint64_t STOP_GRACE_NS = 5 * MS;
// Simulated time runs ten times faster than real time (five times under the
// sanitizers, whose slower handlers would otherwise let the receive FIFO
// overrun): fast enough for 1 MiB each way, slow enough that the service
// routine always keeps up with the line.
constexpr uint32_t SIGNAL_PERIOD_US = 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t GRANT_NS = 100 * US;
#else
constexpr uint64_t GRANT_NS = 200 * US;
#endif
// 1 MiB takes 91 s of line time each way, the holds and the reader's pauses
// a few more. Bounded in simulated time, since a loaded host slows
// simulated time down, and the line with it: a stream still running after
// twice its line time has stalled.
constexpr uint64_t STREAM_LIMIT_NS = 2 * (TRANSFER / 11520 + 1) * wf_test::SIM_NS_PER_S;

// Data patterns that never contain the flow characters, so that every XON or
// XOFF on the line is flow control.
uint8_t avoid_flow_chars(uint32_t v) {
    uint8_t b = static_cast<uint8_t>(v);
    return (b == XON || b == XOFF) ? static_cast<uint8_t>(b ^ 0x40) : b;
}
uint8_t peer_pattern(uint32_t i) { return avoid_flow_chars(i * 7 + (i >> 8) + 3); }
uint8_t our_pattern(uint32_t i) { return avoid_flow_chars(i * 13 + (i >> 9) + 5); }

// The far end of both streams: checks what we send and sends its own
// pattern (the base's work), and holds us off for PEER_HOLD_NS after every
// PEER_HOLD_EVERY bytes it received. How it holds us and how we hold it is
// each derived peer's.
struct StreamPeer : PatternPeer {
    StreamPeer() : PatternPeer(peer_pattern, our_pattern, TRANSFER) {}

    void on_byte(uint8_t v, uint64_t t) override {
        if (holding && t > hold_from + STOP_GRACE_NS) late++;
        PatternPeer::on_byte(v, t);
    }
    bool hold_starts(uint64_t t) {
        if (holding || received.load(std::memory_order_relaxed) < next_hold_at) return false;
        holding = true;
        hold_from = t;
        return true;
    }
    bool hold_ends(uint64_t t) {
        if (!holding || t < hold_from + PEER_HOLD_NS) return false;
        holding = false;
        holds++;
        next_hold_at += PEER_HOLD_EVERY;
        return true;
    }

    // Read by the foreground after the run.
    uint32_t stops_seen = 0, resumes_seen = 0;  // our XOFF/XON, or our RTS edges
    uint32_t holds = 0;                         // times the peer stopped us
    uint32_t late = 0;                          // bytes that came after a stop took effect
    bool holding = false;
    uint64_t hold_from = 0;
    uint32_t next_hold_at = PEER_HOLD_EVERY;
};

struct XonXoffPeer : StreamPeer {
    bool stopped_by_us = false;

    void on_byte(uint8_t v, uint64_t t) override {
        if (v == XOFF) {
            stops_seen++;
            stopped_by_us = true;
            return;
        }
        if (v == XON) {
            resumes_seen++;
            stopped_by_us = false;
            return;
        }
        StreamPeer::on_byte(v, t);
    }
    int next_byte(uint64_t t) override {
        if (hold_starts(t)) return XOFF;
        if (hold_ends(t)) return XON;
        if (stopped_by_us) return -1;
        return StreamPeer::next_byte(t);
    }
};

// Sends while our RTS (its CTS) is up; drops our CTS to hold us.
struct RtsCtsPeer : StreamPeer {
    bool rts_was_up = true;

    int next_byte(uint64_t t) override {
        if (hold_starts(t))
            sim_uart_set_cts(COM1, false);
        else if (hold_ends(t))
            sim_uart_set_cts(COM1, true);
        bool rts_up = sim_uart_rts(COM1);
        if (rts_up != rts_was_up) (rts_up ? resumes_seen : stops_seen)++;
        rts_was_up = rts_up;
        if (!rts_up) return -1;
        return StreamPeer::next_byte(t);
    }
};

struct StreamResult {
    uint32_t queued = 0, received = 0, mismatched = 0, xoffs_stored = 0;
    uint32_t reader_pauses = 0;
    uint16_t max_fill = 0;
    bool finished = false;
    double wall_s = 0;
};

class StreamTest : public FlowFixture {
protected:
    void open_free_running() {
        open();
        tick_set_idle_hook(nullptr);  // time runs by itself now
        sim_trace_enable(false);
        sim_uart_set_cts(COM1, true);
        sim_uart_set_dsr(COM1, true);
        sim_run(1 * MS);
    }

    // The foreground: queues our 1 MiB, reads the peer's, and every so often
    // stops reading until the port has held the peer off.
    template <typename Peer, typename HeldOff>
    StreamResult stream(Peer& peer, HeldOff peer_held_off) {
        StreamResult r;
        bool pausing = false;
        auto start = std::chrono::steady_clock::now();
        wf_test::SimDeadline deadline(STREAM_LIMIT_NS);
        sim_free_run_start(SIGNAL_PERIOD_US, GRANT_NS);
        while (r.queued < TRANSFER || r.received < TRANSFER || peer.received.load() < TRANSFER) {
            if (deadline.passed()) break;
            if (r.queued < TRANSFER && com_putc(our_pattern(r.queued), &port) == 0) r.queued++;
            uint16_t fill = port.rx_count;
            if (fill > r.max_fill) r.max_fill = fill;
            if (pausing) {
                if (!peer_held_off()) continue;
                pausing = false;
            }
            int16_t c = com_getc(&port);
            if (c < 0) continue;
            if (c == XOFF) {  // the peer's stop, stored like data
                r.xoffs_stored++;
                continue;
            }
            if (static_cast<uint8_t>(c) != peer_pattern(r.received)) r.mismatched++;
            r.received++;
            if (r.received % READER_PAUSE_EVERY == 0 && r.received + 2 * port.rx_size < TRANSFER) {
                pausing = true;
                r.reader_pauses++;
            }
        }
        sim_free_run_stop();
        r.finished = r.received == TRANSFER && peer.received.load() == TRANSFER;
        r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return r;
    }

    void expect_clean(const StreamResult& r, const StreamPeer& peer) {
        printf(
            "  %u bytes each way, %.1f s simulated in %.2f s; peer stopped %u times, stopped us %u "
            "times\n",
            TRANSFER, sim_now_ns() / 1e9, r.wall_s, peer.stops_seen, peer.holds);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.received, TRANSFER);
        EXPECT_EQ(r.mismatched, 0u);
        EXPECT_EQ(peer.sent.load(), TRANSFER);
        EXPECT_EQ(peer.received.load(), TRANSFER);
        EXPECT_EQ(peer.mismatches.load(), 0u) << "first at " << peer.first_mismatch.load();
        EXPECT_EQ(port.rx_dropped, 0);
        EXPECT_EQ(port.overrun_errors, 0);
        EXPECT_EQ(port.framing_errors + port.parity_errors, 0);
        EXPECT_LT(r.max_fill, port.rx_size) << "the ring never ran full";
        EXPECT_GE(r.reader_pauses, 6u);
        EXPECT_GE(peer.stops_seen, 1u) << "the reader's pauses held the peer off";
        EXPECT_GE(peer.holds, 8u);
        EXPECT_EQ(peer.late, 0u) << "bytes kept coming after the peer stopped us";
    }
};

// Both sides stream while each holds the other off now and then. The XOFF
// that the service routine writes at high water must never meet a full
// transmit FIFO, or the peer goes on sending into a full ring.
TEST_F(StreamTest, XonXoffBothWaysLosesNothing) {
    open_free_running();
    ASSERT_EQ(com_set_xonxoff(COM_XONXOFF_ON, XON, XOFF, port.rx_high_water, port.rx_low_water, &port),
              COM_XONXOFF_ON);
    XonXoffPeer peer;
    sim_uart_attach_peer(COM1, &peer);
    StreamResult r = stream(peer, [this] { return port.xoff_sent == 1; });
    sim_uart_attach_peer(COM1, nullptr);
    expect_clean(r, peer);
    EXPECT_GE(peer.resumes_seen, peer.stops_seen) << "every XOFF was followed by an XON";
    EXPECT_EQ(r.xoffs_stored, peer.holds);
}

TEST_F(StreamTest, RtsCtsBothWaysLosesNothing) {
    open_free_running();
    port.rts_mode = COM_RTS_CTS;
    RtsCtsPeer peer;
    sim_uart_attach_peer(COM1, &peer);
    StreamResult r = stream(peer, [this] { return port.rts_raised == 0 && !sim_uart_rts(COM1); });
    sim_uart_attach_peer(COM1, nullptr);
    expect_clean(r, peer);
    EXPECT_GE(peer.stops_seen, r.reader_pauses) << "every reader pause dropped RTS";
    EXPECT_TRUE(sim_uart_rts(COM1)) << "RTS back up once the ring drained";
}

}  // namespace
}  // namespace flow_test
