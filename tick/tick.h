// The tick service: a fast PIT tick on INT 08h that still passes the BIOS its
// standard-rate tick, countdown timers for waits and time-outs, an idle hook
// called by every wait, and PC speaker tones ended by the tick.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

constexpr int16_t TICK_TIMER_COUNT = 5;

extern volatile int16_t tick_installed;
extern FarPtr tick_saved_vector;
extern volatile uint32_t tick_count;
extern volatile uint32_t tick_chain_ratio;
extern volatile uint32_t tick_chain_count;
extern volatile uint16_t ticks_per_second;
extern volatile uint16_t tick_divisor;  // channel 0's, as last set (0: 65536)
extern volatile uint16_t tick_wait_timer;
extern volatile uint16_t tick_timers[TICK_TIMER_COUNT];
extern volatile uint16_t tone_timer;
extern volatile int16_t tone_on;

using TickIdleHook = void (*)();
extern TickIdleHook volatile idle_hook;

void tick_start(uint16_t divisor);
void tick_stop();
void tick_set_divisor(uint16_t divisor);
// Sets the shared countdown to `ticks`, then calls the idle hook until
// tick_wait_goes_on() turns false (at least once).
void tick_wait(int16_t ticks);
void tick_set_idle_hook(TickIdleHook hook);
void tone_start(uint16_t frequency, uint16_t duration);
void tone_stop();

// tick_count read with interrupts disabled, so both halves belong together.
uint32_t tick_read_count();

// Whether the shared countdown still has time left. Read as signed, so a wait
// started with a negative number of ticks has none.
inline bool tick_countdown_running() { return static_cast<int16_t>(tick_wait_timer) > 0; }

// Whether a wait on the shared countdown polls once more. Without the
// service nothing lowers the countdown, so such a wait ends after its first
// pass, as an expired one does, instead of never.
inline bool tick_wait_goes_on() { return tick_installed && tick_countdown_running(); }

// Calls the idle hook once, if one is set; the waits' polling step.
inline void tick_idle() {
    TickIdleHook hook = idle_hook;
    if (hook) hook();
}

// The polling step of the wait below after a false test: the idle hook, then
// whether the wait goes on. Out of line, one call in every wait.
bool tick_idle_then_goes_on();

// Starts the shared countdown over at `ticks`.
inline void tick_countdown_set(int16_t ticks) { tick_wait_timer = static_cast<uint16_t>(ticks); }

// The one polling loop of every wait: sets the shared countdown to `ticks`,
// then tests `done` and, while it is false, calls the idle hook, until
// tick_wait_goes_on() turns false. The test comes before each idle step, so
// what happened meanwhile counts before time does; the idle hook runs at
// least once unless the first test succeeds. `done` may restart the
// countdown (a wait for quiet does, at every arrival). Returns whether
// `done` turned true.
template <typename Done>
inline bool tick_wait_until(int16_t ticks, Done done) {
    tick_countdown_set(ticks);
    for (;;) {
        if (done()) return true;
        if (!tick_idle_then_goes_on()) return false;
    }
}

PLATFORM_DECLARE_INTERRUPT_ENTRY(tick_isr);
