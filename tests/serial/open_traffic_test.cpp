// After a successful open the port works: queued bytes leave at the
// programmed rate and format, received bytes land in the receive ring, on
// each UART type.
#include <atomic>
#include <chrono>

#include "open_fixture.h"

namespace open_test {
namespace {

// The port to open, with the LCR and divisor that com_open must derive from its baud rate and
// format.
struct TrafficCase {
    const char* name;
    SimUartModel model;
    int16_t index;
    uint16_t base;
    int irq;
    int32_t baud;
    int16_t parity, data_bits, stop_bits;
    uint8_t lcr;
    uint16_t divisor;
};

const TrafficCase CASES[] = {
    {"8250 COM1 9600 8N1", SimUartModel::U8250, 0, COM1, 4, 9600, 'N', 8, 1, 0x03, 12},
    {"16450 COM2 19200 7E2", SimUartModel::U16450, 1, COM2, 3, 19200, 'E', 7, 2, 0x1E, 6},
    {"16550A COM3 115200 8N1", SimUartModel::U16550A, 2, COM3, 4, 115200, 'N', 8, 1, 0x03, 1},
    {"16550A COM4 2400 8O2", SimUartModel::U16550A, 3, COM4, 3, 2400, 'O', 8, 2, 0x0F, 48},
};

// For 19200 7E2 this counts 1 + 7 + 1 + 2 = 11 bits at divisor 6, which gives 572916 ns; the
// fraction is cut off.
uint64_t char_time_ns(const TrafficCase& c) {
    int bits = 1 + c.data_bits + (c.parity == 'N' ? 0 : 1) + c.stop_bits;
    return static_cast<uint64_t>(bits) * c.divisor * 1000000000ull / 115200;
}

// Neighbouring bytes differ and none of the 40 used repeats, so a comparison catches reordering as
// well as loss.
std::vector<uint8_t> pattern(size_t n, uint8_t mask) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>((i * 37 + 5) & mask));
    return bytes;
}

// Each test starts with `a` already open on the UART its parameter describes.
class TrafficTest : public OpenFixture, public testing::WithParamInterface<TrafficCase> {
protected:
    void SetUp() override {
        OpenFixture::SetUp();
        const TrafficCase& c = GetParam();
        sim_add_uart(c.base, c.model, c.irq);
        ASSERT_EQ(com_open(c.index, c.baud, c.parity, c.data_bits, c.stop_bits, 4096, 4096, &a),
                  COM_OPEN_OK);
    }
    void TearDown() override {
        com_close(&a);
        OpenFixture::TearDown();
    }
    uint8_t data_mask() const { return GetParam().data_bits == 8 ? 0xFF : 0x7F; }
};

TEST_P(TrafficTest, QueuedBytesLeaveAtTheProgrammedRateAndFormat) {
    const TrafficCase& c = GetParam();
    const std::vector<uint8_t> bytes = pattern(40, data_mask());
    const uint64_t char_ns = char_time_ns(c);
    uint64_t start = sim_now_ns();
    ASSERT_EQ(com_write(bytes.data(), bytes.size(), &a), 0);
    // The limit is simulated time: 44 character times for 40 bytes, so a stalled transmitter fails
    // the test instead of hanging it.
    ASSERT_TRUE(sim_run_until([&] { return sim_uart_sent(c.base).size() >= bytes.size(); },
                              (bytes.size() + 4) * char_ns));
    sim_run(2 * char_ns);
    const std::vector<SimTxByte>& sent = sim_uart_sent(c.base);
    ASSERT_EQ(sent.size(), bytes.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].value, bytes[i]);
        EXPECT_EQ(sent[i].lcr & 0x3F, c.lcr);
        EXPECT_EQ(sent[i].divisor, c.divisor);
        uint64_t previous = i == 0 ? start : sent[i - 1].time_ns;
        // A small tolerance absorbs the fraction that char_time_ns cuts off.
        EXPECT_GE(sent[i].time_ns - previous + 1000, char_ns);
        // The driver keeps THR fed: no gap longer than a couple of steps.
        EXPECT_LE(sent[i].time_ns - previous, char_ns + 30000);
    }
    EXPECT_EQ(a.tx_total, bytes.size());
    EXPECT_EQ(a.tx_count, 0);
    EXPECT_EQ(a.tx_active, 0);
}

TEST_P(TrafficTest, ReceivedBytesLandInTheRing) {
    const TrafficCase& c = GetParam();
    const std::vector<uint8_t> bytes = pattern(20, data_mask());
    sim_uart_peer_send(c.base, bytes.data(), bytes.size());
    ASSERT_TRUE(sim_run_until([&] { return a.rx_count >= bytes.size(); },
                              (bytes.size() + 10) * char_time_ns(c)));
    // Waiting on after the count is reached exposes bytes stored twice.
    sim_run(8 * char_time_ns(c));
    ASSERT_EQ(a.rx_count, bytes.size());
    EXPECT_EQ(a.rx_total, bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(a.rx_buf, a.rx_buf + bytes.size()), bytes);
    EXPECT_EQ(a.overrun_errors, 0);
    EXPECT_EQ(a.framing_errors, 0);
    EXPECT_EQ(a.parity_errors, 0);
    EXPECT_EQ(a.rx_dropped, 0);
}

INSTANTIATE_TEST_SUITE_P(EachUart, TrafficTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<TrafficCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---- Open and close while interrupts preempt -------------------------------

// Runs inside the simulation's signal handler: no allocation, atomics only.
struct StreamingPeer : SimPeer {
    // The count of bytes received doubles as the next value expected, modulo 256, so the sender
    // must count up from 0 without a break. A plain load and store are enough because this handler
    // is the one place that writes the count.
    void on_byte(uint8_t value, uint64_t) override {
        uint32_t i = received.load(std::memory_order_relaxed);
        if (value != static_cast<uint8_t>(i)) mismatches.fetch_add(1, std::memory_order_relaxed);
        received.store(i + 1, std::memory_order_relaxed);
    }
    int next_byte(uint64_t) override { return 0x3C; }  // the peer never stops sending
    std::atomic<uint32_t> received{0};
    std::atomic<uint32_t> mismatches{0};
};

class FreeRunningOpenTest : public OpenFixture {
protected:
    void TearDown() override {
        // An assertion that fails mid-cycle leaves the test with interrupts still running. They
        // stop first, and then the peer is detached, because it is a member of this fixture and
        // must not be called once that is gone.
        sim_free_run_stop();
        sim_uart_attach_peer(COM1, nullptr);
        OpenFixture::TearDown();
    }
    // The limit is ten seconds of real time. Besides the count it waits for tx_active to drop, so
    // the close that follows does not meet a transmission under way.
    bool wait_until_peer_has(uint32_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline)
            if (peer.received.load() >= n && a.tx_active == 0) return true;
        return false;
    }
    StreamingPeer peer;
};

// With bytes arriving all the time and interrupts landing anywhere, every
// open must come up working and every close must leave the machine as found,
// with no interrupt served from freed rings (the sanitizer build would see
// one; the window is narrow, so this is a smoke test, not a proof).
TEST_F(FreeRunningOpenTest, OpenSendCloseCyclesWhileThePeerKeepsSending) {
    // 200 cycles of 24 bytes make 4800 in all, enough for the byte value to wrap past 255 many
    // times.
    constexpr uint32_t CYCLES = 200;
    constexpr uint16_t BYTES_PER_CYCLE = 24;
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    // A growing trace would allocate memory, which must not happen inside the signal handler.
    sim_trace_enable(false);
    sim_uart_attach_peer(COM1, &peer);
    // Taken once before the first open, so a small change left by each close could not add up
    // unseen.
    const SimUartRegs found = sim_uart_regs(COM1);
    uint32_t expected = 0;
    for (uint32_t cycle = 0; cycle < CYCLES; ++cycle) {
        SCOPED_TRACE(cycle);
        // Started before the open and stopped after the close, so that both can be interrupted at
        // any step.
        sim_free_run_start(25, 200000);
        ASSERT_EQ(open_8n1(0, a, 115200), COM_OPEN_OK);
        for (uint16_t i = 0; i < BYTES_PER_CYCLE; ++i)
            ASSERT_EQ(com_putc(static_cast<uint8_t>(expected + i), &a), 0);
        // The sequence carries on across cycles, as the peer's count does: the second cycle sends
        // 24 to 47.
        expected += BYTES_PER_CYCLE;
        ASSERT_TRUE(wait_until_peer_has(expected)) << peer.received.load();
        com_close(&a);
        sim_free_run_stop();
        EXPECT_GT(a.rx_total, 0u);
        // This covers the scratch register and the FIFO switch, which detection changes on each
        // open, so the close must put them back too.
        EXPECT_TRUE(same_uart_regs(sim_uart_regs(COM1), found));
        EXPECT_TRUE(far_equal(vector_get(0x0C), sim_default_vector(0x0C)));
        EXPECT_EQ(sim_pic_imr(), BIOS_IMR);
    }
    // Equality also rules out surplus bytes, which the wait inside the loop would accept.
    EXPECT_EQ(peer.received.load(), expected);
    EXPECT_EQ(peer.mismatches.load(), 0u);
}

}  // namespace
}  // namespace open_test
