// The driver's internal helpers, shared by the files of serial/ and by
// nothing outside it: register access, the receive ring's store, the rings'
// storage and the entry-point removal that open and close both need.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/pc_hw.h"
#include "platform/runtime.h"
#include "serial/serial.h"

// The receive interrupts, which the DCD/DSR gates switch off and on.
constexpr uint8_t RECEIVE_SOURCES = UART_IER_RDI | UART_IER_RLSI;

// ---- Register access --------------------------------------------------------

// Every register of a port sits at its data-sheet offset from the base
// (column COM_RBR of its row of com_port_regs), so one base and UartOffset
// reach them all. The driver reaches every register this way; the service
// routine and the multi-register walks keep the base in a local for their
// whole run.
inline uint16_t uart_base(const ComPort* port) { return com_reg(port, COM_RBR); }

inline uint16_t reg_address(uint16_t base, UartOffset reg) { return static_cast<uint16_t>(base + reg); }

inline uint8_t read_reg(uint16_t base, UartOffset reg) { return port_in(reg_address(base, reg)); }
inline void write_reg(uint16_t base, UartOffset reg, uint8_t value) {
    port_out(reg_address(base, reg), value);
}

// The bit update of every IER and MCR change: COM_SET sets `bits`, any other
// operation clears them.
inline uint8_t apply_bits(int16_t op, uint8_t bits, uint8_t value) {
    return op == COM_SET ? static_cast<uint8_t>(value | bits)
                         : static_cast<uint8_t>(value & static_cast<uint8_t>(~bits));
}

// com_ier_update at an IER address: the read-modify-write with interrupts
// disabled, since the service routine changes IER too, and the value
// written twice (see com_ier_update). Always inline, because the service
// routine's stop sequence and the kick run it for every byte sent one at a
// time; the whole-program optimiser, which sees all its callers, would
// otherwise keep one copy to save bytes.
[[gnu::always_inline]] inline uint8_t ier_update_at(uint16_t ier, int16_t op, uint8_t bits) {
    irq_disable();
    uint8_t value = apply_bits(op, bits, port_in(ier));
    port_out(ier, value);
    port_out(ier, value);
    irq_enable();
    return value;
}

// com_mcr_update at an MCR address: the read-modify-write with interrupts
// disabled, since the service routine changes RTS.
inline uint8_t mcr_update_at(uint16_t mcr, int16_t op, uint8_t bits) {
    irq_disable();
    uint8_t value = apply_bits(op, bits, port_in(mcr));
    port_out(mcr, value);
    irq_enable();
    return value;
}

// com_fcr_update and com_set_fifo_trigger at an FCR address, for the steps
// that make more than one change: the address is fetched once.
inline uint16_t fcr_address(const ComPort* port) { return reg_address(uart_base(port), UART_FCR); }
uint8_t fcr_update_at(uint16_t fcr, int16_t op, uint8_t bits);
uint8_t fifo_trigger_at(uint16_t fcr, uint8_t trigger_bits, ComPort* port);

// ---- Rings ------------------------------------------------------------------

// A full ring drops the byte; nothing held is overwritten. The byte is in
// place before the count grows, so the consumer never takes a stale slot.
// The caller keeps the service routine out (it is the service routine, or
// runs with interrupts disabled): the full test and the store belong
// together.
inline bool rx_full(const ComPort* port) { return port->rx_count >= port->rx_size; }

// A byte that found the ring full. The count stops at the top of its signed
// 16-bit range: a long flood must not wrap it into a small or negative loss.
inline void count_dropped(ComPort* port) {
    if (port->rx_dropped != INT16_MAX) port->rx_dropped = static_cast<int16_t>(port->rx_dropped + 1);
}

inline bool rx_put_at_head(uint8_t byte, ComPort* port) {
    if (rx_full(port)) {
        count_dropped(port);
        return false;
    }
    uint16_t head = port->rx_head;
    port->rx_buf[head] = byte;
    if (++head == port->rx_size) head = 0;
    port->rx_head = head;
    count_add(&port->rx_count, 1);
    return true;
}

// One of the (at most two) contiguous pieces of a ring copy; the second piece
// of a copy that does not wrap is empty.
inline void copy_piece(uint8_t* to, const uint8_t* from, uint16_t n) {
    if (n != 0) memcpy(to, from, n);
}

// A zeroed ring of `size` bytes, or null. A size of 0 counts as no storage,
// whatever the allocator would say.
inline uint8_t* allocate_ring(uint16_t size) {
    if (size == 0) return nullptr;
    return static_cast<uint8_t*>(calloc(size, 1));
}

// Frees both rings and forgets them, so a second release frees nothing.
void free_rings(ComPort* port);

// ---- Save area and entry point ------------------------------------------------

// com_save_regs for the UART at `base`, SCR included when `scratch` is set.
// The open saves before detection, as for a type not known yet (CHIP_NONE).
void save_regs_at(uint16_t base, bool scratch, uint8_t* save_area);

// The six bytes com_save_regs/com_restore_regs use are the record's first.
inline uint8_t* save_area_of(ComPort* port) { return reinterpret_cast<uint8_t*>(port); }

// Puts the port's vector (and, without shared mode, the PIC mask) back as the
// installation found them, if this port installed an entry point. The one
// way an entry point is taken out, so a refused line setup and a close undo
// installation alike.
void com_remove_isr(ComPort* port);

// The FIFOs as the open found them, kept by port index: the open notes IIR
// as its first read of it shows them (bits 6-7, before detection writes FCR),
// and the close, after its own FIFO steps, switches them back on if they
// were on.
void note_fifos_at_open(uint8_t iir, const ComPort* port);
void restore_fifos_found(uint16_t fcr, const ComPort* port);

// Whether the ports share one IRQ and one entry (com_set_shared_irq).
inline bool shared_mode() { return shared_irq_type != 0; }

// The MSR bit of the line that holds the transmitter under the port's
// rts_mode: CTS in the two RTS modes (and any value the driver does not
// name, which acts as the request mode), DSR under COM_RTS_DSR, none when off.
inline uint8_t holding_line(const ComPort* port) {
    int16_t mode = port->rts_mode;
    if (mode == COM_RTS_OFF) return 0;
    return mode == COM_RTS_DSR ? uint8_t{UART_MSR_DSR} : uint8_t{UART_MSR_CTS};
}

// Each line's delta sits four bits below its level in MSR.
constexpr uint8_t MSR_DELTA_SHIFT = 4;
static_assert((UART_MSR_CTS >> MSR_DELTA_SHIFT) == UART_MSR_DCTS &&
                  (UART_MSR_DSR >> MSR_DELTA_SHIFT) == UART_MSR_DDSR,
              "CTS and DSR deltas are their levels shifted down by four");

// After a rise of the holding line: a transmitter that found the line low
// stopped without a stop sequence, so the rise restarts it. A change of the
// other line restarts nothing.
inline void restart_on_hold_release(uint8_t msr, ComPort* port) {
    uint8_t line = holding_line(port);
    uint8_t rose = static_cast<uint8_t>(line | (line >> MSR_DELTA_SHIFT));
    if (line != 0 && (msr & rose) == rose) com_start_tx(port);
}

// The receive gates' half of the modem-status step for one MSR value (the
// DSR gate, then the DCD gate). Reading MSR clears its deltas, so a reader
// other than that step that may find one (the transmit step and the query
// under COM_RTS_DSR) runs this for the changes it took away.
void gates_on_modem_status(uint8_t msr, ComPort* port);
