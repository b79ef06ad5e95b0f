// TICKTEST.COM: runs the tick service on a real (emulated) PC and prints
// what a host script needs to judge it: fast ticks against BIOS ticks, the
// length of a tick_wait and of a tone, the PIT rate seen through channel 0 latches, and
// whether INT 08h and the BIOS clock are back after tick_stop.
#include <stdint.h>

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "tests/e2e/dos_bios.h"
#include "tick/tick.h"

namespace {

constexpr uint16_t DIVISOR = 13107;
constexpr uint32_t MEASURED_TICKS = 455;  // about 5 s at 91 Hz
constexpr int16_t WAIT_TICKS = 91;
constexpr uint16_t TONE_TICKS = 20;
constexpr uint8_t SPEAKER_BITS = SPEAKER_GATE | SPEAKER_DATA;
// Loop bound for waits on the BIOS clock, so a dead clock ends the program
// with a message instead of hanging the emulator.
constexpr uint32_t SPIN_LIMIT = 200000000;

// The largest channel 0 count seen over many latched reads; in mode 3 it
// stays at or below the divisor.
uint32_t pit_max_count(uint32_t samples) {
    uint32_t max = 0;
    for (uint32_t i = 0; i < samples; ++i) {
        irq_disable();
        port_out(PIT_CTRL, 0x00);  // latch channel 0
        uint32_t lo = port_in(PIT_CH0);
        uint32_t hi = port_in(PIT_CH0);
        irq_enable();
        uint32_t count = lo | (hi << 8);
        if (count > max) max = count;
    }
    return max;
}

void wait_fast_tick_edge() {
    uint32_t t = tick_read_count();
    while (tick_read_count() == t) {
    }
}

// Spins until the BIOS clock has moved `n` times; false if it never does.
bool wait_bios_ticks(uint32_t n) {
    uint32_t start = bios_ticks();
    for (uint32_t spin = 0; spin < SPIN_LIMIT; ++spin)
        if (bios_ticks() - start >= n) return true;
    return false;
}

}  // namespace

int main(int, char**) {
    FarPtr found = vector_get(VEC_TIMER);
    printf("vector at start %x:%x\n", found.seg, found.off);

    tick_start(DIVISOR);
    printf("ratio %ld per second %d\n", static_cast<long>(tick_chain_ratio), ticks_per_second);

    wait_fast_tick_edge();
    uint32_t fast0 = tick_read_count();
    uint32_t bios0 = bios_ticks();
    while (tick_read_count() - fast0 < MEASURED_TICKS) {
    }
    uint32_t fast = tick_read_count() - fast0;
    uint32_t bios = bios_ticks() - bios0;
    printf("fast %ld bios %ld\n", static_cast<long>(fast), static_cast<long>(bios));

    wait_fast_tick_edge();
    uint32_t before_wait = tick_read_count();
    tick_wait(WAIT_TICKS);
    printf("wait %d took %ld\n", WAIT_TICKS, static_cast<long>(tick_read_count() - before_wait));

    printf("pit max while fast %ld\n", static_cast<long>(pit_max_count(20000)));

    tone_start(1000, TONE_TICKS);
    printf("tone on %d speaker %d\n", tone_on, port_in(SPEAKER_PORT) & SPEAKER_BITS);
    uint32_t tone_begin = tick_read_count();
    while (tone_on && tick_read_count() - tone_begin < 10 * TONE_TICKS) {
    }
    printf("tone ended after %ld speaker %d\n", static_cast<long>(tick_read_count() - tone_begin),
           port_in(SPEAKER_PORT) & SPEAKER_BITS);

    tick_stop();
    FarPtr after = vector_get(VEC_TIMER);
    printf("vector after stop %x:%x\n", after.seg, after.off);
    printf(far_equal(after, found) ? "vector restored\n" : "vector changed\n");
    printf("pit max after stop %ld\n", static_cast<long>(pit_max_count(20000)));

    uint32_t fast_after = tick_read_count();
    bool clock = wait_bios_ticks(3);
    printf(clock ? "bios clock runs after stop\n" : "bios clock stopped after stop\n");
    printf("fast ticks after stop %ld\n", static_cast<long>(tick_read_count() - fast_after));
    return 0;
}
