// The serial driver's test fixture: a fresh simulated PC and driver state
// per test, ports opened through com_open with the trace cleared after, and
// everything closed and put back at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "platform/sim/sim.h"
#include "serial/serial.h"
#include "tests/support/ports.h"
#include "tests/support/trace.h"
#include "tests/support/uart_models.h"

namespace wf_test {

// The base address and IRQ of each of the eight rows that the 32 port
// indices repeat, and each register role's offset from the base, as the
// program starts with them.
struct StartRow {
    uint16_t base;
    int16_t irq;
};
constexpr StartRow START_ROWS[8] = {
    {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}, {0x3D8, 4}, {0x2D8, 3}, {0x3C8, 4}, {0x2C8, 3},
};
constexpr uint16_t ROLE_OFFSET[COM_REG_COUNT] = {0, 0, 1, 2, 3, 4, 5, 6, 0, 1, 7};

inline const StartRow& start_row(int16_t index) { return START_ROWS[index % 8]; }
// The register addresses of a port at `base`, by role.
std::vector<uint16_t> row_at(uint16_t base);

// Tables, registry, slots, shared settings and command selectors back to
// what the program starts with; the three service statistics are left alone
// (tests compare deltas).
void reset_driver_globals();

struct PortSpec {
    int16_t index = 0;
    SimUartModel model = SimUartModel::U16550A;
    int32_t baud = 115200;
    uint16_t rx_size = 64;
    uint16_t tx_size = 64;
};

// Bytes in the receive ring, oldest first, without taking them.
std::vector<uint8_t> rx_contents(const ComPort* port);
// Puts `n` bytes value first+i into the receive ring by hand, from its head
// on, as the service routine would have.
void fill_rx(ComPort* port, uint16_t n, uint8_t first = 0);

uint8_t ier_of(const ComPort* port);
uint8_t mcr_of(const ComPort* port);

// Runs an interrupt entry as the CPU would: interrupts off at entry, the
// flag as before after its return (IRET).
void run_entry(const InterruptEntry& entry);
// com_isr with interrupts off at entry, as an entry calls it.
void run_isr(ComPort* port);

class SerialTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a UART of spec.model at the index's start address and IRQ and
    // opens it 8N1 through com_open into `record`; the trace is cleared.
    void open_into(ComPort& record, const PortSpec& spec);
    // The same into the next of the fixture's records.
    ComPort* open_port(const PortSpec& spec = PortSpec{});
    ComPort* open_port(SimUartModel model, uint16_t rx_size = 64, uint16_t tx_size = 64);

    static constexpr int RECORDS = 4;
    ComPort records_[RECORDS];
    int used_ = 0;
};

}  // namespace wf_test
