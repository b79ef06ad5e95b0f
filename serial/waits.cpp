// Waits on the receive ring against the tick service's shared countdown.
#include "serial/serial.h"
#include "tick/tick.h"

namespace {

uint16_t arrived_since(uint16_t start, const ComPort* port) {
    return static_cast<uint16_t>(port->rx_count - start);
}

}  // namespace

int16_t com_wait_rx(int16_t ticks, uint16_t n, ComPort* port) {
    uint16_t start = port->rx_count;
    // Arrivals are tested before time, so bytes that came with the last
    // tick still count.
    if (!tick_wait_until(ticks, [&] { return arrived_since(start, port) >= n; })) return 0;
    return static_cast<int16_t>(arrived_since(start, port));
}

uint16_t com_wait_quiet(int16_t ticks, ComPort* port) {
    uint16_t start = port->rx_count;
    uint16_t last_seen = 0;
    // Never done: every arrival only starts the quiet time over.
    tick_wait_until(ticks, [&] {
        uint16_t now = port->rx_count;
        if (now != last_seen) {
            tick_countdown_set(ticks);
            last_seen = now;
        }
        return false;
    });
    return arrived_since(start, port);
}
