// The stall bound of the program's waits on the transmitter: a port that
// stops taking bytes ends the wait after a while instead of holding the
// program for ever, while a transmitter held by the peer's flow control may
// wait as long as the peer holds it.
#include "tick/tick.h"
#include "wirefeed/port_state.h"

namespace {

constexpr uint32_t STALL_SECONDS = 2;

// Out of line: inlined, its registers would be saved on every look.
[[gnu::noinline]] bool dsr_holds() { return com_dsr_holds(&sender_port); }

// 0 when nothing holds it.
int16_t transmitter_held() {
    if (port_flow == FLOW_CONTROL_NONE) return 0;  // the plain send's every look
    if (port_flow == FLOW_CONTROL_XON && sender_port.tx_held != 0) return TRANSMIT_HELD_BY_XOFF;
    // Asked on every wait for room in the ring: no call without RTS/CTS.
    if (port_flow == FLOW_CONTROL_RTS && com_cts_low(&sender_port)) return TRANSMIT_HELD_BY_CTS;
    if (port_flow == FLOW_CONTROL_DSR && dsr_holds()) return TRANSMIT_HELD_BY_DSR;
    return 0;
}

}  // namespace

void transmit_watch_start(TransmitWatch* watch) {
    watch->tx_count = sender_port.tx_count;
    watch->since = watch->looked_at = tick_read_count();
}

// Between ticks a still ring says nothing new: the hold, the stall bound
// and a typed Ctrl-C are looked at once a tick, which keeps the wait for
// room (a fast line's every burst) to a count compare and a tick compare.
bool transmit_watch_look(TransmitWatch* watch) {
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
        watch->on_hold(held);
        return false;
    }
    return now - watch->since >= STALL_SECONDS * ticks_per_second;
}
