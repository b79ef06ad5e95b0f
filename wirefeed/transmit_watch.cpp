// The stall bound of the program's waits on the transmitter: a port that
// stops taking bytes ends the wait after a while instead of holding the
// program for ever, while a transmitter held by the peer's flow control may
// wait as long as the peer holds it.
#include "wirefeed/sender.h"
#include "tick/tick.h"

namespace {

constexpr uint32_t STALL_SECONDS = 2;

int16_t transmitter_held() {
    if (sender_port.xonxoff != COM_XONXOFF_OFF && sender_port.tx_held != 0) return TRANSMIT_HELD_BY_XOFF;
    // Asked on every wait for room in the ring: no call without RTS/CTS.
    if (sender_port.rts_mode != COM_RTS_OFF && com_cts_holds(&sender_port)) return TRANSMIT_HELD_BY_CTS;
    return TRANSMIT_FREE;
}

}  // namespace

void transmit_watch_start(TransmitWatch* watch) {
    watch->tx_count = sender_port.tx_count;
    watch->since = watch->looked_at = tick_read_count();
}

// Between ticks a still ring says nothing new: the hold, the stall bound
// and a typed Ctrl-C are looked at once a tick, which keeps the wait for
// room (a fast line's every burst) to a count compare and a tick compare.
// A hold is shown on the progress line from here, the one place every wait
// on the transmitter asks.
bool transmit_stalled(TransmitWatch* watch) {
    if (sender_port.tx_count != watch->tx_count) {
        transmit_watch_start(watch);
        return false;
    }
    uint32_t now = tick_read_count();
    if (now == watch->looked_at) return false;
    watch->looked_at = now;
    notice_typed_ctrl_c();
    if (int16_t held = transmitter_held()) {
        watch->since = now;
        progress_held(held);
        return false;
    }
    return now - watch->since >= STALL_SECONDS * ticks_per_second;
}
