// OPENTEST.COM: opens COM1 to COM4 in turn on a real (emulated) PC, sends a
// pattern through each, closes it, and prints the port's UART registers, its
// interrupt vector and the PIC mask before the open, while open and after the
// close, so that a host script can hold them against each other and the
// receivers' bytes against the pattern.
#include <stdint.h>

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "serial/serial.h"
#include "tests/e2e/dos_bios.h"

namespace {

constexpr int16_t PORT_COUNT = 4;
constexpr uint16_t PATTERN_LENGTH = 300;
constexpr uint16_t RING_SIZE = 1024;
constexpr int32_t BAUD[PORT_COUNT] = {115200, 57600, 38400, 19200};
constexpr uint16_t UNUSUAL_DIVISOR = 0x0130;       // 378 baud
constexpr uint8_t UNUSUAL_LCR = 0x1A;              // 7E1
constexpr uint32_t DRAIN_TIMEOUT_BIOS_TICKS = 91;  // about 5 s
constexpr uint32_t FLUSH_BIOS_TICKS = 4;           // DOSBox sends to TCP every 12 ms

ComPort port;

struct UartState {
    uint8_t ier, lcr, mcr, dll, dlm, scr;
    FarPtr vector;
    uint8_t imr;
};

void wait_bios_ticks(uint32_t n) {
    uint32_t start = bios_ticks();
    while (bios_ticks() - start < n) {
    }
}

// Read without the driver, the way the save does: the divisor latch only
// with DLAB on, LCR put back as read.
UartState read_state(int16_t index) {
    const uint16_t* regs = com_port_regs[index];
    UartState s;
    s.ier = port_in(regs[COM_IER]);
    s.lcr = port_in(regs[COM_LCR]);
    s.mcr = port_in(regs[COM_MCR]);
    // With DLAB on, a service routine's RBR read would take DLL instead.
    irq_disable();
    port_out(regs[COM_LCR], static_cast<uint8_t>(s.lcr | UART_LCR_DLAB));
    s.dll = port_in(regs[COM_DLL]);
    s.dlm = port_in(regs[COM_DLM]);
    port_out(regs[COM_LCR], s.lcr);
    irq_enable();
    s.scr = port_in(regs[COM_SCR]);
    s.vector = vector_get(static_cast<uint8_t>(com_irq_vector[index]));
    s.imr = port_in(PIC_IMR);
    return s;
}

void print_state(int16_t index, const char* when, const UartState& s) {
    printf("COM%d %s ier %x lcr %x mcr %x dll %x dlm %x scr %x vector %x:%x imr %x\n", index + 1, when,
           s.ier, s.lcr, s.mcr, s.dll, s.dlm, s.scr, s.vector.seg, s.vector.off, s.imr);
}

bool same_state(const UartState& a, const UartState& b) {
    return a.ier == b.ier && a.lcr == b.lcr && a.mcr == b.mcr && a.dll == b.dll && a.dlm == b.dlm &&
           a.scr == b.scr && far_equal(a.vector, b.vector) && a.imr == b.imr;
}

uint8_t pattern_byte(int16_t index, uint16_t i) { return static_cast<uint8_t>(i * 7 + index * 64 + 3); }

uint16_t queue_pattern(int16_t index) {
    uint16_t queued = 0;
    for (uint16_t i = 0; i < PATTERN_LENGTH; ++i)
        if (com_putc(pattern_byte(index, i), &port) >= 0) ++queued;
    return queued;
}

// Until the ring is empty and the UART's shift register too, so that close
// does not change the line format under the last byte.
bool drain() {
    uint32_t start = bios_ticks();
    while (bios_ticks() - start < DRAIN_TIMEOUT_BIOS_TICKS) {
        bool ring_empty = port.tx_count == 0;
        bool shifted_out = (port_in(com_reg(&port, COM_LSR)) & UART_LSR_TEMT) != 0;
        if (ring_empty && shifted_out) return true;
    }
    return false;
}

// Not the BIOS's 9600 8N1: a state that a close could only reproduce by
// having saved it.
void leave_uart_unusual(int16_t index) {
    const uint16_t* regs = com_port_regs[index];
    port_out(regs[COM_LCR], UART_LCR_DLAB);
    port_out(regs[COM_DLL], UNUSUAL_DIVISOR & 0xFF);
    port_out(regs[COM_DLM], UNUSUAL_DIVISOR >> 8);
    port_out(regs[COM_LCR], UNUSUAL_LCR);
    port_out(regs[COM_MCR], UART_MCR_DTR);
    port_out(regs[COM_SCR], static_cast<uint8_t>(0xA0 + index));
}

bool exercise(int16_t index) {
    leave_uart_unusual(index);
    UartState before = read_state(index);
    print_state(index, "before", before);
    int16_t result = com_open(index, BAUD[index], 'N', 8, 1, RING_SIZE, RING_SIZE, &port);
    printf("COM%d open %d type %d\n", index + 1, result, port.uart_type);
    if (result != 0) return false;
    print_state(index, "open", read_state(index));
    uint16_t queued = queue_pattern(index);
    bool drained = drain();
    printf("COM%d queued %d sent %ld %s\n", index + 1, queued, static_cast<long>(port.tx_total),
           drained ? "drained" : "stuck");
    com_close(&port);
    UartState after = read_state(index);
    print_state(index, "after", after);
    bool restored = same_state(before, after);
    printf("COM%d %s\n", index + 1, restored ? "restored" : "differs");
    return drained && restored;
}

}  // namespace

int main() {
    bool all_good = true;
    for (int16_t index = 0; index < PORT_COUNT; ++index)
        if (!exercise(index)) all_good = false;
    wait_bios_ticks(FLUSH_BIOS_TICKS);
    printf("%s\n", all_good ? "all ports restored" : "some port failed");
    return all_good ? 0 : 1;
}
