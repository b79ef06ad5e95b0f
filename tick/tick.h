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
extern volatile uint16_t tick_wait_timer;
extern volatile uint16_t tick_timers[TICK_TIMER_COUNT];
extern volatile uint16_t tone_timer;
extern volatile int16_t tone_on;

using TickIdleHook = void (*)();
extern TickIdleHook volatile idle_hook;

void tick_start(uint16_t divisor);
void tick_stop();
void tick_set_divisor(uint16_t divisor);
// Calls the idle hook, then keeps calling it while tick_wait_timer, read as
// signed, is above 0. Nothing lowers the countdown while the service is not
// installed, so there every wait ends after its first pass.
void tick_wait(int16_t ticks);
void tick_set_idle_hook(TickIdleHook hook);
void tone_start(uint16_t frequency, uint16_t duration);
void tone_stop();

// tick_count read with interrupts disabled, so both halves belong together.
uint32_t tick_read_count();

// Calls the idle hook once, if one is set; the waits' polling step.
inline void tick_idle() {
    TickIdleHook hook = idle_hook;
    if (hook) hook();
}

PLATFORM_DECLARE_INTERRUPT_ENTRY(tick_isr);
