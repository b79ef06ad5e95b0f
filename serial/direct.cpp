// The polled single-byte send that carries XON past the transmit ring.
#include "platform/pc_hw.h"
#include "serial/serial.h"
#include "tick/tick.h"

namespace {

bool transmitter_empty(const ComPort* port) {
    return (port_in(com_reg(port, COM_LSR)) & UART_LSR_TEMT) != 0;
}

bool wait_time_left() { return static_cast<int16_t>(tick_wait_timer) > 0; }

// The empty test and the write belong together: a transmit interrupt taken
// between them would refill THR or the FIFO, and the byte written after it
// would overwrite a data byte (8250) or be dropped by a full FIFO (16550A).
bool write_if_empty(uint8_t c, ComPort* port) {
    irq_disable();
    bool written = transmitter_empty(port) && wait_time_left();
    if (written) {
        port_out(com_reg(port, COM_THR), c);
        port->tx_total = port->tx_total + 1;
    }
    irq_enable();
    return written;
}

}  // namespace

int16_t com_send_direct(int16_t c, ComPort* port) {
    tick_wait_timer = ticks_per_second;
    for (;;) {
        if (write_if_empty(static_cast<uint8_t>(c & 0xFF), port)) return 1;
        if (!wait_time_left()) return 0;
        tick_idle();
    }
}
