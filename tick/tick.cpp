// The tick service and tone. Everything here is shared between the
// foreground and tick_isr: tick_isr alone advances the counts and lowers the
// countdowns, while the foreground only stores start values into the
// countdowns, changes the chain ratio and channel 0 with interrupts
// disabled, and starts a tone in an order that a tick in between cannot
// upset (see tone_start).
#include "tick/tick.h"

#include <stdint.h>

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/runtime.h"

static_assert(sizeof(uint16_t) == 2 && sizeof(uint32_t) == 4, "widths the PIT and the counters rely on");
static_assert(sizeof(tick_timers) / sizeof(tick_timers[0]) == 5, "five client countdowns");

volatile int16_t tick_installed;
FarPtr tick_saved_vector;
volatile uint32_t tick_count;
volatile uint32_t tick_chain_ratio;
volatile uint32_t tick_chain_count;
volatile uint16_t ticks_per_second;
volatile uint16_t tick_divisor;
volatile uint16_t tick_wait_timer;
volatile uint16_t tick_timers[TICK_TIMER_COUNT];
volatile uint16_t tone_timer;
volatile int16_t tone_on;
TickIdleHook volatile idle_hook;

namespace {

// The standard 18.2 BIOS ticks per second, 18 and 1/5: ratio * 18.2 rounded
// down is ratio * 18 plus ratio / 5 rounded down, all in 16 bits.
constexpr uint16_t BIOS_TICKS_WHOLE = 18;
constexpr uint16_t BIOS_TICKS_FIFTHS = 5;
constexpr uint16_t ticks_for_ratio(uint16_t ratio) {
    return static_cast<uint16_t>(ratio * BIOS_TICKS_WHOLE + ratio / BIOS_TICKS_FIFTHS);
}
static_assert(ticks_for_ratio(5) == 91 && ticks_for_ratio(9) == 163 && ticks_for_ratio(65535) == 0x3321,
              "18.2 ticks per ratio step, rounded down, to 16 bits");
// Channel 2's count for a tone. The PIT runs at the 14.31818 MHz crystal
// divided by 12, 1193181.67 Hz; the tone takes its whole part where
// PIT_INPUT_HZ rounds up, which gives a count one lower for the frequencies
// that divide 1193182 (41 Hz -> 29101, not 29102). 19 Hz -> 62799.
constexpr uint32_t TONE_CLOCK_HZ = 1193181;
// Below this the count would not fit in 16 bits.
constexpr uint16_t TONE_MIN_HZ = 19;
static_assert(TONE_CLOCK_HZ / TONE_MIN_HZ <= 0xFFFFu, "a tone count must fit channel 2");
static_assert(TONE_CLOCK_HZ / (TONE_MIN_HZ - 1) > 0xFFFFu,
              "the lowest refused frequency would overflow");

constexpr uint8_t SPEAKER_BITS = SPEAKER_GATE | SPEAKER_DATA;

inline uint8_t low_byte(uint32_t v) { return static_cast<uint8_t>(v & 0xFFu); }
inline uint8_t high_byte(uint32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFFu); }

// The foreground only stores into a countdown; the decrement is the one
// read-modify-write, done indivisibly so a store is never lost under it.
[[gnu::always_inline]] inline void countdown_step(volatile uint16_t* timer) {
    if (*timer != 0) count_sub(timer, 1);
}

[[gnu::always_inline]] inline void speaker_off() {
    port_out(SPEAKER_PORT, static_cast<uint8_t>(port_in(SPEAKER_PORT) & ~SPEAKER_BITS));
}

// Runs with interrupts disabled from entry to exit; a fixed sequence with no
// calls except the chained handler. The entry stub reaches it through the
// trampoline that PLATFORM_INTERRUPT_ENTRY defines below, in this file, so
// the body needs no name outside it.
void tick_isr_body() {
    tick_count = tick_count + 1;

    countdown_step(&tick_timers[0]);
    countdown_step(&tick_timers[1]);
    countdown_step(&tick_timers[2]);
    countdown_step(&tick_timers[3]);
    countdown_step(&tick_timers[4]);
    countdown_step(&tick_wait_timer);
    countdown_step(&tone_timer);

    if (tone_on && tone_timer == 0) {
        speaker_off();
        tone_on = 0;
    }

    uint32_t chain = tick_chain_count + 1;
    if (chain < tick_chain_ratio) {
        tick_chain_count = chain;
        port_out(PIC_CMD, PIC_EOI);
        return;
    }
    tick_chain_count = 0;
    // The previous handler sends its own end of interrupt.
    call_as_interrupt(tick_saved_vector);
}

}  // namespace

PLATFORM_INTERRUPT_ENTRY(tick_isr, tick_isr_body);

namespace {

// tick_set_divisor for the callers that know the service is installed.
void program_divisor(uint16_t divisor) {
    irq_disable();
    if (divisor == 0) {
        tick_chain_ratio = 1;
    } else {
        uint16_t ratio = static_cast<uint16_t>(0xFFFFu / divisor);
        tick_chain_ratio = ratio;
        ticks_per_second = ticks_for_ratio(ratio);
    }
    tick_divisor = divisor;
    port_out(PIT_CTRL, PIT_CH0_LOHI_MODE3);
    port_out(PIT_CH0, low_byte(divisor));
    port_out(PIT_CH0, high_byte(divisor));
    irq_enable();
}

}  // namespace

void tick_set_divisor(uint16_t divisor) {
    if (tick_installed) program_divisor(divisor);
}

void tick_start(uint16_t divisor) {
    if (tick_installed) return;
    tick_installed = 1;
    program_divisor(divisor);
    tick_saved_vector = vector_get(VEC_TIMER);
    irq_disable();
    vector_set(VEC_TIMER, entry_address(tick_isr));
    irq_enable();
    atexit(tick_stop);
}

void tick_stop() {
    if (!tick_installed) return;
    // Standard rate and ratio 1 while still installed, so every tick until
    // the vector is back goes to the previous handler.
    program_divisor(0);
    irq_disable();
    vector_set(VEC_TIMER, tick_saved_vector);
    irq_enable();
    tick_installed = 0;
    if (tone_on) tone_stop();
}

bool tick_idle_then_goes_on() {
    tick_idle();
    return tick_wait_goes_on();
}

void tick_wait(int16_t ticks) {
    tick_wait_until(ticks, [] { return false; });
}

void tick_set_idle_hook(TickIdleHook hook) { idle_hook = hook; }

void tone_start(uint16_t frequency, uint16_t duration) {
    if (!tick_installed || frequency < TONE_MIN_HZ) return;
    uint32_t count = TONE_CLOCK_HZ / static_cast<uint32_t>(frequency);
    // A tone that ends on a tick between the read of port 61h below and
    // tone_on = 1 would silence the speaker this call relies on being on;
    // with tone_on clear the tick leaves port 61h alone meanwhile.
    tone_on = 0;
    uint8_t speaker = port_in(SPEAKER_PORT);
    if ((speaker & SPEAKER_BITS) == 0) {
        port_out(SPEAKER_PORT, static_cast<uint8_t>(speaker | SPEAKER_BITS));
        port_out(PIT_CTRL, PIT_CH2_LOHI_MODE3);
    }
    port_out(PIT_CH2, low_byte(count));
    port_out(PIT_CH2, high_byte(count));
    // The countdown before the flag, so a tick never finds the tone on with
    // a stale zero countdown.
    tone_timer = duration;
    tone_on = 1;
}

void tone_stop() {
    speaker_off();
    tone_on = 0;
}

uint32_t tick_read_count() {
    irq_disable();
    uint32_t count = tick_count;
    irq_enable();
    return count;
}
