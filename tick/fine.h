// Time finer than the tick: channel 0's own count, which the tick service
// runs in mode 3 (square wave). There the count falls by two each input
// clock (1193182 Hz) from the divisor to 0, twice a tick, so a wait that
// looks often enough (at least every half tick, some 5 ms at 91 Hz) can
// add up what fell between its looks to sub-millisecond precision.
#pragma once

#include <stdint.h>

// Counts of channel 0 in mode 3 per millisecond: 2 * 1193182 / 1000.
constexpr uint32_t TICK_FINE_PER_MS_WHOLE = 2386;
constexpr uint32_t TICK_FINE_PER_MS_THOUSANDTHS = 364;

struct TickStopwatch {
    uint16_t last;     // channel 0's count at the last look
    uint32_t elapsed;  // counts fallen since the start
};

// Channel 0's count, latched.
uint16_t tick_read_pit();
void tick_stopwatch_start(TickStopwatch* w);
// Counts fallen since the start; must be asked at least every half tick.
uint32_t tick_stopwatch_read(TickStopwatch* w);
// Past this many milliseconds the counts no longer fit 32 bits: the whole
// part alone fits up to 1800070 ms, but with the thousandths added the sum
// passes 2^32 at 1799796 ms, some 30 minutes.
constexpr uint32_t TICK_FINE_MAX_MS = 1799795;
static_assert(uint64_t{TICK_FINE_MAX_MS} * TICK_FINE_PER_MS_WHOLE +
                      uint64_t{TICK_FINE_MAX_MS} * TICK_FINE_PER_MS_THOUSANDTHS / 1000 <=
                  0xFFFFFFFFu,
              "the longest wait's counts fit 32 bits");
static_assert(uint64_t{TICK_FINE_MAX_MS + 1} * TICK_FINE_PER_MS_WHOLE +
                      uint64_t{TICK_FINE_MAX_MS + 1} * TICK_FINE_PER_MS_THOUSANDTHS / 1000 >
                  0xFFFFFFFFu,
              "TICK_FINE_MAX_MS is the longest wait whose counts fit");

// The counts of `ms` milliseconds, for `ms` up to TICK_FINE_MAX_MS. No
// check here: the program's delays stop at 60000 ms, and a check would add
// code to every wait for a value none passes.
inline uint32_t tick_fine_counts(uint32_t ms) {
    return ms * TICK_FINE_PER_MS_WHOLE + ms * TICK_FINE_PER_MS_THOUSANDTHS / 1000;
}
