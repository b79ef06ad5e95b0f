// The drain before the close, and the report of a transmitter that stopped
// sending.
#include "platform/runtime.h"
#include "wirefeed/messages.h"
#include "wirefeed/port_state.h"

namespace {

// The progress line has ended by the drain: neither a hold nor the end of
// one shows anywhere.
void hold_unshown(int16_t /*held*/) {}

}  // namespace

bool port_wait_drained(void (*on_hold)(int16_t held)) {
    TransmitWatch watch;
    watch.on_hold = on_hold;
    transmit_watch_start(&watch);
    uint16_t waiting = sender_port.tx_count;
    while (!abort_requested && waiting != 0) {
        port_discard_received();
        if (transmit_watch_look(&watch)) return false;
        uint16_t now = sender_port.tx_count;
        if (now != waiting) on_hold(TRANSMIT_MOVING);
        waiting = now;
    }
    return true;
}

bool port_drain() {
    if (port_wait_drained(hold_unshown)) return true;
    port_report_stall();
    return false;
}

void port_report_stall() {
    printf(MSG_STALLED, port_shown);
    com_flush(COM_FLUSH_TX, &sender_port);
}
