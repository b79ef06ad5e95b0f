// The 8253: channel 0 drives IRQ 0 at PIT_INPUT_HZ / count, channel 2 feeds
// the speaker through the gate and data bits of port 61h.
#include "platform/sim/machine.h"

namespace simpc {
namespace {

constexpr uint16_t BIOS_COUNT = 0;  // 65536: 18.2 Hz
enum : uint8_t {
    CW_CHANNEL_SHIFT = 6,
    CW_ACCESS_SHIFT = 4,
    CW_MODE_SHIFT = 1,
    ACCESS_LATCH = 0,
    ACCESS_LO = 1,
    ACCESS_HI = 2,
    ACCESS_LOHI = 3,
};

uint32_t effective_count(uint16_t count) { return count ? count : 65536u; }

// Time of the k-th IRQ 0 pulse after a load, exact in input clocks.
uint64_t ch0_pulse_time(uint64_t k) {
    const PitChannel& c = machine_state.pit.ch[0];
    unsigned __int128 clocks = static_cast<unsigned __int128>(k) * effective_count(c.count);
    return c.loaded_at + static_cast<uint64_t>(clocks * NS_PER_S / PIT_INPUT_HZ);
}

void load_count(int ch, uint16_t count) {
    PitChannel& c = machine_state.pit.ch[ch];
    c.count = count;
    c.loaded_at = machine_state.cpu.now_ns;
    if (ch == 0) {
        machine_state.pit.ch0_ticks = 0;
        machine_state.pit.ch0_next = ch0_pulse_time(1);
    }
}

// Mode 3 (square wave) counts down by two each clock, from the count to 0
// once for the high half of the period and once for the low half; the other
// modes count down by one, once a period. A count of 65536 reads as 0.
uint16_t current_count(int ch) {
    const PitChannel& c = machine_state.pit.ch[ch];
    uint64_t elapsed = machine_state.cpu.now_ns - c.loaded_at;
    uint64_t clocks =
        static_cast<uint64_t>(static_cast<unsigned __int128>(elapsed) * PIT_INPUT_HZ / NS_PER_S);
    uint32_t n = effective_count(c.count);
    uint64_t dropped = c.mode == 3 ? (clocks % n) * 2 % n : clocks % n;
    return static_cast<uint16_t>(n - dropped);
}

void write_control(uint8_t value) {
    int ch = value >> CW_CHANNEL_SHIFT;
    if (ch > 2) return;  // read-back exists only on the 8254
    PitChannel& c = machine_state.pit.ch[ch];
    uint8_t access = (value >> CW_ACCESS_SHIFT) & 3;
    if (access == ACCESS_LATCH) {
        c.latched = true;
        c.latch = current_count(ch);
        c.read_hi_next = false;
        return;
    }
    c.access = access;
    c.mode = (value >> CW_MODE_SHIFT) & 7;
    c.write_hi_next = false;
    c.read_hi_next = false;
}

void write_counter(int ch, uint8_t value) {
    PitChannel& c = machine_state.pit.ch[ch];
    switch (c.access) {
    case ACCESS_LO: load_count(ch, value); break;
    case ACCESS_HI: load_count(ch, static_cast<uint16_t>(value << 8)); break;
    default:
        if (!c.write_hi_next) {
            c.write_lo = value;
            c.write_hi_next = true;
        } else {
            c.write_hi_next = false;
            load_count(ch, static_cast<uint16_t>(value << 8 | c.write_lo));
        }
        break;
    }
}

uint8_t read_counter(int ch) {
    PitChannel& c = machine_state.pit.ch[ch];
    uint16_t v = c.latched ? c.latch : current_count(ch);
    bool hi = c.access == ACCESS_HI || (c.access == ACCESS_LOHI && c.read_hi_next);
    if (c.access == ACCESS_LOHI) c.read_hi_next = !c.read_hi_next;
    if (c.latched && (c.access != ACCESS_LOHI || !c.read_hi_next)) c.latched = false;
    return static_cast<uint8_t>(hi ? v >> 8 : v);
}

}  // namespace

void pit_reset(Pit& p) {
    for (PitChannel& c : p.ch) c = PitChannel{BIOS_COUNT, ACCESS_LOHI, 3, false, 0, false, false, 0, 0};
    p.port61 = 0;
    load_count(0, BIOS_COUNT);
    load_count(2, BIOS_COUNT);
}

uint8_t pit_read(uint16_t port) {
    if (port == SPEAKER_PORT) return machine_state.pit.port61;
    if (port == PIT_CTRL) return 0xFF;
    return read_counter(port - PIT_CH0);
}

void pit_write(uint16_t port, uint8_t value) {
    if (port == SPEAKER_PORT)
        machine_state.pit.port61 = value;
    else if (port == PIT_CTRL)
        write_control(value);
    else
        write_counter(port - PIT_CH0, value);
}

uint64_t pit_next_event() { return machine_state.pit.ch0_next; }

void pit_advance_to(uint64_t t) {
    while (machine_state.pit.ch0_next <= t) {
        pic_pulse(0);
        machine_state.pit.ch0_ticks++;
        machine_state.pit.ch0_next = ch0_pulse_time(machine_state.pit.ch0_ticks + 1);
    }
}

}  // namespace simpc
