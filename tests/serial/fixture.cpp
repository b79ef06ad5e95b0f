// Shared set-up for the driver-core tests.
#include "tests/serial/fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace core_test {

namespace {

// The program-start tables, written out independently of the driver's own
// initialisers so that a test can put them back and compare against them.
constexpr uint16_t START_BASE[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x3D8, 0x2D8, 0x3C8, 0x2C8};
// Several 8250 registers share an address, so offsets repeat: with base 3F8h, entries 0, 1 and 8
// all give 3F8h and the last gives 3FFh.
constexpr uint16_t REG_OFFSET[COM_REG_COUNT] = {0, 0, 1, 2, 3, 4, 5, 6, 0, 1, 7};

// Indexed by port_index, so only indices below COM_DEDICATED_ENTRIES may be looked up here;
// hand_open checks that before it calls install_dedicated_entry.
const InterruptEntry* const DEDICATED[COM_DEDICATED_ENTRIES] = {&com_isr_port0, &com_isr_port1,
                                                                &com_isr_port2, &com_isr_port3};

// ANY leaves the value out, so an expected read prints as "R 3F8h" and one with a fixed value as
// "R 3F8h=41h".
std::string describe(uint16_t port, bool write, int value) {
    char text[32];
    if (value == ANY)
        snprintf(text, sizeof text, "%s %03Xh", write ? "W" : "R", port);
    else
        snprintf(text, sizeof text, "%s %03Xh=%02Xh", write ? "W" : "R", port, value);
    return text;
}

// The divisor bytes can be reached at offsets 0 and 1 only while DLAB is set, so the first LCR
// write must precede them. Divisor 1 selects 115200, and the second LCR write both clears DLAB and
// sets 8N1. On a PC, OUT2 lets the UART's interrupt through to the controller.
void program_line_115200_8n1(const Uart& u) {
    port_out(u.lcr(), UART_LCR_DLAB);
    port_out(u.base + UART_DLL, 1);
    port_out(u.base + UART_DLM, 0);
    port_out(u.lcr(), UART_LCR_WLEN8);
    port_out(u.mcr(), UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
}

// The old vector is saved before it is replaced. The AND with the mask unmasks one IRQ and keeps
// the others as they are: EFh clears bit 4, which is IRQ 4. The slot is filled last, which is soon
// enough because hand_open writes IER only after this returns.
void install_dedicated_entry(ComPort* port) {
    uint8_t vector = static_cast<uint8_t>(port->irq_vector);
    port->saved_vector = vector_get(vector);
    vector_set(vector, entry_address(*DEDICATED[port->port_index]));
    port_out(PIC_IMR, static_cast<uint8_t>(port_in(PIC_IMR) & port->pic_enable_mask));
    com_isr_slot[port->port_index] = port;
}

}  // namespace

int16_t uart_type_of(SimUartModel model) {
    switch (model) {
    case SimUartModel::U8250: return UART_8250;
    case SimUartModel::U16450: return UART_16450;
    case SimUartModel::U16550A: return UART_16550A;
    default: return UART_NONE;
    }
}

const char* model_name(SimUartModel model) {
    switch (model) {
    case SimUartModel::U8250: return "8250";
    case SimUartModel::U16450: return "16450";
    case SimUartModel::U16550A: return "16550A";
    default: return "none";
    }
}

std::string describe_trace(const std::vector<SimIo>& trace) {
    std::string text;
    for (const SimIo& io : trace) text += describe(io.port, io.write, io.value) + "  ";
    return text;
}

// The common prefix is compared before the lengths, so a failure names the first access that
// differs instead of just a count. If two accesses match and a third was expected, the loop passes
// and the length check fails.
testing::AssertionResult trace_is(const std::vector<Access>& expected) {
    const std::vector<SimIo>& got = sim_trace();
    size_t n = got.size() < expected.size() ? got.size() : expected.size();
    for (size_t i = 0; i < n; ++i) {
        const Access& e = expected[i];
        const SimIo& g = got[i];
        bool same = g.port == e.port && g.write == e.write && (e.value == ANY || g.value == e.value);
        if (!same)
            return testing::AssertionFailure()
                   << "access " << i << ": expected " << describe(e.port, e.write, e.value)
                   << ", got " << describe(g.port, g.write, g.value)
                   << "\ntrace: " << describe_trace(got);
    }
    if (got.size() != expected.size())
        return testing::AssertionFailure() << "expected " << expected.size() << " accesses, got "
                                           << got.size() << "\ntrace: " << describe_trace(got);
    return testing::AssertionSuccess();
}

std::vector<SimIo> accesses_to(uint16_t port) {
    std::vector<SimIo> out;
    for (const SimIo& io : sim_trace())
        if (io.port == port) out.push_back(io);
    return out;
}

std::vector<uint8_t> writes_to(uint16_t port) {
    std::vector<uint8_t> values;
    for (const SimIo& io : sim_trace())
        if (io.write && io.port == port) values.push_back(io.value);
    return values;
}

size_t reads_of(uint16_t port) {
    size_t n = 0;
    for (const SimIo& io : sim_trace())
        if (!io.write && io.port == port) ++n;
    return n;
}

void reset_driver_globals() {
    for (int p = 0; p < COM_MAX_PORTS; ++p) {
        // Bases repeat after eight ports. Port 1, for example, gets 2F8h to 2FFh.
        for (int i = 0; i < COM_REG_COUNT; ++i)
            com_port_regs[p][i] = static_cast<uint16_t>(START_BASE[p % 8] + REG_OFFSET[i]);
        // Even ports use vector 0Ch, IRQ 4, whose mask EFh has bit 4 clear; odd ones use 0Bh, IRQ
        // 3, with bit 3 clear in F7h. Vector and mask must stay in step.
        com_irq_vector[p] = (p % 2) ? 0x0B : 0x0C;
        com_pic_mask[p] = (p % 2) ? 0xF7 : 0xEF;
        com_ports[p] = nullptr;
    }
    for (int s = 0; s < COM_DEDICATED_ENTRIES; ++s) com_isr_slot[s] = nullptr;
    com_shared_slot = nullptr;
    shared_irq_type = 0;
    shared_irq_port = 0;
    shared_irq_status = 0;
}

// The index must be below COM_MAX_PORTS and the ring sizes nonzero, since fill_rx takes a
// remainder by rx_size. Release a record before using it again: the memset drops its ring
// pointers.
void hand_open(ComPort* port, const PortSpec& spec) {
    memset(static_cast<void*>(port), 0, sizeof *port);
    port->port_index = spec.index;
    port->regs = com_port_regs[spec.index];
    port->irq_vector = com_irq_vector[spec.index];
    port->pic_enable_mask = com_pic_mask[spec.index];
    // com_reg can only be asked once regs is set above. The simulated UART must then exist before
    // the first port_out, and vector 0Ch minus 8 gives it IRQ 4.
    Uart u{com_reg(port, COM_RBR)};
    sim_add_uart(u.base, spec.model, port->irq_vector - 8);

    port->uart_type = uart_type_of(spec.model);
    if (port->uart_type == UART_16550A) {
        port_out(u.fcr(), UART_FCR_ENABLE_FIFO | UART_FCR_TRIGGER_8);
        port->fifo_enabled = 1;
        port->fifo_trigger = 8;
    }
    port->rx_buf = static_cast<uint8_t*>(calloc(spec.rx_size, 1));
    port->rx_size = spec.rx_size;
    port->tx_buf = static_cast<uint8_t*>(calloc(spec.tx_size, 1));
    port->tx_size = spec.tx_size;
    port->is_open = 1;
    port->match_char = -1;
    // Integer division sets the marks: 64 bytes give 58 and 6, and 4096 give 3687 and 409.
    port->rx_high_water = static_cast<uint16_t>(spec.rx_size - spec.rx_size / 10);
    port->rx_low_water = static_cast<uint16_t>(spec.rx_size / 10);
    port->baud = 115200;
    port->parity = 'N';
    port->data_bits = 8;
    port->stop_bits = 1;
    com_ports[spec.index] = port;

    program_line_115200_8n1(u);
    if (spec.index < COM_DEDICATED_ENTRIES) install_dedicated_entry(port);
    port->rx_enabled = 1;
    // Interrupt sources are switched on last, when rings, registry and slot are all ready for the
    // service routine.
    port_out(u.ier(), UART_IER_RDI | UART_IER_RLSI | UART_IER_MSI);
    sim_trace_clear();
}

// free accepts null, so records that were never opened or are already released can be passed too.
void release(ComPort* port) {
    free(port->rx_buf);
    free(port->tx_buf);
    port->rx_buf = nullptr;
    port->tx_buf = nullptr;
}

// Nothing checks for room, so the caller keeps rx_count + n within rx_size. Values wrap at 256:
// first 250 and n 10 give 250 to 255, then 0 to 3.
void fill_rx(ComPort* port, uint16_t n, uint8_t first) {
    for (uint16_t i = 0; i < n; ++i) {
        port->rx_buf[port->rx_head] = static_cast<uint8_t>(first + i);
        port->rx_head = static_cast<uint16_t>((port->rx_head + 1) % port->rx_size);
        port->rx_count = static_cast<uint16_t>(port->rx_count + 1);
    }
}

// The flag is put back explicitly because the body may return with interrupts in either state.
void run_entry(const InterruptEntry& entry) {
    bool was_enabled = sim_interrupt_flag();
    irq_disable();
    entry.body();
    if (was_enabled)
        irq_enable();
    else
        irq_disable();
}

void run_isr(ComPort* port) {
    bool was_enabled = sim_interrupt_flag();
    irq_disable();
    com_isr(port);
    if (was_enabled)
        irq_enable();
    else
        irq_disable();
}

uint8_t ier_of(const ComPort* port) { return sim_uart_regs(com_reg(port, COM_RBR)).ier; }
uint8_t mcr_of(const ComPort* port) { return sim_uart_regs(com_reg(port, COM_RBR)).mcr; }

// Counting rx_count bytes from the tail, and not stopping at the head, tells a full ring from an
// empty one. With size 64, tail 62 and count 4 it reads positions 62, 63, 0 and 1.
std::vector<uint8_t> rx_contents(const ComPort* port) {
    std::vector<uint8_t> bytes;
    uint16_t at = port->rx_tail;
    for (uint16_t i = 0; i < port->rx_count; ++i) {
        bytes.push_back(port->rx_buf[at]);
        at = static_cast<uint16_t>((at + 1) % port->rx_size);
    }
    return bytes;
}

// Zeroing the records gives them null ring pointers, which lets TearDown release all four whether
// or not a test opened them.
void CoreTest::SetUp() {
    sim_reset();
    reset_driver_globals();
    for (ComPort& p : ports_) memset(static_cast<void*>(&p), 0, sizeof p);
    used_ = 0;
}

void CoreTest::TearDown() {
    for (ComPort& p : ports_) release(&p);
    reset_driver_globals();
}

// Records are handed out in order and not returned, so a test may open at most four. The record's
// place is independent of spec.index; a second port needs its own index.
ComPort* CoreTest::open_port(const PortSpec& spec) {
    ComPort* port = &ports_[used_++];
    hand_open(port, spec);
    return port;
}

}  // namespace core_test
