// The foreground side of the transmit ring: single bytes, strings and blocks,
// and the kick that makes an idle UART ask for its first byte. The service
// routine is the ring's consumer; it only ever removes, so a room test that
// passed stays true.
#include "platform/pc_hw.h"
#include "platform/runtime.h"
#include "serial/driver.h"
#include "serial/serial.h"

namespace {

constexpr size_t STRING_LENGTH_LIMIT = 0x7FFF;  // what a signed 16-bit result can report

// One slot always stays free. Computed without 16-bit wrap, so a ring of
// size 0 (a record that is not open) refuses everything.
bool tx_has_room_for(const ComPort* port, uint32_t n) {
    return static_cast<uint32_t>(port->tx_count) + n < port->tx_size;
}

// Data first, count second: the service routine never sees a counted byte
// that is not there yet.
int16_t tx_put_byte(uint8_t c, ComPort* port) {
    if (!tx_has_room_for(port, 1)) {
        port->tx_rejected = static_cast<int16_t>(port->tx_rejected + 1);
        return -1;
    }
    uint16_t head = port->tx_head;
    port->tx_buf[head] = c;
    if (++head == port->tx_size) head = 0;
    port->tx_head = head;
    count_add(&port->tx_count, 1);
    return 0;
}

// Runs after the count has grown: either the service routine still sees the
// new bytes before it stops, or it has already stopped and this restarts it.
void tx_arm(ComPort* port) {
    if (port->tx_active == 0) {
        port->tx_active = 1;
        com_kick_tx(port);
    }
}

}  // namespace

int16_t com_putc(uint8_t c, ComPort* port) {
    if (tx_put_byte(c, port) != 0) return -1;
    tx_arm(port);
    return 0;
}

int16_t com_queue_byte(uint8_t c, ComPort* port) { return tx_put_byte(c, port); }

int16_t com_puts(const char* s, ComPort* port) {
    size_t len = strlen(s);
    // A longer string could be queued but its length would read as a refusal.
    if (len > STRING_LENGTH_LIMIT || !tx_has_room_for(port, static_cast<uint32_t>(len))) return -1;
    for (size_t i = 0; i < len; ++i) com_putc(static_cast<uint8_t>(s[i]), port);
    return static_cast<int16_t>(len);
}

int16_t com_write(const uint8_t* buffer, uint16_t n, ComPort* port) {
    if (!tx_has_room_for(port, n)) return -1;
    uint16_t size = port->tx_size;
    uint16_t head = port->tx_head;
    if (static_cast<uint32_t>(head) + n < size) {
        copy_piece(port->tx_buf + head, buffer, n);
        head = static_cast<uint16_t>(head + n);
    } else {
        uint16_t first = static_cast<uint16_t>(size - head);
        copy_piece(port->tx_buf + head, buffer, first);
        copy_piece(port->tx_buf, buffer + first, static_cast<uint16_t>(n - first));
        head = static_cast<uint16_t>(n - first);
    }
    port->tx_head = head;
    count_add(&port->tx_count, n);
    tx_arm(port);
    return 0;
}

// Enabling the THR-empty interrupt while THR is empty raises it at once.
void com_kick_tx(ComPort* port) {
    com_ier_update(COM_CLEAR, UART_IER_THRI, port);
    com_ier_update(COM_SET, UART_IER_THRI, port);
}
