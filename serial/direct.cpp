// The polled single-byte send that carries XON past the transmit ring.
#include "platform/pc_hw.h"
#include "serial/serial.h"
#include "tick/tick.h"

namespace {

bool transmitter_empty(const ComPort* port) {
    return (port_in(com_reg(port, COM_LSR)) & UART_LSR_TEMT) != 0;
}

bool wait_time_left() { return static_cast<int16_t>(tick_wait_timer) > 0; }

}  // namespace

int16_t com_send_direct(int16_t c, ComPort* port) {
    tick_wait_timer = ticks_per_second;
    while (!transmitter_empty(port) && wait_time_left()) tick_idle();
    if (!wait_time_left()) return 0;
    port_out(com_reg(port, COM_THR), static_cast<uint8_t>(c & 0xFF));
    irq_disable();
    port->tx_total = port->tx_total + 1;
    irq_enable();
    return 1;
}
