// Port open: registry entry, register save, UART detection, the two rings,
// the interrupt entry point, line setup and finally the UART's interrupts.
// The installation itself is in install.cpp, the rings' release in
// ring_release.cpp.
#include "platform/pc_hw.h"
#include "platform/runtime.h"
#include "serial/driver.h"
#include "serial/serial.h"

namespace {

constexpr uint8_t SCRATCH_PATTERN = 0x55;
constexpr uint8_t DETECT_FCR = UART_FCR_ENABLE_FIFO | UART_FCR_TRIGGER_8;
constexpr int16_t DETECT_FIFO_TRIGGER = 8;
// The FIFOs stay on at the detection's trigger level while both are reset.
constexpr uint8_t FIFO_RESET_FCR = DETECT_FCR | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT;
// RBR reads the clearing takes at most: a full receive FIFO and the byte
// that may complete meanwhile.
constexpr uint8_t STALE_RBR_READS = 17;
constexpr uint8_t OPEN_SOURCES = UART_IER_RDI | UART_IER_RLSI | UART_IER_MSI;
static_assert(OPEN_SOURCES == 0x0D, "receive, line-status and modem-status interrupts");

const InterruptEntry* const DEDICATED_ENTRIES[COM_DEDICATED_ENTRIES] = {&com_isr_port0, &com_isr_port1,
                                                                        &com_isr_port2, &com_isr_port3};

bool index_in_range(int16_t port_index) { return port_index >= 0 && port_index < COM_MAX_PORTS; }

uint16_t round_up_even(uint16_t size) { return (size & 1) ? static_cast<uint16_t>(size + 1) : size; }

// Every byte, padding included, so a cleared record is all zero however it
// is inspected; volatile keeps the compiler from calling a memset that the
// DOS runtime need not have.
void clear_record(ComPort* port) {
    volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(port);
    for (uint16_t i = 0; i < sizeof(ComPort); ++i) bytes[i] = 0;
}

void bind_to_index(int16_t port_index, ComPort* port) {
    port->regs = com_port_regs[port_index];
    port->irq_vector = com_irq_vector[port_index];
    port->pic_enable_mask = com_pic_mask[port_index];
    port->port_index = port_index;
}

// Bits 4 and 5 of IIR are always 0 on a UART; an empty socket reads FFh.
bool uart_answers(uint8_t iir) { return (iir & UART_IIR_UNUSED) == 0; }

bool scratch_works(uint16_t base) {
    write_reg(base, UART_SCR, SCRATCH_PATTERN);
    return read_reg(base, UART_SCR) == SCRATCH_PATTERN;
}

bool fifos_work(uint16_t base) {
    write_reg(base, UART_FCR, DETECT_FCR);
    return (read_reg(base, UART_IIR) & UART_IIR_FIFO_BITS) == UART_IIR_FIFO_BITS;
}

void detect_uart(uint16_t base, ComPort* port) {
    uint8_t iir = read_reg(base, UART_IIR);
    if (!uart_answers(iir)) return;
    note_fifos_at_open(iir, port);
    int16_t type = scratch_works(base) ? CHIP_16450 : CHIP_8250;
    if (fifos_work(base)) {
        port->fifo_enabled = 1;
        port->fifo_trigger = DETECT_FIFO_TRIGGER;
        type = CHIP_16550A;
    }
    port->uart_type = type;
}

// What the UART holds or reports from before the open (a device that talked
// while no program owned the port, an error, a line change) would otherwise
// be pending when the interrupts come on. A UART that raises its IRQ only on
// the edge from nothing pending to pending gives no interrupt at all for a
// source left over, and an emulated one can even report received data with
// LSR showing none, which only an RBR read clears. So every source is
// cleared by its own read: LSR the line status, RBR (at least once, however
// LSR reads) the received data, IIR a THR empty, MSR the modem-status deltas;
// then the port's interrupts come on.
void clear_and_enable_interrupts(const ComPort* port) {
    uint16_t base = uart_base(port);
    (void)read_reg(base, UART_LSR);
    if (com_uart_has_fifo(port)) write_reg(base, UART_FCR, FIFO_RESET_FCR);
    for (uint8_t i = 0; i < STALE_RBR_READS; ++i) {
        (void)read_reg(base, UART_RX);
        if (!(read_reg(base, UART_LSR) & UART_LSR_DR)) break;
    }
    (void)read_reg(base, UART_IIR);
    (void)read_reg(base, UART_MSR);
    // com_ier_update, at the base at hand.
    ier_update_at(reg_address(base, UART_IER), COM_SET, OPEN_SOURCES);
}

void install_entry_point(ComPort* port) {
    if (shared_mode()) {
        if (com_shared_slot == nullptr) {
            com_install_isr(entry_address(com_isr_shared), port);
            com_shared_slot = port;
        }
        return;
    }
    int16_t slot = port->port_index;
    if (slot >= COM_DEDICATED_ENTRIES) return;
    com_isr_slot[slot] = com_install_isr(entry_address(*DEDICATED_ENTRIES[slot]), port);
}

// Unsigned: the marks must lie inside the ring for every ring size, also
// above 32767 bytes, or the receive side would never be held off in time.
void set_water_marks(ComPort* port) {
    uint16_t size = port->rx_size;
    port->rx_high_water = static_cast<uint16_t>(size - size / 10);
    port->rx_low_water = static_cast<uint16_t>(size / 10);
}

}  // namespace

int16_t com_open(int16_t port_index, int32_t baud, int16_t parity, int16_t data_bits, int16_t stop_bits,
                 uint16_t rx_size, uint16_t tx_size, ComPort* port) {
    if (!index_in_range(port_index)) return COM_OPEN_BAD_INDEX;
    com_ports[port_index] = port;
    rx_size = round_up_even(rx_size);
    tx_size = round_up_even(tx_size);
    clear_record(port);
    bind_to_index(port_index, port);
    uint16_t base = uart_base(port);
    save_regs_at(base, COM_UART_CHIPS[CHIP_NONE].has_scratch, save_area_of(port));
    detect_uart(base, port);
    if (port->uart_type == CHIP_NONE) return COM_OPEN_NO_UART;

    uint8_t* rx_buf = allocate_ring(rx_size);
    if (!rx_buf) return COM_OPEN_NO_RX_RING;
    port->rx_buf = rx_buf;
    port->rx_size = rx_size;
    uint8_t* tx_buf = allocate_ring(tx_size);
    if (!tx_buf) {
        free_rings(port);
        clear_record(port);
        return COM_OPEN_NO_TX_RING;
    }
    port->tx_buf = tx_buf;
    port->tx_size = tx_size;

    install_entry_point(port);
    if (com_set_line(baud, parity, data_bits, stop_bits, port) != COM_LINE_OK) {
        com_remove_isr(port);
        free_rings(port);
        clear_record(port);
        return COM_OPEN_BAD_LINE;
    }

    port->is_open = 1;
    port->match_char = -1;
    set_water_marks(port);
    clear_and_enable_interrupts(port);
    return COM_OPEN_OK;
}
