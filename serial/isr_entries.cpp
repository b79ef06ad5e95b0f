// The five interrupt entries: one per dedicated slot, and one for boards
// whose ports share an IRQ and name the interrupting port in a status
// register.
#include "platform/pc_hw.h"
#include "serial/serial.h"

namespace {

constexpr uint8_t SHARED_INDEX_MASK = 0x1F;

void acknowledge_only() { port_out(PIC_CMD, PIC_EOI); }

// A slot is filled only after its entry is on the vector; another device on
// the same IRQ line can interrupt in between.
// Inline in each entry: the slot is then a constant, and the time from the
// interrupt to the first THR write, which a slow processor spends out of
// the last byte's time on the line, loses the index arithmetic.
[[gnu::always_inline]] inline void serve_slot(int16_t slot) {
    ComPort* port = com_isr_slot[slot];
    if (port != nullptr)
        com_isr(port);
    else
        acknowledge_only();
}

// Odd board types (-1 included) keep the status at the given port, even
// ones one above it.
uint16_t shared_status_port() {
    return static_cast<uint16_t>(shared_irq_port + ((shared_irq_type & 1) ? 0 : 1));
}

void serve_shared() {
    uint8_t status = port_in(shared_status_port());
    shared_irq_status = status;
    ComPort* port = com_ports[status & SHARED_INDEX_MASK];
    // No record, or one that is not open: its rings may be gone. The line
    // still needs its end of interrupt to deliver the next request.
    if (port != nullptr && port->is_open != 0)
        com_isr(port);
    else
        acknowledge_only();
}

void serve_port0() { serve_slot(0); }
void serve_port1() { serve_slot(1); }
void serve_port2() { serve_slot(2); }
void serve_port3() { serve_slot(3); }

}  // namespace

PLATFORM_INTERRUPT_ENTRY(com_isr_port0, serve_port0);
PLATFORM_INTERRUPT_ENTRY(com_isr_port1, serve_port1);
PLATFORM_INTERRUPT_ENTRY(com_isr_port2, serve_port2);
PLATFORM_INTERRUPT_ENTRY(com_isr_port3, serve_port3);
PLATFORM_INTERRUPT_ENTRY(com_isr_shared, serve_shared);
