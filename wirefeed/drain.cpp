// The drain before the close, and the report of a transmitter that stopped
// sending.
#include "platform/runtime.h"
#include "wirefeed/sender.h"

bool port_drain() {
    TransmitWatch watch;
    transmit_watch_start(&watch);
    while (!abort_requested && sender_port.tx_count != 0) {
        discard_received();
        if (transmit_stalled(&watch)) {
            report_stall();
            return false;
        }
    }
    return true;
}

void report_stall() {
    printf("Port %s stopped sending\n", port_shown);
    port_flush(COM_FLUSH_TX);
}
