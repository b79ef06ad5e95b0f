// The drain before the close, and the report of a transmitter that stopped
// sending.
#include "platform/runtime.h"
#include "wirefeed/messages.h"
#include "wirefeed/port_state.h"

bool port_drain() {
    TransmitWatch watch;
    watch.on_hold = nullptr;  // the progress line has ended
    transmit_watch_start(&watch);
    while (!abort_requested && sender_port.tx_count != 0) {
        port_discard_received();
        if (transmit_watch_stalled(&watch)) {
            port_report_stall();
            return false;
        }
    }
    return true;
}

void port_report_stall() {
    printf(MSG_STALLED, port_shown);
    com_flush(COM_FLUSH_TX, &sender_port);
}
