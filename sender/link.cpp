// The program's handle-buffer-count interface to its one port.
#include "sender/sender.h"

// Waits while the transmit ring is full, but not past a Ctrl-C nor past a
// transmitter that stopped: then fewer than `count` bytes are queued.
int16_t link_write(int16_t /*handle*/, const uint8_t* bytes, int16_t count) {
    TransmitWatch watch;
    transmit_watch_start(&watch);
    int16_t queued = 0;
    for (; queued < count; ++queued) {
        while (com_putc(bytes[queued], &sender_port) != 0) {
            if (abort_requested || transmit_stalled(&watch)) return queued;
        }
    }
    return count;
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
