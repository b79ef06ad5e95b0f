// Free-running: the simulated interrupts preempt the foreground wherever it
// is, as on the PC. The foreground streams a pattern out through the
// transmit ring while a peer inside the simulation streams another one in;
// every byte must arrive once and in order, and the counters must agree
// with the traffic. Ports are also opened and closed while a peer streams.
#include <atomic>
#include <chrono>

#include "tests/serial/open_fixture.h"
#include "tests/support/pattern_peer.h"
#include "tests/support/serial_fixture.h"
#include "tests/support/sim_deadline.h"

namespace wf_test {
namespace {

constexpr uint32_t MIB = 1u << 20;

// Long-period patterns, different for the two directions, so a lost,
// repeated or stale byte shows as a mismatch at its position.
uint8_t out_pattern(uint32_t i) { return static_cast<uint8_t>(i * 13u + (i >> 8) * 7u + (i >> 16)); }
uint8_t in_pattern(uint32_t i) {
    return static_cast<uint8_t>(i * 29u + (i >> 8) * 3u + (i >> 17) + 0x5A);
}

// 32-bit totals that the service routine changes: read with interrupts off.
uint32_t read_total(const volatile uint32_t* total) {
    irq_disable();
    uint32_t value = *total;
    irq_enable();
    return value;
}

class Concurrency : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        port = open_port(SimUartModel::U16550A, 4096, 4096);
        sim_trace_enable(false);
        sim_uart_attach_peer(u.base, &peer);
    }
    void TearDown() override {
        // Stopped before the rings go: a late signal must not find them freed.
        sim_free_run_stop();
        sim_uart_attach_peer(u.base, nullptr);
        SerialTest::TearDown();
    }
    // Bounds in simulated seconds (see SimDeadline).
    bool out_of_time() { return deadline.passed(); }
    void start_clock(uint64_t simulated_s) { deadline.restart(simulated_s * SIM_NS_PER_S); }
    // Until the peer has had every byte and the transmitter went idle.
    bool wait_for_drain(uint32_t n) {
        start_clock(5);
        while (!out_of_time())
            if (peer.received.load() >= n && port->tx_active == 0) return true;
        return false;
    }

    ComPort* port = nullptr;
    Uart u{COM1};
    PatternPeer peer{in_pattern, out_pattern, MIB};
    SimDeadline deadline;
};

// A simulated 115200 Bd line moves 1 MiB in about 91 s; each signal grants
// 0.5 ms every 25 us, so a run takes a few seconds of real time on an idle
// host. A stream is given twice its line time in simulated time: one that
// has not finished by then has stalled. The byte stream uses the shorter
// period: the more often a signal comes, the more often one lands between
// the read and the write of a count update. The other streams take twice
// the grant at half the rate, to keep the suite short.
constexpr uint32_t SIGNAL_PERIOD_US = 25;
constexpr uint64_t GRANT_NS = 500000;
constexpr uint32_t COARSE_PERIOD_US = 50;
constexpr uint64_t COARSE_GRANT_NS = 1000000;
constexpr double LINE_BYTES_PER_S = 11520.0 * GRANT_NS / (SIGNAL_PERIOD_US * 1000.0);
static_assert(GRANT_NS / SIGNAL_PERIOD_US == COARSE_GRANT_NS / COARSE_PERIOD_US,
              "same line rate in real time");
constexpr uint16_t RX_BACKLOG = 256;   // received bytes at which the foreground stops pacing itself
constexpr uint16_t TX_RESERVE = 1024;  // queued bytes below which it does the same
constexpr uint16_t TX_TARGET = 2048;   // queued bytes it keeps the ring at, neither empty nor full

volatile uint32_t spin_sink;
void spin(uint32_t rounds) {
    for (uint32_t i = 0; i < rounds; ++i) spin_sink = spin_sink + 1;
}

// Spin rounds that make one foreground iteration a little shorter than a
// character time on the line (in real time). Paced like this the foreground
// neither waits on a full ring all the time nor starves an empty one: its
// puts and takes are spread evenly between the signals, so the signals land
// inside the ring updates as often as anywhere else. The signals' own cost
// is not known beforehand, so the foreground also drops the pacing whenever
// it falls behind the line in either direction.
uint32_t calibrate_spin(double bytes_per_s) {
    const uint32_t probe = 200000;
    auto t0 = std::chrono::steady_clock::now();
    spin(probe);
    double per_round =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / probe;
    double target = 1.0 / (bytes_per_s * 1.25);
    return per_round > 0 ? static_cast<uint32_t>(target / per_round) : 0;
}

bool behind(const ComPort* port) { return port->rx_count >= RX_BACKLOG || port->tx_count < TX_RESERVE; }

constexpr uint64_t line_seconds(uint32_t bytes) { return bytes / 11520u + 1; }

TEST_F(Concurrency, ByteAtATimeBothWaysWhileInterruptsPreempt) {
    const uint32_t n = MIB;
    uint32_t taken = 0, refused = 0, wrong = 0, first_wrong = 0;
    const uint32_t rounds = calibrate_spin(LINE_BYTES_PER_S);
    uint32_t queued = 0;
    start_clock(2 * line_seconds(n));
    sim_free_run_start(SIGNAL_PERIOD_US, GRANT_NS);
    while ((queued < n || taken < n) && !out_of_time() && wrong == 0 && peer.mismatches.load() == 0) {
        if (!behind(port)) spin(rounds);
        // Kept below full, so that each put succeeds and the puts are as
        // evenly spread as the pacing makes them.
        if (queued < n && port->tx_count < TX_TARGET) {
            if (com_putc(out_pattern(queued), port) == 0)
                ++queued;
            else
                ++refused;
        }
        int16_t c = com_getc(port);
        if (c >= 0) {
            if (c != in_pattern(taken) && wrong++ == 0) first_wrong = taken;
            ++taken;
        }
    }
    ASSERT_TRUE(wait_for_drain(n)) << "queued " << queued << " taken " << taken << " peer had "
                                   << peer.received.load() << " mismatches " << peer.mismatches.load()
                                   << " wrong " << wrong << " dropped " << port->rx_dropped
                                   << " overruns " << port->overrun_errors;
    sim_free_run_stop();

    EXPECT_EQ(queued, n);
    EXPECT_EQ(taken, n);
    EXPECT_EQ(wrong, 0u) << "first at " << first_wrong;
    EXPECT_EQ(peer.received.load(), n);
    EXPECT_EQ(peer.mismatches.load(), 0u) << "first at " << peer.first_mismatch.load();
    EXPECT_EQ(read_total(&port->tx_total), n);
    EXPECT_EQ(read_total(&port->rx_total), n);
    EXPECT_EQ(port->rx_dropped, 0);
    EXPECT_EQ(port->overrun_errors, 0);
    EXPECT_EQ(port->tx_rejected, static_cast<int16_t>(refused)) << "every refusal counted";
    EXPECT_EQ(port->tx_count, 0);
    EXPECT_EQ(port->rx_count, 0);
    EXPECT_EQ(ier_of(port) & UART_IER_THRI, 0);
}

// The block operations move the counts by more than one at a time.
TEST_F(Concurrency, BlocksBothWaysWhileInterruptsPreempt) {
    const uint32_t n = MIB / 4;
    peer.to_send = n;
    uint8_t block[97], in[61];
    uint32_t queued = 0, taken = 0, wrong = 0, first_wrong = 0, refusals = 0;
    start_clock(2 * line_seconds(n));
    sim_free_run_start(COARSE_PERIOD_US, COARSE_GRANT_NS);
    while ((queued < n || taken < n) && !out_of_time()) {
        if (queued < n) {
            uint16_t len = static_cast<uint16_t>(n - queued < sizeof block ? n - queued : sizeof block);
            for (uint16_t i = 0; i < len; ++i) block[i] = out_pattern(queued + i);
            if (com_write(block, len, port) == 0)
                queued += len;
            else
                ++refusals;
        }
        uint16_t want = static_cast<uint16_t>(n - taken < sizeof in ? n - taken : sizeof in);
        if (want != 0 && com_read(in, want, port) == 1) {
            for (uint16_t i = 0; i < want; ++i)
                if (in[i] != in_pattern(taken + i) && wrong++ == 0) first_wrong = taken + i;
            taken += want;
        }
    }
    ASSERT_TRUE(wait_for_drain(n)) << "queued " << queued << " taken " << taken;
    sim_free_run_stop();

    EXPECT_EQ(queued, n);
    EXPECT_EQ(taken, n);
    EXPECT_EQ(wrong, 0u) << "first at " << first_wrong;
    EXPECT_EQ(peer.mismatches.load(), 0u) << "first at " << peer.first_mismatch.load();
    EXPECT_EQ(read_total(&port->tx_total), n);
    EXPECT_EQ(read_total(&port->rx_total), n);
    EXPECT_EQ(port->tx_rejected, 0) << "a refused block is not counted";
    EXPECT_GT(refusals, 0u);
    EXPECT_EQ(port->rx_dropped, 0);
    EXPECT_EQ(port->overrun_errors, 0);
}

// The hand-over between the service routine stopping an empty transmitter
// and the foreground queueing the next byte: short bursts that let the ring
// run dry, some restarted while the service routine is still stopping it. A
// byte stranded by a lost restart stalls the stream and fails the drain.
TEST_F(Concurrency, TransmitterRestartsAfterEveryDrain) {
    const uint32_t n = MIB / 8;
    peer.to_send = 0;
    const uint32_t rounds = calibrate_spin(LINE_BYTES_PER_S);
    uint32_t queued = 0, refused = 0, burst = 0, restarts = 0;
    start_clock(4 * line_seconds(n));  // the line idles between bursts
    sim_free_run_start(COARSE_PERIOD_US, COARSE_GRANT_NS);
    while (queued < n && !out_of_time() && peer.mismatches.load() == 0) {
        uint32_t len = 1 + (burst++ * 7) % 23;
        if (port->tx_active == 0) ++restarts;
        for (uint32_t i = 0; i < len && queued < n; ++i) {
            if (com_putc(out_pattern(queued), port) == 0)
                ++queued;
            else
                ++refused;
        }
        // Every other burst waits for the transmitter to stop; the others
        // follow after about a character time or two, so that bursts land
        // before, during and after the service routine stops it.
        if (burst % 2 == 0)
            while (port->tx_active != 0 && !out_of_time()) spin(rounds);
        else
            spin(rounds * (burst % 3 + 1));
    }
    ASSERT_TRUE(wait_for_drain(n)) << "queued " << queued << " peer had " << peer.received.load();
    sim_free_run_stop();

    EXPECT_EQ(queued, n);
    EXPECT_EQ(peer.received.load(), n);
    EXPECT_EQ(peer.mismatches.load(), 0u) << "first at " << peer.first_mismatch.load();
    EXPECT_EQ(read_total(&port->tx_total), n);
    EXPECT_EQ(port->tx_rejected, static_cast<int16_t>(refused));
    EXPECT_GT(restarts, 1000u) << "the transmitter went idle and was restarted often";
    EXPECT_EQ(ier_of(port) & UART_IER_THRI, 0);
}

// The count and the positions of the transmit ring must agree at every
// moment the foreground looks, however often the service routine took bytes
// in the middle of a put. Puts here are not held to the line's pace: the
// foreground refills the ring as fast as it can and discards it whenever it
// is full, so that the signals find it inside com_putc far more often than
// a paced stream would. It runs for a span of simulated time, which is a
// number of signals (80000 grants of 0.5 ms), however slowly the host
// delivers them.
TEST_F(Concurrency, TransmitCountMatchesThePositionsWhilePutsArePreempted) {
    peer.to_send = 0;
    uint32_t puts = 0, checks = 0, disagreements = 0, flushes = 0;
    start_clock(40);
    sim_free_run_start(SIGNAL_PERIOD_US, GRANT_NS);
    while (!out_of_time() && disagreements == 0) {
        for (int i = 0; i < 4096; ++i) {
            // The same put as com_putc's, without the kick: the foreground
            // stays out of the simulator and runs at full speed.
            if (com_queue_byte(static_cast<uint8_t>(puts), port) == 0) {
                ++puts;
                continue;
            }
            irq_disable();
            uint16_t held =
                static_cast<uint16_t>((port->tx_head + port->tx_size - port->tx_tail) % port->tx_size);
            if (held != port->tx_count) ++disagreements;
            ++checks;
            irq_enable();
            com_flush(COM_FLUSH_TX, port);
            ++flushes;
            // Restarted with enough queued that it keeps sending, one
            // THR-empty interrupt after another, while the ring refills.
            for (int k = 0; k < 64; ++k) com_queue_byte(static_cast<uint8_t>(puts++), port);
            if (com_putc(static_cast<uint8_t>(puts), port) == 0) ++puts;
        }
    }
    sim_free_run_stop();
    EXPECT_EQ(disagreements, 0u) << "after " << checks << " checks";
    if (disagreements == 0) {
        EXPECT_GT(flushes, 100u) << "puts " << puts;
        EXPECT_GT(read_total(&port->tx_total), 1000u) << "the service routine was sending meanwhile";
    }
}

}  // namespace
}  // namespace wf_test

namespace open_test {
namespace {

// ---- Open and close while interrupts preempt -------------------------------

uint8_t counting(uint32_t i) { return static_cast<uint8_t>(i); }
uint8_t steady(uint32_t) { return 0x3C; }

class FreeRunningOpenTest : public OpenFixture {
protected:
    void TearDown() override {
        sim_free_run_stop();
        sim_uart_attach_peer(COM1, nullptr);
        OpenFixture::TearDown();
    }
    // 24 bytes take 2 ms on the line; a simulated second is plenty.
    bool wait_until_peer_has(uint32_t n) {
        wf_test::SimDeadline deadline(wf_test::SIM_NS_PER_S);
        while (!deadline.passed())
            if (peer.received.load() >= n && a.tx_active == 0) return true;
        return false;
    }
    PatternPeer peer{steady, counting, PatternPeer::ENDLESS};  // never stops sending
};

// With bytes arriving all the time and interrupts landing anywhere, every
// open must come up working and every close must leave the machine as found,
// with no interrupt served from freed rings (the sanitizer build would see
// one; the window is narrow, so this is a smoke test, not a proof).
TEST_F(FreeRunningOpenTest, OpenSendCloseCyclesWhileThePeerKeepsSending) {
    constexpr uint32_t CYCLES = 200;
    constexpr uint16_t BYTES_PER_CYCLE = 24;
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    sim_trace_enable(false);
    sim_uart_attach_peer(COM1, &peer);
    const SimUartRegs found = sim_uart_regs(COM1);
    uint32_t expected = 0;
    for (uint32_t cycle = 0; cycle < CYCLES; ++cycle) {
        SCOPED_TRACE(cycle);
        sim_free_run_start(25, 200000);
        ASSERT_EQ(open_8n1(0, a, 115200), COM_OPEN_OK);
        for (uint16_t i = 0; i < BYTES_PER_CYCLE; ++i)
            ASSERT_EQ(com_putc(static_cast<uint8_t>(expected + i), &a), 0);
        expected += BYTES_PER_CYCLE;
        ASSERT_TRUE(wait_until_peer_has(expected)) << peer.received.load();
        com_close(&a);
        sim_free_run_stop();
        EXPECT_GT(a.rx_total, 0u);
        EXPECT_TRUE(same_uart_regs(sim_uart_regs(COM1), found));
        EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
        EXPECT_EQ(sim_pic_imr(), BIOS_IMR);
    }
    EXPECT_EQ(peer.received.load(), expected);
    EXPECT_EQ(peer.mismatches.load(), 0u);
}

}  // namespace
}  // namespace open_test
