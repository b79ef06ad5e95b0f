// The stall bound of the program's waits on the transmitter: a port that
// stops taking bytes ends the wait after a while instead of holding the
// program for ever, while a transmitter held by the peer's flow control may
// wait as long as the peer holds it.
#include "sender/sender.h"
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
    watch->since = tick_read_count();
    watch->held = TRANSMIT_FREE;
}

bool transmit_stalled(TransmitWatch* watch) {
    uint16_t count = sender_port.tx_count;
    int16_t held = count != watch->tx_count ? TRANSMIT_FREE : transmitter_held();
    if (count != watch->tx_count || held != TRANSMIT_FREE) {
        transmit_watch_start(watch);
        watch->held = held;
        return false;
    }
    return tick_read_count() - watch->since >= STALL_SECONDS * ticks_per_second;
}
