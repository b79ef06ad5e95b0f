// The stall bound of the program's waits on the transmitter: a port that
// stops taking bytes ends the wait after a while instead of holding the
// program for ever, while a transmitter held by the peer's flow control may
// wait as long as the peer holds it.
#include "sender/sender.h"
#include "tick/tick.h"

namespace {

constexpr uint32_t STALL_SECONDS = 2;

bool transmitter_held() {
    if (sender_port.xonxoff != COM_XONXOFF_OFF && sender_port.tx_held != 0) return true;
    // No call without RTS/CTS: the call reads MSR.
    return sender_port.rts_mode != COM_RTS_OFF && com_cts_holds(&sender_port);
}

}  // namespace

void transmit_watch_start(TransmitWatch* watch) {
    watch->tx_count = sender_port.tx_count;
    watch->since = watch->looked_at = tick_read_count();
}

// Between ticks a still ring says nothing new: the hold, the stall bound
// and a typed Ctrl-C are looked at once a tick, which keeps the wait for
// room (a fast line's every burst) to a count compare and a tick compare.
bool transmit_stalled(TransmitWatch* watch) {
    if (sender_port.tx_count != watch->tx_count) {
        transmit_watch_start(watch);
        return false;
    }
    uint32_t now = tick_read_count();
    if (now == watch->looked_at) return false;
    watch->looked_at = now;
    notice_typed_ctrl_c();
    if (transmitter_held()) {
        watch->since = now;
        return false;
    }
    return now - watch->since >= STALL_SECONDS * ticks_per_second;
}
