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

}  // namespace

int16_t com_puts(const char* s, ComPort* port) {
    size_t len = strlen(s);
    // A longer string could be queued but its length would read as a refusal.
    if (len > STRING_LENGTH_LIMIT || !com_tx_fits(port, static_cast<uint32_t>(len))) return -1;
    for (size_t i = 0; i < len; ++i) com_putc(static_cast<uint8_t>(s[i]), port);
    return static_cast<int16_t>(len);
}

int16_t com_write(const uint8_t* buffer, uint16_t n, ComPort* port) {
    if (!com_tx_fits(port, n)) return -1;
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
    com_arm_tx(port);
    return 0;
}

// Enabling the THR-empty interrupt while THR is empty raises it at once.
void com_kick_tx(ComPort* port) {
    uint16_t ier = reg_address(uart_base(port), UART_IER);
    ier_update_at(ier, COM_CLEAR, UART_IER_THRI);
    ier_update_at(ier, COM_SET, UART_IER_THRI);
}
