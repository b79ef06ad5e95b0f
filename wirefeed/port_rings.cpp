// The port's rings as the send and the receive see them: room, queueing,
// what still waits, reads.
#include "wirefeed/port_state.h"

uint16_t port_tx_room() { return com_tx_room(&sender_port); }

void port_queue(const uint8_t* bytes, uint16_t n) { com_write(bytes, n, &sender_port); }

int16_t port_put(uint8_t c) { return com_putc(c, &sender_port); }

uint16_t port_tx_waiting() { return sender_port.tx_count; }

// The service routine adds to it: read whole, with interrupts off.
uint32_t port_tx_total() {
    irq_disable();
    uint32_t n = sender_port.tx_total;
    irq_enable();
    return n;
}

bool port_all_sent() { return sender_port.tx_count == 0 && com_transmitter_empty(&sender_port); }

uint16_t port_rx_waiting() { return sender_port.rx_count; }

void port_read(uint8_t* buffer, uint16_t n) { com_read(buffer, n, &sender_port); }

// Out of line: one copy for the receive's count and the send's discard.
[[gnu::noinline]] void carry_drops(int16_t flush_flags) {
    dropped_counted += com_take_dropped(flush_flags, &sender_port);
}

void port_count_drops() { carry_drops(0); }

bool port_lost_bytes() { return dropped_counted != 0 || sender_port.overrun_errors != 0; }

uint8_t port_data_mask() { return sender_port.data_bits == 7 ? 0x7F : 0xFF; }
