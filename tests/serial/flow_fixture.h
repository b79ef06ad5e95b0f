// Set-up shared by the flow-control, wait and command tests: COM1 opened
// through the serial fixture with 4096-byte rings, the tick service running,
// and an idle hook that moves simulated time on, so that every wait of the
// driver advances the machine by itself in deterministic mode.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/serial_fixture.h"
#include "tick/tick.h"

namespace flow_test {

using namespace wf_test;

constexpr uint16_t THR = COM1 + UART_TX;
constexpr uint16_t LSR = COM1 + UART_LSR;
constexpr uint16_t MCR = COM1 + UART_MCR;
constexpr uint16_t SENDER_DIVISOR = 13107;  // about 91 ticks per second
constexpr uint64_t US = 1000;
constexpr uint64_t MS = 1000 * US;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// Simulated time that every call of the idle hook moves on.
inline uint64_t idle_step_ns = 100 * US;
inline uint32_t idle_calls = 0;
// Runs once per idle call after time has moved; lets a test script arrivals.
inline void (*idle_script)() = nullptr;

// A wait that never ends fails the test instead of hanging it: after this
// many idle calls the countdown is forced out.
constexpr uint32_t IDLE_CALL_LIMIT = 2000000;

inline void advance_on_idle() {
    ++idle_calls;
    sim_run(idle_step_ns);
    if (idle_script) idle_script();
    if (idle_calls > IDLE_CALL_LIMIT) {
        ADD_FAILURE() << "a wait ran past " << IDLE_CALL_LIMIT << " idle calls";
        tick_wait_timer = 0;
    }
}

struct Options {
    SimUartModel model = SimUartModel::U16550A;
    int32_t baud = 115200;
    uint16_t rx_size = 4096;
    uint16_t tx_size = 4096;
    bool tick = true;
};

class FlowFixture : public SerialTest {
protected:
    void TearDown() override {
        idle_script = nullptr;
        SerialTest::TearDown();
    }

    // A fresh machine with COM1 open 8N1 in `port` and, unless told
    // otherwise, the tick service at the sender's rate with the
    // time-advancing idle hook. A port that an earlier call opened is
    // closed first, so a table of cases can open one per case.
    void open(const Options& o = Options{}) {
        if (port.is_open) com_close(&port);
        // The tick service of an earlier machine must not outlive it.
        if (tick_installed) tick_stop();
        sim_reset();
        PortSpec spec;
        spec.model = o.model;
        spec.baud = o.baud;
        spec.rx_size = o.rx_size;
        spec.tx_size = o.tx_size;
        ASSERT_NO_FATAL_FAILURE(open_into(port, spec));
        idle_step_ns = 100 * US;
        idle_calls = 0;
        idle_script = nullptr;
        if (!o.tick) {
            ticks_per_second = 0;  // as before any tick_start
        } else {
            tick_start(SENDER_DIVISOR);
            tick_set_idle_hook(advance_on_idle);
        }
        sim_run(1 * MS);
        sim_trace_clear();
        sim_uart_sent_clear(COM1);
    }

    uint8_t ier() const { return ier_of(&port); }
    uint8_t mcr() const { return mcr_of(&port); }
    bool thri() const { return (ier() & UART_IER_THRI) != 0; }
    bool receive_sources_on() const {
        return (ier() & (UART_IER_RDI | UART_IER_RLSI)) == (UART_IER_RDI | UART_IER_RLSI);
    }
    bool receive_sources_off() const { return (ier() & (UART_IER_RDI | UART_IER_RLSI)) == 0; }

    std::vector<uint8_t> line() const {
        std::vector<uint8_t> bytes;
        for (const SimTxByte& b : sim_uart_sent(COM1)) bytes.push_back(b.value);
        return bytes;
    }

    std::vector<uint8_t> ring() const { return rx_contents(&port); }

    void peer_sends(const std::vector<uint8_t>& bytes, uint8_t lsr_errors = 0) {
        sim_uart_peer_send(COM1, bytes.data(), bytes.size(), lsr_errors);
    }

    // Until the peer's bytes are in and the machine is quiet for a moment.
    void run_ms(uint64_t ms) { sim_run(ms * MS); }

    void queue(const std::string& text) {
        for (char c : text) ASSERT_EQ(com_putc(static_cast<uint8_t>(c), &port), 0);
    }

    // Fills the receive ring to `n` bytes of filler, as if received.
    void fill_ring_to(uint16_t n, uint8_t filler = 'f') {
        while (port.rx_count < n) ASSERT_EQ(com_inject(filler, &port), 0);
    }

    ComPort& port = records_[0];
};

inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace flow_test
