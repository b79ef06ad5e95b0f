// TSRBREAK.COM VECTOR TICKS: a resident test helper that stands in for the
// keyboard, which a headless DOSBox does not have (the BIOS never raises
// INT 1Bh there and DOS never raises INT 23h).
//
//   TSRBREAK 1B 27    Ctrl-Break 27 timer ticks (about 1.5 s) after a program
//   TSRBREAK 23 9     Ctrl-C 9 ticks (about 0.5 s) after a program
//   TSRBREAK KEY 9    a Ctrl-C key press 9 ticks after a program took INT 23h
//
// VECTOR is 1B or 23 (hexadecimal), TICKS decimal. KEY stands for the
// keyboard itself: it stores the key word of Ctrl-C (2E03h) at the tail of
// the BIOS keyboard buffer, as the keyboard interrupt does for a key press,
// and raises nothing; what sees the key is whatever reads that buffer. It hooks INT 1Ch, which
// the BIOS calls at 18.2 Hz even under a faster system tick (the fast tick
// service passes every 5th tick to the BIOS). The count starts only once
// some program has taken VECTOR over, so that the interrupt is raised into
// that program's handler and never into the system's default one (whose
// INT 23h would end whatever runs). If the vector is put back before the
// count runs out, the helper disarms. It fires at most once, then only
// chains. It stays resident with INT 21h AH=31h, keeping the image and its
// .bss, which holds the private stack its interrupt entry runs on.
#include <stdint.h>

#include "platform/platform.h"
#include "platform/runtime.h"

extern "C" char __bss_end[];  // set by com.ld

namespace {

constexpr uint8_t VEC_USER_TICK = 0x1C;
constexpr uint8_t VEC_BREAK = 0x1B;
constexpr uint8_t VEC_CTRL_C = 0x23;
constexpr int32_t MAX_TICKS = 18 * 3600;
constexpr uint16_t CTRL_C_KEY = 0x2E03;
constexpr uint16_t BDA_KBD_HEAD = 0x1A, BDA_KBD_TAIL = 0x1C, BDA_KBD_START = 0x80, BDA_KBD_END = 0x82;

enum State : uint8_t { WAITING, COUNTING, DONE };

uint8_t target_vector;
bool as_key = false;  // KEY: a key press instead of the vector
FarPtr target_as_found;
FarPtr previous_tick;
volatile uint8_t state = WAITING;
uint16_t ticks_left;  // the handler's alone once resident

// DOS may not be called from here (it may be the code interrupted), so the
// vector table is read directly.
FarPtr table_entry(uint8_t vector) {
    uint16_t off, seg;
    uint32_t at = static_cast<uint32_t>(vector) * 4;
    asm volatile(
        "pushw %%es\n\t"
        "xorw %%ax, %%ax\n\t"
        "movw %%ax, %%es\n\t"
        "movw %%es:(%%bx), %%cx\n\t"
        "movw %%es:2(%%bx), %%dx\n\t"
        "popw %%es"
        : "=c"(off), "=d"(seg)
        : "b"(at)
        : "eax", "memory");
    return FarPtr{off, seg};
}

// As the keyboard interrupt stores a key: at the tail, unless the buffer
// is full (then the key is lost, as a real one would be).
void press_ctrl_c() {
    uint16_t tail = bios_data_read16(BDA_KBD_TAIL);
    uint16_t next = static_cast<uint16_t>(tail + 2);
    if (next >= bios_data_read16(BDA_KBD_END)) next = bios_data_read16(BDA_KBD_START);
    if (next == bios_data_read16(BDA_KBD_HEAD)) return;
    bios_data_write16(tail, CTRL_C_KEY);
    bios_data_write16(BDA_KBD_TAIL, next);
}

void raise_target() {
    if (as_key)
        press_ctrl_c();
    else if (target_vector == VEC_BREAK)
        asm volatile("int $0x1b" : : : "memory");
    else
        asm volatile("int $0x23" : : : "memory");
}

void step() {
    if (state == DONE) return;
    bool taken = !far_equal(table_entry(target_vector), target_as_found);
    if (state == WAITING) {
        if (taken) state = COUNTING;
        return;
    }
    if (!taken) {
        state = DONE;
        return;
    }
    if (ticks_left > 0) {
        ticks_left = static_cast<uint16_t>(ticks_left - 1);
        return;
    }
    state = DONE;
    raise_target();
}

void on_tick() {
    call_as_interrupt(previous_tick);
    step();
}

[[noreturn]] void stay_resident() {
    uint32_t end = reinterpret_cast<uint32_t>(__bss_end);
    uint16_t paragraphs = static_cast<uint16_t>((end + 15) / 16);
    asm volatile("int $0x21" : : "a"(0x3100u), "d"(paragraphs) : "memory");
    for (;;) {
    }
}

bool parse_args(int argc, char** argv, uint16_t* ticks) {
    unsigned int vector = 0;
    int count = -1;
    if (argc != 3 || sscanf(argv[2], "%d", &count) != 1) return false;
    as_key = strncasecmp(argv[1], "KEY", 4) == 0;
    if (as_key)
        vector = VEC_CTRL_C;  // counted from the program's taking INT 23h over
    else if (sscanf(argv[1], "%x", &vector) != 1)
        return false;
    if ((vector != VEC_BREAK && vector != VEC_CTRL_C) || count < 0 || count > MAX_TICKS) return false;
    target_vector = static_cast<uint8_t>(vector);
    *ticks = static_cast<uint16_t>(count);
    return true;
}

}  // namespace

PLATFORM_INTERRUPT_ENTRY(tsr_break_tick, on_tick);

int main(int argc, char** argv) {
    uint16_t ticks = 0;
    if (!parse_args(argc, argv, &ticks)) {
        printf("usage: TSRBREAK 1B|23|KEY TICKS\n");
        return 1;
    }
    ticks_left = ticks;
    target_as_found = vector_get(target_vector);
    previous_tick = vector_get(VEC_USER_TICK);
    vector_set(VEC_USER_TICK, entry_address(tsr_break_tick));
    stay_resident();
}
