// SNAPSHOT.COM: prints the machine state that WIREFEED.COM changes while it
// runs and must put back: the timer, serial and break vectors, the PIC mask
// and the registers of the four standard UARTs. The end-to-end tests run it
// before and after the program in one DOSBox and compare the two texts.
//
// Reading must not disturb: LSR, MSR and RBR are left alone (reading them
// clears status bits and data); the divisor latch is read with DLAB set and
// LCR written back as found. IIR is read for its FIFO bits (6 and 7, set
// while the 16550A FIFOs are on); that read can only clear a pending
// THR-empty source, which nobody serves between programs.
#include <stdint.h>

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace {

constexpr uint8_t VECTORS[] = {0x08, 0x0B, 0x0C, 0x0D, 0x0F, 0x1B, 0x23};
constexpr uint16_t UART_BASES[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

struct UartState {
    uint8_t ier, lcr, mcr, dll, dlm, scr, fifo;
};

void print_vectors() {
    for (uint8_t v : VECTORS) {
        FarPtr p = vector_get(v);
        printf("vector %02x %04x:%04x\n", static_cast<unsigned>(v), static_cast<unsigned>(p.seg),
               static_cast<unsigned>(p.off));
    }
}

// Interrupts stay off while DLAB is set, so no handler of a resident
// program reads the divisor latch where it expects IER or RBR.
UartState read_uart(uint16_t base) {
    UartState s;
    irq_disable();
    s.ier = port_in(base + UART_IER);
    s.lcr = port_in(base + UART_LCR);
    s.mcr = port_in(base + UART_MCR);
    s.scr = port_in(base + UART_SCR);
    s.fifo = static_cast<uint8_t>(port_in(base + UART_IIR) & UART_IIR_FIFO_BITS);
    port_out(base + UART_LCR, static_cast<uint8_t>(s.lcr | UART_LCR_DLAB));
    s.dll = port_in(base + UART_DLL);
    s.dlm = port_in(base + UART_DLM);
    port_out(base + UART_LCR, s.lcr);
    irq_enable();
    return s;
}

void print_uart(uint16_t base) {
    UartState s = read_uart(base);
    printf("uart %03x ier %02x lcr %02x mcr %02x dll %02x dlm %02x scr %02x fifo %02x\n",
           static_cast<unsigned>(base), static_cast<unsigned>(s.ier), static_cast<unsigned>(s.lcr),
           static_cast<unsigned>(s.mcr), static_cast<unsigned>(s.dll), static_cast<unsigned>(s.dlm),
           static_cast<unsigned>(s.scr), static_cast<unsigned>(s.fifo));
}

}  // namespace

int main(int, char**) {
    print_vectors();
    printf("pic mask %02x\n", static_cast<unsigned>(port_in(PIC_IMR)));
    for (uint16_t base : UART_BASES) print_uart(base);
    return 0;
}
