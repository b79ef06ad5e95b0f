// The master 8259: edge-triggered requests latched in IRR, the mask in IMR,
// fixed priorities (IRQ 0 highest), in-service bits that hold off equal and
// lower priorities until an EOI.
#include "platform/sim/machine.h"

namespace simpc {
namespace {

constexpr uint8_t BIOS_IMR = 0xB8;  // timer, keyboard and cascade unmasked
constexpr uint8_t ICW1_BIT = 0x10;
constexpr uint8_t OCW3_BIT = 0x08;
constexpr uint8_t OCW2_EOI = 0x20;
constexpr uint8_t OCW2_SPECIFIC = 0x40;
constexpr uint8_t OCW3_READ_REG = 0x02;
constexpr uint8_t OCW3_READ_ISR = 0x01;

int lowest_bit(uint8_t bits) {
    for (int i = 0; i < IRQ_LINES; ++i)
        if (bits & (1u << i)) return i;
    return -1;
}

// Every in-service bit of equal or higher priority than `irq`.
uint8_t blocking_bits(int irq) { return static_cast<uint8_t>((2u << irq) - 1); }

void end_of_interrupt(uint8_t ocw2) {
    machine_state.pic.eoi_count++;
    int level = (ocw2 & OCW2_SPECIFIC) ? (ocw2 & 7) : lowest_bit(machine_state.pic.isr);
    if (level >= 0) machine_state.pic.isr &= static_cast<uint8_t>(~(1u << level));
}

std::atomic<bool> g_request_pending{false};

}  // namespace

void pic_reset(Pic& p) {
    p.irr = 0;
    p.imr = BIOS_IMR;
    p.isr = 0;
    p.lines = 0;
    p.read_isr = false;
    p.eoi_count = 0;
    pic_refresh_pending();
}

int pic_next_request() {
    int irq = lowest_bit(machine_state.pic.irr & static_cast<uint8_t>(~machine_state.pic.imr));
    if (irq < 0 || (machine_state.pic.isr & blocking_bits(irq))) return -1;
    return irq;
}

void pic_refresh_pending() { g_request_pending.store(pic_next_request() >= 0); }

bool pic_request_pending() { return g_request_pending.load(std::memory_order_relaxed); }

void pic_set_line(int irq, bool level) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (level && !(machine_state.pic.lines & bit)) machine_state.pic.irr |= bit;  // rising edge
    if (level)
        machine_state.pic.lines |= bit;
    else
        machine_state.pic.lines &= static_cast<uint8_t>(~bit);
    pic_refresh_pending();
}

void pic_pulse(int irq) {
    pic_set_line(irq, true);
    pic_set_line(irq, false);
}

int pic_acknowledge() {
    int irq = pic_next_request();
    if (irq >= 0) {
        uint8_t bit = static_cast<uint8_t>(1u << irq);
        machine_state.pic.irr &= static_cast<uint8_t>(~bit);
        machine_state.pic.isr |= bit;
    }
    pic_refresh_pending();
    return irq;
}

uint8_t pic_read(uint16_t port) {
    if (port == PIC_IMR) return machine_state.pic.imr;
    return machine_state.pic.read_isr ? machine_state.pic.isr : machine_state.pic.irr;
}

void pic_write(uint16_t port, uint8_t value) {
    if (port == PIC_IMR) {
        machine_state.pic.imr = value;
    } else if (value & ICW1_BIT) {
        // Initialisation is the BIOS's business; the system never re-programs
        // the PIC, so the command is taken as a no-op.
    } else if (value & OCW3_BIT) {
        if (value & OCW3_READ_REG) machine_state.pic.read_isr = (value & OCW3_READ_ISR) != 0;
    } else if (value & OCW2_EOI) {
        end_of_interrupt(value);
    }
    pic_refresh_pending();
}

}  // namespace simpc
