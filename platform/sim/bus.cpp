// The I/O bus: decodes a port to its device, records every access in the
// trace, plays scripted reads, and wires the UART interrupt outputs through
// their OUT2 gates to the PIC.
#include "platform/sim/machine.h"

namespace simpc {
namespace {

// A slot is in use only while next is below values.size(). Once its values are used up it counts
// as free, whatever port it still names.
struct Script {
    uint16_t port;
    std::vector<uint8_t> values;
    size_t next;  // consumed from here; the vector is never shrunk in flight
};

Script g_scripts[MAX_SCRIPTS];

bool is_pic_port(uint16_t port) { return port == PIC_CMD || port == PIC_IMR; }
bool is_pit_port(uint16_t port) {
    return port == PIT_CH0 || port == PIT_CH0 + 1 || port == PIT_CH2 || port == PIT_CTRL ||
           port == SPEAKER_PORT;
}

// At most one slot per port has values left, because bus_script_reads appends to the slot found
// here before it takes a free one.
Script* active_script(uint16_t port) {
    for (Script& s : g_scripts)
        if (s.next < s.values.size() && s.port == port) return &s;
    return nullptr;
}

bool take_scripted(uint16_t port, uint8_t* value) {
    Script* s = active_script(port);
    if (!s) return false;
    *value = s->values[s->next++];
    // Emptying the slot after its last value frees it for another port. clear() keeps the
    // capacity, so no memory is released here, where a signal handler may be running.
    if (s->next == s->values.size()) {
        s->values.clear();
        s->next = 0;
    }
    return true;
}

void record(uint16_t port, uint8_t value, bool write) {
    if (!machine_state.trace_on) return;
    // While signals run the trace stays within what was reserved for it.
    if (machine_state.cpu.free_running.load(std::memory_order_relaxed) &&
        machine_state.trace.size() >= machine_state.trace.capacity()) {
        // A push_back at full capacity would allocate, which a signal handler must not do, so the
        // access is only counted.
        machine_state.trace_dropped++;
        return;
    }
    machine_state.trace.push_back(
        SimIo{port, value, write, machine_state.cpu.iflag.load(std::memory_order_relaxed)});
}

uint8_t device_read(uint16_t port) {
    if (is_pic_port(port)) return pic_read(port);
    if (is_pit_port(port)) return pit_read(port);
    if (Uart* u = uart_at(port)) return uart_read(*u, static_cast<uint8_t>(port - u->base));
    return 0xFF;  // nothing decodes the address: the bus floats high
}

void device_write(uint16_t port, uint8_t value) {
    if (is_pic_port(port))
        pic_write(port, value);
    else if (is_pit_port(port))
        pit_write(port, value);
    else if (Uart* u = uart_at(port))
        uart_write(*u, static_cast<uint8_t>(port - u->base), value);
}

}  // namespace

Uart* uart_at(uint16_t port) {
    for (Uart& u : machine_state.uarts)
        if (u.present && port >= u.base && port < u.base + 8) return &u;
    return nullptr;
}

Uart* uart_by_base(uint16_t base) {
    for (Uart& u : machine_state.uarts)
        if (u.present && u.base == base) return &u;
    return nullptr;
}

// The line is the OR of the UARTs that share it. With two UARTs on IRQ 4, one dropping its request
// leaves the level high while the other still has intr and OUT2 set.
void update_irq_line(int irq) {
    if (irq < 0 || irq >= IRQ_LINES) return;
    bool level = false;
    for (const Uart& u : machine_state.uarts)
        if (u.present && u.irq == irq && u.intr && (u.mcr & UART_MCR_OUT2)) level = true;
    pic_set_line(irq, level);
}

void bus_reset() {
    for (Script& s : g_scripts) {
        s.values.clear();
        s.next = 0;
    }
}

// Values for a port that still has unread ones queue up behind them; otherwise the first used-up
// slot is taken. When every slot still holds unread values, the call changes nothing.
void bus_script_reads(uint16_t port, const std::vector<uint8_t>& values) {
    Script* s = active_script(port);
    if (!s) {
        for (Script& free_slot : g_scripts)
            if (free_slot.next >= free_slot.values.size()) {
                s = &free_slot;
                break;
            }
    }
    if (!s) return;
    if (s->next >= s->values.size()) {
        s->values.clear();
        s->next = 0;
    }
    s->port = port;
    s->values.insert(s->values.end(), values.begin(), values.end());
}

// A scripted value replaces the device access altogether, so the read has none of its side effects
// on the device. The trace records it like any other read.
uint8_t bus_read(uint16_t port) {
    uint8_t value;
    if (!take_scripted(port, &value)) value = device_read(port);
    record(port, value, false);
    return value;
}

void bus_write(uint16_t port, uint8_t value) {
    record(port, value, true);
    device_write(port, value);
}

}  // namespace simpc

// ---- platform operations: port I/O -------------------------------------------------

uint8_t port_in(uint16_t port) {
    // The access runs with the sim busy, so a signal landing inside it only marks work. Delivery
    // waits for leave_port, when the device state is consistent again.
    simpc::enter();
    uint8_t value = simpc::bus_read(port);
    simpc::leave_port();
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    simpc::enter();
    simpc::bus_write(port, value);
    simpc::leave_port();
}
