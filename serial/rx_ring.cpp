// The foreground side of the receive ring: takes, block reads, reads up to a
// terminator, push-back and injection. The service routine is the ring's
// producer; it only ever adds, so a presence test that passed stays true.
#include "platform/runtime.h"
#include "serial/driver.h"
#include "serial/serial.h"

namespace {

constexpr uint8_t BYTE_MASK = 0xFF;
constexpr uint8_t STATUS_SHIFT = 8;
constexpr uint16_t UNIT_COUNT_LIMIT = 0x7FFF;  // what a signed 16-bit result can report

uint16_t rx_step_back(uint16_t index, uint16_t size) {
    return static_cast<uint16_t>((index == 0 ? size : index) - 1);
}

// The byte is read before the count shrinks, so the service routine never
// reuses a slot that has not been read yet.
uint8_t rx_take_byte(ComPort* port) {
    uint16_t tail = port->rx_tail;
    uint8_t byte = port->rx_buf[tail];
    if (++tail == port->rx_size) tail = 0;
    port->rx_tail = tail;
    count_sub(&port->rx_count, 1);
    return byte;
}

// Only called with interrupts disabled: the service routine also moves
// rx_head and grows rx_count, so the full test and the store belong together.
bool rx_put_at_tail(uint8_t byte, ComPort* port) {
    if (rx_full(port)) {
        count_dropped(port);
        return false;
    }
    uint16_t tail = rx_step_back(port->rx_tail, port->rx_size);
    port->rx_buf[tail] = byte;
    port->rx_tail = tail;
    count_add(&port->rx_count, 1);
    return true;
}

uint8_t unit_data(uint16_t unit) { return static_cast<uint8_t>(unit & BYTE_MASK); }
uint8_t unit_status(uint16_t unit) { return static_cast<uint8_t>(unit >> STATUS_SHIFT); }

}  // namespace

int16_t com_getc(ComPort* port) {
    if (port->rx_count == 0) return -1;
    uint16_t unit = rx_take_byte(port);
    if (port->status_words != 0 && port->rx_count >= 1)
        unit = static_cast<uint16_t>(unit | (rx_take_byte(port) << STATUS_SHIFT));
    com_rx_resume_checks(port);
    return static_cast<int16_t>(unit);
}

int16_t com_read(uint8_t* buffer, uint16_t n, ComPort* port) {
    // Doubled without 16-bit wrap: 32768 units or more can never be present,
    // and must not read as a request for none.
    uint32_t bytes = port->status_words != 0 ? 2u * n : n;
    if (port->rx_count < bytes) return -1;
    uint16_t size = port->rx_size;
    uint16_t tail = port->rx_tail;
    uint16_t len = static_cast<uint16_t>(bytes);
    if (static_cast<uint32_t>(tail) + len < size) {
        copy_piece(buffer, port->rx_buf + tail, len);
        tail = static_cast<uint16_t>(tail + len);
    } else {
        uint16_t first = static_cast<uint16_t>(size - tail);
        copy_piece(buffer, port->rx_buf + tail, first);
        copy_piece(buffer + first, port->rx_buf, static_cast<uint16_t>(len - first));
        tail = static_cast<uint16_t>(len - first);
    }
    port->rx_tail = tail;
    count_sub(&port->rx_count, len);
    com_rx_resume_checks(port);
    return 1;
}

int16_t com_read_until(uint8_t* buffer, uint8_t terminator, uint16_t max, ComPort* port) {
    // A count above 32767 would read as a failure although the units were
    // taken; the rest stays in the ring for the next call.
    if (max > UNIT_COUNT_LIMIT) max = UNIT_COUNT_LIMIT;
    uint16_t count = 0;
    uint8_t* out = buffer;
    while (count < max && port->rx_count > 0) {
        uint16_t unit = static_cast<uint16_t>(com_getc(port));
        *out++ = unit_data(unit);
        if (port->status_words != 0) *out++ = unit_status(unit);
        ++count;
        if (unit_data(unit) == terminator) break;
    }
    com_rx_resume_checks(port);
    return static_cast<int16_t>(count);
}

int16_t com_unget(uint16_t unit, ComPort* port) {
    bool placed = true;
    irq_disable();
    // Status first, then data, so the data byte ends up in front.
    if (port->status_words != 0 && !rx_put_at_tail(unit_status(unit), port)) placed = false;
    if (!rx_put_at_tail(unit_data(unit), port)) placed = false;
    irq_enable();
    return placed ? 0 : -1;
}

int16_t com_inject(uint16_t unit, ComPort* port) {
    bool placed = true;
    irq_disable();
    if (!rx_put_at_head(unit_data(unit), port)) placed = false;
    if (port->status_words != 0 && !rx_put_at_head(unit_status(unit), port)) placed = false;
    irq_enable();
    return placed ? 0 : -1;
}
