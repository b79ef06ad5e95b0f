// DOSSMOKE.COM: 64 KiB through the interrupt-driven driver on COM1, with
// the port set up by hand (no com_open): 115200 8N1, FIFOs on, com_isr_port0
// on vector 0Ch and IRQ 4 unmasked. Byte i of the stream is smoke_byte(i);
// the host compares what its receiver got. Everything the program changed
// (UART registers, vector, PIC mask) is put back before it exits.
//
// Prints "queued N bytes, sent N bytes, N interrupts, N idle passes", then what it found
// after restoring, and exits 0, or says what went wrong and exits 1.
#include <stdint.h>

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "serial/serial.h"
#include "tests/e2e/dos_bios.h"

namespace {

constexpr int16_t PORT_INDEX = 0;
constexpr uint8_t COM1_VECTOR = 0x0C;
constexpr uint8_t COM1_PIC_BIT = 0x10;  // IRQ 4
constexpr uint16_t RING_SIZE = 4096;
constexpr uint32_t TOTAL_BYTES = 65536;
constexpr uint32_t PUTC_BYTES = 4096;  // the first part byte by byte, the rest in blocks
constexpr uint16_t BLOCK_BYTES = 256;
constexpr uint16_t DIVISOR_115200 = 1;
constexpr uint8_t LINE_8N1 = UART_LCR_WLEN8;
constexpr uint8_t FIFO_ON = UART_FCR_ENABLE_FIFO | UART_FCR_TRIGGER_8;
constexpr uint8_t MCR_ON = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2;
constexpr uint8_t IER_ON = UART_IER_RDI | UART_IER_RLSI | UART_IER_MSI;
// BIOS ticks (about 55 ms) without progress before the program gives up,
// and the ones left after the last byte for the emulator to pass it on.
constexpr uint32_t STALL_TICKS = 36;
constexpr uint32_t SETTLE_TICKS = 3;

static_assert(TOTAL_BYTES % BLOCK_BYTES == 0 && PUTC_BYTES % BLOCK_BYTES == 0, "whole blocks");

// The stream: a byte that depends on its position within a 256-byte block
// and on the block, so that lost, doubled or reordered bytes and blocks show.
uint8_t smoke_byte(uint32_t i) { return static_cast<uint8_t>((i & 0xFF) + (i >> 8) * 31u); }

uint8_t rx_ring[RING_SIZE];
uint8_t tx_ring[RING_SIZE];
ComPort port;

// What the UART, the PIC and the vector held before.
struct Saved {
    uint8_t ier, lcr, mcr, dll, dlm;
    bool fifo_on;
    uint8_t pic_mask;
    FarPtr vector;
};
Saved saved;

uint16_t reg(ComReg r) { return com_port_regs[PORT_INDEX][r]; }

void set_divisor(uint8_t lcr, uint8_t dll, uint8_t dlm) {
    port_out(reg(COM_LCR), static_cast<uint8_t>(lcr | UART_LCR_DLAB));
    port_out(reg(COM_DLL), dll);
    port_out(reg(COM_DLM), dlm);
    port_out(reg(COM_LCR), lcr);
}

void save_uart() {
    saved.ier = port_in(reg(COM_IER));
    saved.lcr = port_in(reg(COM_LCR));
    saved.mcr = port_in(reg(COM_MCR));
    port_out(reg(COM_LCR), static_cast<uint8_t>(saved.lcr | UART_LCR_DLAB));
    saved.dll = port_in(reg(COM_DLL));
    saved.dlm = port_in(reg(COM_DLM));
    port_out(reg(COM_LCR), saved.lcr);
    saved.fifo_on = (port_in(reg(COM_IIR)) & UART_IIR_FIFO_BITS) == UART_IIR_FIFO_BITS;
}

// Whatever is pending from before is read away, so the first request the
// UART raises is one of ours.
void clear_pending() {
    (void)port_in(reg(COM_LSR));
    (void)port_in(reg(COM_RBR));
    (void)port_in(reg(COM_IIR));
    (void)port_in(reg(COM_MSR));
}

void program_uart() {
    port_out(reg(COM_IER), 0);
    set_divisor(LINE_8N1, DIVISOR_115200, 0);
    port_out(reg(COM_FCR), FIFO_ON);
    port_out(reg(COM_MCR), MCR_ON);
    clear_pending();
}

void fill_port() {
    port.regs = com_port_regs[PORT_INDEX];
    port.port_index = PORT_INDEX;
    port.uart_type = CHIP_16550A;
    port.fifo_enabled = 1;
    port.fifo_trigger = UART_FCR_TRIGGER_8;
    port.rx_buf = rx_ring;
    port.rx_size = RING_SIZE;
    port.tx_buf = tx_ring;
    port.tx_size = RING_SIZE;
    port.rx_enabled = 1;
    port.rx_high_water = RING_SIZE - RING_SIZE / 10;
    port.rx_low_water = RING_SIZE / 10;
    port.match_char = -1;
    port.baud = 115200;
    port.data_bits = 8;
    port.stop_bits = 1;
    port.irq_vector = COM1_VECTOR;
    port.pic_enable_mask = static_cast<uint16_t>(~COM1_PIC_BIT & 0xFF);
    port.ier_at_install = IER_ON;
    port.is_open = 1;
}

void install() {
    saved.vector = vector_get(COM1_VECTOR);
    com_isr_slot[PORT_INDEX] = &port;
    com_ports[PORT_INDEX] = &port;
    irq_disable();
    vector_set(COM1_VECTOR, entry_address(com_isr_port0));
    saved.pic_mask = port_in(PIC_IMR);
    port_out(PIC_IMR, static_cast<uint8_t>(saved.pic_mask & ~COM1_PIC_BIT));
    port_out(reg(COM_IER), IER_ON);
    irq_enable();
}

// With the handler still on the vector: dropping OUT2 can raise one more
// (spurious) request, which ours then answers with its end of interrupt
// instead of leaving it latched at the PIC for whoever unmasks IRQ 4 next.
void quiet_line() {
    irq_disable();
    port_out(reg(COM_IER), 0);
    port_out(reg(COM_MCR), saved.mcr);
    irq_enable();
    for (uint16_t i = 0; i < 64; ++i) (void)port_in(reg(COM_LSR));
}

void uninstall() {
    irq_disable();
    port_out(reg(COM_IER), 0);
    uint8_t imr = port_in(PIC_IMR);
    port_out(PIC_IMR, static_cast<uint8_t>((imr & ~COM1_PIC_BIT) | (saved.pic_mask & COM1_PIC_BIT)));
    vector_set(COM1_VECTOR, saved.vector);
    com_isr_slot[PORT_INDEX] = nullptr;
    com_ports[PORT_INDEX] = nullptr;
    irq_enable();
}

void restore_uart() {
    port_out(reg(COM_FCR), saved.fifo_on ? FIFO_ON : 0);
    set_divisor(saved.lcr, saved.dll, saved.dlm);
    port_out(reg(COM_MCR), saved.mcr);
    port_out(reg(COM_IER), saved.ier);
}

// Reads back what uninstall and restore_uart put back; returns what differs.
const char* check_restored() {
    if (!far_equal(vector_get(COM1_VECTOR), saved.vector)) return "vector 0Ch";
    if ((port_in(PIC_IMR) & COM1_PIC_BIT) != (saved.pic_mask & COM1_PIC_BIT)) return "PIC mask bit 4";
    Saved now{};
    uint8_t ier = port_in(reg(COM_IER));
    uint8_t lcr = port_in(reg(COM_LCR));
    uint8_t mcr = port_in(reg(COM_MCR));
    port_out(reg(COM_LCR), static_cast<uint8_t>(lcr | UART_LCR_DLAB));
    now.dll = port_in(reg(COM_DLL));
    now.dlm = port_in(reg(COM_DLM));
    port_out(reg(COM_LCR), lcr);
    if (ier != saved.ier || lcr != saved.lcr || mcr != saved.mcr) return "IER, LCR or MCR";
    if (now.dll != saved.dll || now.dlm != saved.dlm) return "divisor";
    return nullptr;
}

uint32_t read_tx_total() {
    irq_disable();
    uint32_t total = port.tx_total;
    irq_enable();
    return total;
}

// The clock of the stall test restarts whenever the driver moved a byte, so
// a slow emulator is waited for and a dead interrupt is not.
struct Progress {
    uint32_t last_total;
    uint32_t since;
};

bool stalled(Progress* p) {
    uint32_t total = read_tx_total();
    uint32_t now = bios_ticks();
    if (total != p->last_total) {
        p->last_total = total;
        p->since = now;
        return false;
    }
    return now - p->since > STALL_TICKS;
}

uint8_t block[BLOCK_BYTES];

void fill_block(uint32_t start) {
    for (uint16_t k = 0; k < BLOCK_BYTES; ++k) block[k] = smoke_byte(start + k);
}

// Returns the number of bytes queued: all of them, unless the driver stopped
// taking them.
uint32_t queue_stream() {
    Progress p{read_tx_total(), bios_ticks()};
    uint32_t i = 0;
    while (i < PUTC_BYTES) {
        if (com_putc(smoke_byte(i), &port) == 0)
            ++i;
        else if (stalled(&p))
            return i;
    }
    while (i < TOTAL_BYTES) {
        fill_block(i);
        while (com_write(block, BLOCK_BYTES, &port) != 0) {
            if (stalled(&p)) return i;
        }
        i += BLOCK_BYTES;
    }
    return i;
}

bool wait_drained() {
    Progress p{read_tx_total(), bios_ticks()};
    while (port.tx_count != 0) {
        if (stalled(&p)) return false;
    }
    uint32_t start = bios_ticks();
    while (!(port_in(reg(COM_LSR)) & UART_LSR_TEMT)) {
        if (bios_ticks() - start > STALL_TICKS) return false;
    }
    return true;
}

void settle() {
    uint32_t start = bios_ticks();
    while (bios_ticks() - start < SETTLE_TICKS) {
    }
}

}  // namespace

int main(int, char**) {
    save_uart();
    program_uart();
    fill_port();
    install();
    uint32_t queued = queue_stream();
    bool drained = wait_drained();
    settle();
    quiet_line();
    uninstall();
    restore_uart();
    const char* not_restored = check_restored();
    uint32_t sent = port.tx_total;
    printf("queued %ld bytes, sent %ld bytes, %ld interrupts, %ld idle passes\n",
           static_cast<long>(queued), static_cast<long>(sent), static_cast<long>(isr_entries),
           static_cast<long>(isr_idle_count));
    if (not_restored) {
        printf("not restored: %s\n", not_restored);
        return 1;
    }
    printf("vector, PIC mask and UART restored\n");
    if (queued != TOTAL_BYTES || !drained || sent != TOTAL_BYTES) {
        printf("transfer stalled\n");
        return 1;
    }
    return 0;
}
