// Emptying either ring. Interrupts stay off for the whole reset, so the
// service routine never sees a half-cleared ring; the UART is left alone and
// the service routine drops IER bit 1 at its next transmit interrupt.
#include "serial/serial.h"

namespace {

void reset_rx(ComPort* port) {
    port->rx_dropped = 0;
    port->rx_count = 0;
    port->rx_head = 0;
    port->rx_tail = 0;
}

void reset_tx(ComPort* port) {
    port->tx_active = 0;
    port->tx_rejected = 0;
    port->tx_count = 0;
    port->tx_head = 0;
    port->tx_tail = 0;
}

}  // namespace

void com_flush(int16_t flags, ComPort* port) {
    irq_disable();
    if (flags & COM_FLUSH_RX) reset_rx(port);
    if (flags & COM_FLUSH_TX) reset_tx(port);
    irq_enable();
}

uint16_t com_take_dropped(int16_t flags, ComPort* port) {
    irq_disable();
    uint16_t dropped = static_cast<uint16_t>(port->rx_dropped);
    port->rx_dropped = 0;
    com_flush(flags, port);  // still with interrupts off; on again at its end
    return dropped;
}
