// The program's handle-buffer-count interface to its one port.
#include "wirefeed/sender.h"

// Waits while the transmit ring is full, but not past a Ctrl-C (also one
// typed on the keyboard, looked for once a block and in the wait) nor past
// a transmitter that stopped: then fewer than `count` bytes are queued.
//
// The block goes into the ring in as few pieces as its room allows. On a
// slow processor bytes put one at a time each find the transmitter idle
// and cost a kick and an interrupt of their own, and the ring never fills
// to get out of that; queued at once, they give every transmit interrupt a
// FIFO's worth to move from the first byte on.
int16_t link_write(int16_t /*handle*/, const uint8_t* bytes, int16_t count) {
    TransmitWatch watch;
    transmit_watch_start(&watch);
    discard_received();
    notice_typed_ctrl_c();
    uint16_t total = static_cast<uint16_t>(count);
    uint16_t queued = 0;
    while (queued < total) {
        uint16_t piece = com_tx_room(&sender_port);
        if (piece == 0) {
            discard_received();
            if (abort_requested || transmit_stalled(&watch)) return static_cast<int16_t>(queued);
            continue;
        }
        if (piece > total - queued) piece = static_cast<uint16_t>(total - queued);
        com_write(bytes + queued, piece, &sender_port);
        queued = static_cast<uint16_t>(queued + piece);
    }
    return count;
}

// Called with interrupts off, so that no drop falls between the read and
// the clear.
void carry_dropped_count() {
    dropped_counted += static_cast<uint16_t>(sender_port.rx_dropped);
    sender_port.rx_dropped = 0;
}

// The receive ring stores every XOFF the peer sends as data. Its water
// marks are out of reach (see the port setup), so a full ring never holds
// the device, it only drops bytes. Emptying the ring also zeroes its
// dropped count, which a flood on a slow processor does raise (the ring
// fills while the program waits for the service routine), so the count is
// carried over first; the flush keeps interrupts off until it is done.
void discard_received() {
    if (sender_port.rx_count == 0 ||
        (sender_port.xonxoff == COM_XONXOFF_OFF && sender_port.rts_mode == COM_RTS_OFF))
        return;
    irq_disable();
    carry_dropped_count();
    port_flush(COM_FLUSH_RX);
}

int16_t link_read(int16_t /*handle*/, uint8_t* buffer, int16_t count) {
    int16_t stored = 0;
    while (stored < count) {
        int16_t unit = com_getc(&sender_port);
        if (unit == -1) break;
        buffer[stored++] = static_cast<uint8_t>(unit);
    }
    return stored;
}
