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
    tick_wait_timer = static_cast<uint16_t>(ticks);
    for (;;) {
        // Arrivals are tested before time, so bytes that came with the last
        // tick still count.
        if (arrived_since(start, port) >= n) return static_cast<int16_t>(arrived_since(start, port));
        tick_idle();
        if (!tick_wait_goes_on()) return 0;
    }
}

uint16_t com_wait_quiet(int16_t ticks, ComPort* port) {
    uint16_t start = port->rx_count;
    uint16_t last_seen = 0;
    tick_wait_timer = static_cast<uint16_t>(ticks);
    do {
        uint16_t now = port->rx_count;
        if (now != last_seen) {
            tick_wait_timer = static_cast<uint16_t>(ticks);
            last_seen = now;
        }
        tick_idle();
    } while (tick_wait_goes_on());
    return arrived_since(start, port);
}
