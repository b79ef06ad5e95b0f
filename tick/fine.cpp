#include "tick/fine.h"

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "tick/tick.h"

namespace {

constexpr uint8_t PIT_LATCH_CH0 = 0x00;

}  // namespace

// With interrupts disabled, so that nothing else that reads the PIT comes
// between the latch and its two bytes.
uint16_t tick_read_pit() {
    irq_disable();
    port_out(PIT_CTRL, PIT_LATCH_CH0);
    uint16_t lo = port_in(PIT_CH0);
    uint16_t hi = port_in(PIT_CH0);
    irq_enable();
    return static_cast<uint16_t>(hi << 8 | lo);
}

void tick_stopwatch_start(TickStopwatch* w) {
    w->last = tick_read_pit();
    w->elapsed = 0;
}

// A count above the last one means it went through 0 and restarted from the
// divisor (0 standing for 65536) in between.
uint32_t tick_stopwatch_read(TickStopwatch* w) {
    uint16_t now = tick_read_pit();
    uint32_t fallen;
    if (now <= w->last) {
        fallen = static_cast<uint32_t>(w->last - now);
    } else {
        uint32_t period = tick_divisor == 0 ? 0x10000u : tick_divisor;
        fallen = w->last + period - now;
    }
    w->last = now;
    w->elapsed += fallen;
    return w->elapsed;
}
