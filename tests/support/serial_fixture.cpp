// The serial driver's test fixture.
#include "tests/support/serial_fixture.h"

#include <stdlib.h>
#include <string.h>

#include "tick/tick.h"

namespace wf_test {

// Builds the state each serial test starts from and takes it down again. SetUp resets the
// simulator first and the driver's globals after it, open_into then adds a UART and opens it
// through com_open, and TearDown closes ports before it frees their rings. The free functions let
// a test look into or fill a receive ring, read UART registers, and run interrupt code with the
// flag handled as the CPU would.
std::vector<uint16_t> row_at(uint16_t base) {
    std::vector<uint16_t> row;
    for (uint16_t offset : ROLE_OFFSET) row.push_back(static_cast<uint16_t>(base + offset));
    return row;
}

void reset_driver_globals() {
    for (int16_t p = 0; p < COM_MAX_PORTS; ++p) {
        // Rows are only written through com_set_address; the tables test
        // shows that it rebuilds a start row exactly.
        com_set_address(p, start_row(p).base, start_row(p).irq);
        com_ports[p] = nullptr;
    }
    for (int s = 0; s < COM_DEDICATED_ENTRIES; ++s) com_isr_slot[s] = nullptr;
    com_shared_slot = nullptr;
    shared_irq_type = 0;
    shared_irq_port = 0;
    shared_irq_status = 0;
    cmd_pause_char = '~';
    cmd_flush_rx_char = '<';
    cmd_flush_tx_char = '>';
}

std::vector<uint8_t> rx_contents(const ComPort* port) {
    std::vector<uint8_t> bytes;
    // Walks from the tail with wrap and leaves the port untouched: size 64, tail 62 and count 4
    // read slots 62, 63, 0 and 1.
    uint16_t at = port->rx_tail;
    for (uint16_t i = 0; i < port->rx_count; ++i) {
        bytes.push_back(port->rx_buf[at]);
        at = static_cast<uint16_t>((at + 1) % port->rx_size);
    }
    return bytes;
}

void fill_rx(ComPort* port, uint16_t n, uint8_t first) {
    for (uint16_t i = 0; i < n; ++i) {
        // Nothing here checks for a full ring, so n must fit the free space. Values wrap at 256:
        // first 250 with n 8 stores 250 to 255, then 0 and 1.
        port->rx_buf[port->rx_head] = static_cast<uint8_t>(first + i);
        port->rx_head = static_cast<uint16_t>((port->rx_head + 1) % port->rx_size);
        port->rx_count = static_cast<uint16_t>(port->rx_count + 1);
    }
}

uint8_t ier_of(const ComPort* port) { return sim_uart_regs(com_reg(port, COM_RBR)).ier; }
uint8_t mcr_of(const ComPort* port) { return sim_uart_regs(com_reg(port, COM_RBR)).mcr; }

namespace {

void restore_interrupt_flag(bool was_enabled) {
    if (was_enabled)
        irq_enable();
    else
        irq_disable();
}

}  // namespace

void run_entry(const InterruptEntry& entry) {
    // Read before irq_disable, or the state to restore would be lost.
    bool was_enabled = sim_interrupt_flag();
    irq_disable();
    entry.body();
    restore_interrupt_flag(was_enabled);
}

void run_isr(ComPort* port) {
    bool was_enabled = sim_interrupt_flag();
    irq_disable();
    com_isr(port);
    restore_interrupt_flag(was_enabled);
}

void SerialTest::SetUp() {
    sim_reset();
    reset_driver_globals();
    tick_set_idle_hook(nullptr);
    // All zero means closed with null rings, so TearDown can pass over records that were never
    // opened.
    for (ComPort& record : records_) memset(static_cast<void*>(&record), 0, sizeof record);
    used_ = 0;
}

void SerialTest::TearDown() {
    // Stopped first: a late signal must not find the rings freed.
    sim_free_run_stop();
    tick_set_idle_hook(nullptr);
    for (ComPort& record : records_) {
        // Closing comes before the frees because an open port still uses its rings.
        if (record.is_open) com_close(&record);
        free(record.rx_buf);
        free(record.tx_buf);
        record.rx_buf = nullptr;
        record.tx_buf = nullptr;
    }
    if (tick_installed) tick_stop();
    reset_driver_globals();
}

void SerialTest::open_into(ComPort& record, const PortSpec& spec) {
    // The UART has to exist before com_open looks for it. A failed ASSERT leaves only this
    // function, so open_port still returns the record.
    sim_add_uart(start_row(spec.index).base, spec.model, start_row(spec.index).irq);
    ASSERT_EQ(com_open(spec.index, spec.baud, 'N', 8, 1, spec.rx_size, spec.tx_size, &record),
              COM_OPEN_OK)
        << "index " << spec.index << ", " << model_name(spec.model);
    sim_trace_clear();
}

ComPort* SerialTest::open_port(const PortSpec& spec) {
    // Records are handed out in order and not reused within a test, so a test may open at most
    // RECORDS ports this way.
    ComPort* record = &records_[used_++];
    open_into(*record, spec);
    return record;
}

ComPort* SerialTest::open_port(SimUartModel model, uint16_t rx_size, uint16_t tx_size) {
    PortSpec spec;
    spec.model = model;
    spec.rx_size = rx_size;
    spec.tx_size = tx_size;
    return open_port(spec);
}

}  // namespace wf_test
