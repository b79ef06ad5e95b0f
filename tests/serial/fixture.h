// Shared set-up for the driver-core tests: a fresh simulated PC and driver
// state per test, records set up by hand as an open would leave them (the
// open itself is tested elsewhere), and I/O trace matching.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/pc_hw.h"
#include "platform/sim/sim.h"
#include "serial/serial.h"

namespace core_test {

constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t COM2 = 0x2F8;
constexpr int ANY = -1;

// Register addresses of a UART at `base`.
struct Uart {
    uint16_t base;
    uint16_t rbr() const { return base + UART_RX; }
    uint16_t thr() const { return base + UART_TX; }
    uint16_t ier() const { return base + UART_IER; }
    uint16_t iir() const { return base + UART_IIR; }
    uint16_t fcr() const { return base + UART_FCR; }
    uint16_t lcr() const { return base + UART_LCR; }
    uint16_t mcr() const { return base + UART_MCR; }
    uint16_t lsr() const { return base + UART_LSR; }
    uint16_t msr() const { return base + UART_MSR; }
};

struct PortSpec {
    int16_t index = 0;
    SimUartModel model = SimUartModel::U16550A;
    uint16_t rx_size = 64;
    uint16_t tx_size = 64;
};

int16_t uart_type_of(SimUartModel model);
const char* model_name(SimUartModel model);

// ---- I/O trace ------------------------------------------------------------

struct Access {
    uint16_t port;
    bool write;
    int value;  // ANY: a read whose value the test does not fix
};
inline Access rd(uint16_t port, int value = ANY) { return {port, false, value}; }
inline Access wr(uint16_t port, int value) { return {port, true, value}; }

std::string describe_trace(const std::vector<SimIo>& trace);
// The trace since the last sim_trace_clear() is exactly `expected`.
testing::AssertionResult trace_is(const std::vector<Access>& expected);
// Accesses to one port, in order.
std::vector<SimIo> accesses_to(uint16_t port);
std::vector<uint8_t> writes_to(uint16_t port);
size_t reads_of(uint16_t port);

// ---- Driver state ------------------------------------------------------------

// Tables, registry, slots and shared settings back to what the program
// starts with; the three statistics are left alone (tests compare deltas).
void reset_driver_globals();

// A record as a successful open of a UART at spec.index leaves it: rings
// allocated, water marks, match_char -1, is_open 1; the simulated UART is
// added and programmed 115200 8N1 with DTR, RTS and OUT2 (FIFOs on with
// trigger 8 on a 16550A), its dedicated entry (index 0 to 3) put on the
// vector with the IRQ unmasked, and IER 0Dh. The trace is cleared.
void hand_open(ComPort* port, const PortSpec& spec);
// Frees the rings; leaves the rest of the record as it is.
void release(ComPort* port);

// Fills the receive ring by hand with `n` bytes value(i) starting at the
// current head, as the service routine would have.
void fill_rx(ComPort* port, uint16_t n, uint8_t first = 0);

// Runs an interrupt entry as the CPU would: interrupts off at entry, the
// flag as before after its return (IRET).
void run_entry(const InterruptEntry& entry);
// com_isr with interrupts off at entry, as an entry calls it.
void run_isr(ComPort* port);

uint8_t ier_of(const ComPort* port);
uint8_t mcr_of(const ComPort* port);

// Bytes in the receive ring, oldest first, without taking them.
std::vector<uint8_t> rx_contents(const ComPort* port);

class CoreTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ComPort* open_port(const PortSpec& spec = PortSpec{});
    ComPort* open_port(SimUartModel model, uint16_t rx_size = 64, uint16_t tx_size = 64) {
        PortSpec spec;
        spec.model = model;
        spec.rx_size = rx_size;
        spec.tx_size = tx_size;
        return open_port(spec);
    }

    ComPort ports_[4];
    int used_ = 0;
};

}  // namespace core_test
