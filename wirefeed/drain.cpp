// The drain before the close, and the report of a transmitter that stopped
// sending.
#include "platform/runtime.h"
#include "wirefeed/messages.h"
#include "wirefeed/port_state.h"

namespace {

// The progress line has ended by the drain: a hold shows nowhere.
void hold_unshown(int16_t /*held*/) {}

}  // namespace

bool port_drain() {
    TransmitWatch watch;
    watch.on_hold = hold_unshown;
    transmit_watch_start(&watch);
    while (!abort_requested && sender_port.tx_count != 0) {
        port_discard_received();
        if (transmit_watch_look(&watch)) {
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
