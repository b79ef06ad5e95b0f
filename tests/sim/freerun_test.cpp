// Free-running mode: the host timer signal preempts the foreground between
// instructions while IF is set, and irq_disable() holds delivery off. Last,
// a small interrupt-driven serial loop: the foreground fills a transmit ring
// and drains a receive ring while the service, entered from the signal,
// moves bytes through the UART; every byte must arrive once and in order
// both ways.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>

#include "tests/sim/helpers.h"
#include "tests/support/pattern_peer.h"
#include "tests/support/sim_deadline.h"

using namespace simtest;

namespace {

constexpr uint64_t SPIN_LIMIT = 4000000000ull;

volatile uint32_t g_ticks;
void count_tick() {
    g_ticks = g_ticks + 1;
    port_out(PIC_CMD, PIC_EOI);
}
PLATFORM_INTERRUPT_ENTRY(tick_entry, count_tick);

// Programs channel 0 for about 1 kHz so that interrupts come often.
void fast_timer() {
    port_out(PIT_CTRL, PIT_CH0_LOHI_MODE3);
    port_out(PIT_CH0, 1193 & 0xFF);
    port_out(PIT_CH0, 1193 >> 8);
}

// Waits for the signals, not for a span of real time: on a loaded host they
// come late. The limit only ends a hang.
constexpr auto HANG_LIMIT = std::chrono::seconds(60);

bool wait_for_grants(uint64_t granted_ns) {
    auto wall = std::chrono::steady_clock::now();
    while (sim_granted_ns() < granted_ns)
        if (std::chrono::steady_clock::now() - wall > HANG_LIMIT) return false;
    return true;
}

bool wait_for_time(uint64_t now_ns) {
    auto wall = std::chrono::steady_clock::now();
    while (sim_now_ns() < now_ns)
        if (std::chrono::steady_clock::now() - wall > HANG_LIMIT) return false;
    return true;
}

struct SimFreeRunTest : ::testing::Test {
    void SetUp() override {
        sim_reset();
        g_ticks = 0;
        vector_set(VEC_TIMER, entry_address(tick_entry));
        fast_timer();
        sim_trace_enable(false);
    }
    void TearDown() override { sim_free_run_stop(); }
};

TEST_F(SimFreeRunTest, HandlerPreemptsAForegroundLoopThatNeverCallsTheSim) {
    sim_free_run_start(20, 200000);
    uint64_t spins = 0;
    while (g_ticks < 20 && spins < SPIN_LIMIT) ++spins;  // no platform call inside
    sim_free_run_stop();
    EXPECT_GE(g_ticks, 20u);
    EXPECT_GT(sim_now_ns(), 0u);
}

TEST_F(SimFreeRunTest, IrqDisableHoldsDeliveryOffUntilIrqEnable) {
    sim_free_run_start(20, 200000);
    irq_disable();
    uint32_t before = g_ticks;
    uint64_t start = sim_now_ns();
    uint64_t spins = 0;
    // A polling loop with IF clear: its port accesses take bus time, the
    // timer's requests latch at the PIC ...
    while (sim_now_ns() - start < 5000000 && spins < SPIN_LIMIT) {
        port_in(PIC_IMR);
        ++spins;
    }
    EXPECT_EQ(g_ticks, before);
    EXPECT_NE(sim_pic_irr() & 0x01, 0);
    // ... and the STI delivers what is pending at once, in the foreground.
    irq_enable();
    EXPECT_GE(g_ticks, before + 1);
    sim_free_run_stop();
}

TEST_F(SimFreeRunTest, TimeGrantedWhileIfIsClearIsSpentAfterTheSti) {
    sim_free_run_start(20, 200000);
    irq_disable();
    uint64_t start = sim_now_ns();
    ASSERT_TRUE(wait_for_grants(start + 5000000));
    EXPECT_EQ(sim_now_ns(), start);  // no I/O, no time: a cli section is short on a PC
    uint32_t before = g_ticks;
    irq_enable();  // the grants of those 5 ms, with deliveries
    EXPECT_GE(sim_now_ns(), start + 5000000);
    EXPECT_GT(g_ticks, before + 4);
    sim_free_run_stop();
}

// A byte that reached a 16450's RBR while IF was clear is taken at the STI,
// before the devices move on: the next byte would overwrite it one
// character time later.
volatile uint32_t g_rx_calls, g_rx_bytes, g_rx_overruns;
volatile uint64_t g_rx_first_ns;

void take_received() {
    if (g_rx_calls == 0) g_rx_first_ns = sim_now_ns();
    g_rx_calls = g_rx_calls + 1;
    for (;;) {
        uint8_t lsr = port_in(COM1 + UART_LSR);
        if (lsr & UART_LSR_OE) g_rx_overruns = g_rx_overruns + 1;
        if (!(lsr & UART_LSR_DR)) break;
        port_in(COM1 + UART_RX);
        g_rx_bytes = g_rx_bytes + 1;
    }
    port_out(PIC_CMD, PIC_EOI);
}
PLATFORM_INTERRUPT_ENTRY(rx_entry, take_received);

TEST_F(SimFreeRunTest, RequestPendingAtTheStiIsTakenAtTheSti) {
    sim_add_uart(COM1, SimUartModel::U16450, IRQ4);
    vector_set(VEC_IRQ4, entry_address(rx_entry));
    g_rx_calls = 0;
    g_rx_bytes = 0;
    g_rx_overruns = 0;
    set_divisor(1);
    wr(UART_MCR, UART_MCR_OUT2);
    wr(UART_IER, UART_IER_RDI);
    port_out(PIC_IMR, 0xEF);  // the UART alone
    sim_free_run_start(20, 200000);
    irq_disable();
    // Granted time that waits for the STI, more than the two bytes take.
    ASSERT_TRUE(wait_for_grants(sim_now_ns() + 1000000));
    peer_send({0x55, 0xAA});
    while (!(rd(UART_LSR) & UART_LSR_DR)) {
    }  // each poll takes bus time: the first byte arrives, the second starts
    uint64_t sti_ns = sim_now_ns();
    irq_enable();
    ASSERT_TRUE(wait_for_time(sti_ns + 1000000));
    sim_free_run_stop();
    EXPECT_EQ(g_rx_first_ns, sti_ns);
    EXPECT_EQ(g_rx_bytes, 2u);
    EXPECT_EQ(g_rx_overruns, 0u);
}

// A peer that takes a long host time to answer (as every sim step does
// under a sanitizer or on a starved host): simulating one grant takes many
// signal periods, and every signal grants more.
struct SlowPeer : SimPeer {
    std::atomic<uint32_t> slow_answers{0};
    void on_byte(uint8_t, uint64_t) override {}
    int next_byte(uint64_t) override {
        if (slow_answers.load() == 0) return -1;
        slow_answers.fetch_sub(1);
        auto wall = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - wall < std::chrono::microseconds(50)) {
        }
        return -1;
    }
};

TEST_F(SimFreeRunTest, StiSpendsTheTimeGrantedBeforeItNotWhileItRuns) {
    constexpr uint64_t GRANT_NS = 200000;
    sim_add_uart(COM1, SimUartModel::U16550A, IRQ4);
    SlowPeer peer;
    sim_uart_attach_peer(COM1, &peer);
    sim_free_run_start(20, GRANT_NS);
    irq_disable();
    ASSERT_TRUE(wait_for_grants(sim_now_ns() + 1000000));
    uint64_t granted = sim_granted_ns();
    // About 20 ms of host time for the first 2 ms of simulated time, while
    // a signal comes every 20 us with another grant.
    peer.slow_answers.store(400);
    irq_enable();
    uint64_t reached = sim_now_ns();
    sim_free_run_stop();
    sim_uart_attach_peer(COM1, nullptr);
    EXPECT_GE(reached, granted);
    // A signal or two may come between the reading of the grant and the STI.
    EXPECT_LE(reached, granted + 10 * GRANT_NS) << "the STI went on with the grants that came meanwhile";
}

TEST_F(SimFreeRunTest, ResetAfterStopGivesAFreshDeterministicMachine) {
    sim_free_run_start(20, 200000);
    uint64_t spins = 0;
    while (g_ticks < 3 && spins < SPIN_LIMIT) ++spins;
    sim_free_run_stop();
    sim_reset();
    EXPECT_EQ(sim_now_ns(), 0u);
    EXPECT_TRUE(far_equal(vector_get(VEC_TIMER), sim_default_vector(VEC_TIMER)));
    uint32_t ticks = g_ticks;
    volatile uint64_t sink = 0;
    for (uint64_t i = 0; i < 10000000; ++i) sink = i;
    (void)sink;
    EXPECT_EQ(g_ticks, ticks);  // nothing runs without sim_run now
    EXPECT_EQ(sim_now_ns(), 0u);
}

// A UART handler that sets IF part way: the timer may come in there, and
// only there. It polls the UART meanwhile, which takes bus time.
constexpr uint32_t UART_ROUNDS = 50;
volatile uint32_t g_uart_calls, g_nested_ticks, g_ticks_with_if_clear;
volatile bool g_in_uart, g_in_window;

void count_tick_in_window() {
    g_ticks = g_ticks + 1;
    if (g_in_window) g_nested_ticks = g_nested_ticks + 1;
    if (g_in_uart && !g_in_window) g_ticks_with_if_clear = g_ticks_with_if_clear + 1;
    port_out(PIC_CMD, PIC_EOI);
}
PLATFORM_INTERRUPT_ENTRY(window_tick_entry, count_tick_in_window);

void poll_uart(int n) {
    for (int i = 0; i < n; ++i) port_in(COM1 + UART_LSR);
}

void uart_with_window() {
    g_in_uart = true;
    g_uart_calls = g_uart_calls + 1;
    port_in(COM1 + UART_IIR);  // takes the THR-empty source
    poll_uart(500);
    g_in_window = true;
    irq_enable();
    poll_uart(500);
    irq_disable();
    g_in_window = false;
    poll_uart(500);
    if (g_uart_calls < UART_ROUNDS) {  // a fresh THR-empty edge for the next round
        port_out(COM1 + UART_IER, 0);
        port_out(COM1 + UART_IER, UART_IER_THRI);
    }
    g_in_uart = false;
    port_out(PIC_CMD, PIC_EOI);
}
PLATFORM_INTERRUPT_ENTRY(window_uart_entry, uart_with_window);

TEST_F(SimFreeRunTest, HigherPriorityNestsOnlyWhereALowerHandlerSetsIf) {
    sim_add_uart(COM1, SimUartModel::U16450, 4);
    vector_set(VEC_TIMER, entry_address(window_tick_entry));
    vector_set(0x0C, entry_address(window_uart_entry));
    g_uart_calls = 0;
    g_nested_ticks = 0;
    g_ticks_with_if_clear = 0;
    port_out(COM1 + UART_MCR, UART_MCR_OUT2);
    port_out(PIC_IMR, 0xEE);
    sim_free_run_start(20, 200000);
    port_out(COM1 + UART_IER, UART_IER_THRI);
    uint64_t spins = 0;
    while (g_uart_calls < UART_ROUNDS && spins < SPIN_LIMIT) ++spins;
    sim_free_run_stop();
    EXPECT_EQ(g_uart_calls, UART_ROUNDS);
    // 50 rounds of 1500 one-microsecond accesses: 75 ms, 75 timer periods,
    // a third of them inside the windows.
    EXPECT_GE(g_nested_ticks, 10u);
    EXPECT_EQ(g_ticks_with_if_clear, 0u);
}

// A UART handler that sets IF and then is slow on the host (its thread
// descheduled, a sanitizer): signals land meanwhile, but on the PC the
// handler only took the bus time of its own accesses.
constexpr auto HOST_STALL = std::chrono::milliseconds(5);
constexpr uint64_t BUS_CYCLE_NS = 1000;
volatile uint32_t g_slow_calls;
volatile uint64_t g_slow_start_ns, g_slow_end_ns;

void uart_slow_on_the_host() {
    g_slow_calls = g_slow_calls + 1;
    port_in(COM1 + UART_IIR);  // takes the THR-empty source
    irq_enable();
    g_slow_start_ns = sim_now_ns();
    auto wall = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - wall < HOST_STALL) {
    }
    port_in(COM1 + UART_LSR);
    irq_disable();
    g_slow_end_ns = sim_now_ns();
    port_out(PIC_CMD, PIC_EOI);
}
PLATFORM_INTERRUPT_ENTRY(slow_uart_entry, uart_slow_on_the_host);

TEST_F(SimFreeRunTest, HandlerSlowOnTheHostTakesOnlyItsBusTime) {
    sim_add_uart(COM1, SimUartModel::U16450, 4);
    vector_set(0x0C, entry_address(slow_uart_entry));
    g_slow_calls = 0;
    g_slow_end_ns = 0;
    port_out(COM1 + UART_MCR, UART_MCR_OUT2);
    port_out(PIC_IMR, 0xEE);
    sim_free_run_start(20, 200000);
    port_out(COM1 + UART_IER, UART_IER_THRI);  // THR is empty: the request comes at once
    uint64_t spins = 0;
    while (g_slow_calls == 0 && spins < SPIN_LIMIT) ++spins;
    // The grants held back during the handler are spent after its IRET.
    wait_for_time(g_slow_end_ns + 1000000);
    sim_free_run_stop();
    EXPECT_EQ(g_slow_calls, 1u);
    // Its LSR read, and the EOI of a timer tick that may nest there.
    EXPECT_LE(g_slow_end_ns - g_slow_start_ns, 2 * BUS_CYCLE_NS);
    EXPECT_GE(sim_now_ns(), g_slow_end_ns + 1000000);
}

TEST_F(SimFreeRunTest, TraceStaysWithinItsReservationWhileSignalsRun) {
    sim_trace_enable(true);
    sim_trace_clear();
    sim_add_uart(COM1, SimUartModel::U16550A, 4);
    sim_free_run_start(20, 200000);
    const SimIo* storage = sim_trace().data();
    const size_t accesses = 1200000;
    for (size_t i = 0; i < accesses; ++i) port_in(COM1 + UART_LSR);
    sim_free_run_stop();
    size_t kept = sim_trace().size();
    EXPECT_GE(kept, 1000000u);
    EXPECT_LT(kept, accesses);
    EXPECT_EQ(sim_trace().data(), storage);                     // never reallocated under a signal
    EXPECT_EQ(kept + sim_trace_dropped(), accesses + g_ticks);  // with the tick handler's EOIs
}

// ---- A serial loop under preemption ----------------------------------------------

constexpr uint32_t TRANSFER = 256 * 1024;
constexpr uint16_t RING = 4096;
constexpr uint16_t UART_FIFO_BYTES = 16;

uint8_t pattern(uint32_t i) { return static_cast<uint8_t>(i * 7 + (i >> 8)); }

struct Ring {
    uint8_t buf[RING];
    uint16_t head, tail;
    volatile uint16_t count;
};

Ring g_rx, g_tx;
volatile bool g_tx_active;
volatile uint32_t g_dropped, g_line_errors, g_isr_calls;
uint16_t g_burst;

// Interrupt side: only fixed storage, no allocation.
void service_uart() {
    g_isr_calls = g_isr_calls + 1;
    for (int pass = 0; pass < 16; ++pass) {
        uint8_t iir = port_in(COM1 + UART_IIR) & UART_IIR_ID;
        if (iir & UART_IIR_NO_INT) break;
        if (iir == UART_IIR_RLSI) {
            g_line_errors = g_line_errors + 1;
            port_in(COM1 + UART_LSR);
        } else if (iir == UART_IIR_RDI || iir == (UART_IIR_RX_TIMEOUT & UART_IIR_ID)) {
            while (port_in(COM1 + UART_LSR) & UART_LSR_DR) {
                uint8_t b = port_in(COM1 + UART_RX);
                if (g_rx.count == RING) {
                    g_dropped = g_dropped + 1;
                    continue;
                }
                g_rx.buf[g_rx.head] = b;
                g_rx.head = (g_rx.head + 1) % RING;
                count_add(&g_rx.count, 1);
            }
        } else if (iir == UART_IIR_THRI) {
            if (g_tx.count == 0) {
                g_tx_active = false;
                port_out(COM1 + UART_IER, UART_IER_RDI | UART_IER_RLSI);
                continue;
            }
            for (uint16_t i = 0; i < g_burst && g_tx.count > 0; ++i) {
                port_out(COM1 + UART_TX, g_tx.buf[g_tx.tail]);
                g_tx.tail = (g_tx.tail + 1) % RING;
                count_sub(&g_tx.count, 1);
            }
        } else {
            port_in(COM1 + UART_MSR);
        }
    }
    port_out(PIC_CMD, PIC_EOI);
}
PLATFORM_INTERRUPT_ENTRY(uart_entry, service_uart);

// The far end: sends the pattern as fast as the line allows while the
// receive ring has room (the flow control a real link would use, so that a
// slow foreground under a sanitizer is not mistaken for a lost byte), and
// checks what it receives, in the signal, without allocating.
struct GatedPeer : wf_test::PatternPeer {
    GatedPeer() : PatternPeer(pattern, pattern, TRANSFER) {}
    int next_byte(uint64_t t) override {
        if (g_rx.count > RING - 2 * UART_FIFO_BYTES) return -1;
        return PatternPeer::next_byte(t);
    }
};

bool put(uint8_t b) {
    if (g_tx.count == RING) return false;
    g_tx.buf[g_tx.head] = b;
    g_tx.head = (g_tx.head + 1) % RING;
    count_add(&g_tx.count, 1);
    if (!g_tx_active) {
        irq_disable();
        g_tx_active = true;
        port_out(COM1 + UART_IER, UART_IER_RDI | UART_IER_RLSI);
        port_out(COM1 + UART_IER, UART_IER_RDI | UART_IER_RLSI | UART_IER_THRI);
        irq_enable();
    }
    return true;
}

int take() {
    if (g_rx.count == 0) return -1;
    uint8_t b = g_rx.buf[g_rx.tail];
    g_rx.tail = (g_rx.tail + 1) % RING;
    count_sub(&g_rx.count, 1);
    return b;
}

struct Case {
    SimUartModel model;
    uint16_t burst;
    const char* name;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct SimFreeRunUartTest : ::testing::TestWithParam<Case> {};

TEST_P(SimFreeRunUartTest, EveryByteArrivesOnceInOrderBothWays) {
    const Case& c = GetParam();
    sim_reset();
    sim_trace_enable(false);
    sim_add_uart(COM1, c.model, IRQ4);
    g_rx = Ring{};
    g_tx = Ring{};
    g_tx_active = false;
    g_dropped = 0;
    g_line_errors = 0;
    g_isr_calls = 0;
    g_burst = c.burst;
    GatedPeer peer;
    vector_set(VEC_IRQ4, entry_address(uart_entry));
    set_divisor(1);
    if (c.model == SimUartModel::U16550A) wr(UART_FCR, 0x87);  // FIFOs on, trigger 8
    wr(UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
    wr(UART_IER, UART_IER_RDI | UART_IER_RLSI);
    port_out(PIC_IMR, port_in(PIC_IMR) & 0xEF);
    sim_uart_attach_peer(COM1, &peer);

    auto start = std::chrono::steady_clock::now();
    // Twice the line time, in simulated time: a loaded host slows the line
    // down with everything else, so only a stalled transfer runs past it.
    wf_test::SimDeadline deadline(2 * (TRANSFER / 11520 + 1) * wf_test::SIM_NS_PER_S);
    sim_free_run_start(20, 200000);
    uint32_t queued = 0, received = 0, mismatched = 0;
    while ((queued < TRANSFER || received < TRANSFER || peer.received.load() < TRANSFER) &&
           !deadline.passed()) {
        if (queued < TRANSFER && put(pattern(queued))) queued++;
        int b = take();
        if (b >= 0) {
            if (b != pattern(received)) mismatched++;
            received++;
        }
    }
    sim_free_run_stop();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("  %s: %u bytes each way, %.1f s simulated in %.2f s, %u service calls\n", c.name, TRANSFER,
           sim_now_ns() / 1e9, wall, g_isr_calls);

    EXPECT_EQ(received, TRANSFER);
    EXPECT_EQ(mismatched, 0u);
    EXPECT_EQ(peer.received.load(), TRANSFER);
    EXPECT_EQ(peer.mismatches.load(), 0u);
    EXPECT_EQ(g_dropped, 0u);
    EXPECT_EQ(g_line_errors, 0u);  // no overrun: each request was served in time
    EXPECT_EQ(sim_uart_sent_overflow(COM1), 0u);
    sim_uart_attach_peer(COM1, nullptr);
}

INSTANTIATE_TEST_SUITE_P(SimModels, SimFreeRunUartTest,
                         ::testing::Values(Case{SimUartModel::U16550A, 16, "16550A"},
                                           Case{SimUartModel::U16450, 1, "16450"}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string("U") + i.param.name;
                         });

}  // namespace
