// A small interrupt-driven serial loop run in free-running mode: the
// foreground fills a transmit ring and drains a receive ring while the
// service, entered from the signal, moves bytes through the UART. Every byte
// must arrive once and in order both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <stdio.h>

#include "tests/sim/helpers.h"

using namespace simtest;

namespace {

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
struct PatternPeer : SimPeer {
    uint32_t next_out = 0, next_in = 0, bad = 0;
    int next_byte(uint64_t) override {
        if (next_out == TRANSFER || g_rx.count > RING - 2 * UART_FIFO_BYTES) return -1;
        return pattern(next_out++);
    }
    void on_byte(uint8_t value, uint64_t) override {
        if (value != pattern(next_in)) bad++;
        next_in++;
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
    PatternPeer peer;
    vector_set(VEC_IRQ4, entry_address(uart_entry));
    set_divisor(1);
    if (c.model == SimUartModel::U16550A) wr(UART_FCR, 0x87);  // FIFOs on, trigger 8
    wr(UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
    wr(UART_IER, UART_IER_RDI | UART_IER_RLSI);
    port_out(PIC_IMR, port_in(PIC_IMR) & 0xEF);
    sim_uart_attach_peer(COM1, &peer);

    auto start = std::chrono::steady_clock::now();
    sim_free_run_start(20, 200000);
    uint32_t queued = 0, received = 0, mismatched = 0;
    while ((queued < TRANSFER || received < TRANSFER || peer.next_in < TRANSFER) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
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
    EXPECT_EQ(peer.next_in, TRANSFER);
    EXPECT_EQ(peer.bad, 0u);
    EXPECT_EQ(g_dropped, 0u);
    EXPECT_EQ(g_line_errors, 0u);  // no overrun: each request was served in time
    EXPECT_EQ(sim_uart_sent_overflow(COM1), 0u);
    sim_uart_attach_peer(COM1, nullptr);
}

INSTANTIATE_TEST_SUITE_P(SimModels, SimFreeRunUartTest,
                         ::testing::Values(Case{SimUartModel::U16550A, 16, "16550A"},
                                           Case{SimUartModel::U16450, 1, "16450"}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string("U") + i.param.name; });

}  // namespace
