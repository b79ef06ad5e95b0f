// The program's handle-buffer-count writer to its one port.
#include "wirefeed/console.h"
#include "wirefeed/port.h"
#include "wirefeed/send_internal.h"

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
    watch.on_hold = progress_held;
    transmit_watch_start(&watch);
    port_discard_received();
    notice_typed_ctrl_c();
    uint16_t total = static_cast<uint16_t>(count);
    uint16_t queued = 0;
    while (queued < total) {
        uint16_t piece = port_tx_room();
        if (piece == 0) {
            port_discard_received();
            if (abort_requested || transmit_watch_look(&watch)) return static_cast<int16_t>(queued);
            continue;
        }
        if (piece > total - queued) piece = static_cast<uint16_t>(total - queued);
        port_queue(bytes + queued, piece);
        queued = static_cast<uint16_t>(queued + piece);
    }
    return count;
}
