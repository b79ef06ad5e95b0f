// The polled single-byte send that carries XON past the transmit ring.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"
#include "tick/tick.h"

namespace {

// The empty test and the write belong together: a transmit interrupt taken
// between them would refill THR or the FIFO, and the byte written after it
// would overwrite a data byte (8250) or be dropped by a full FIFO (16550A).
bool write_if_empty(uint8_t c, ComPort* port) {
    irq_disable();
    bool written = com_transmitter_empty(port) && tick_countdown_running();
    if (written) {
        write_reg(uart_base(port), UART_TX, c);
        port->tx_total = port->tx_total + 1;
    }
    irq_enable();
    return written;
}

}  // namespace

int16_t com_send_direct(int16_t c, ComPort* port) {
    uint8_t byte = static_cast<uint8_t>(c & 0xFF);
    bool written = tick_wait_until(static_cast<int16_t>(ticks_per_second),
                                   [&] { return write_if_empty(byte, port); });
    return written ? 1 : 0;
}
