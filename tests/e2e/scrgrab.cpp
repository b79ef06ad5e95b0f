// SCRGRAB.COM: a resident test helper that keeps what the screen's cursor
// row said at one moment, so a test can read a line that a program draws and
// erases again (standard error cannot be redirected in DOSBox's shell).
//
//   SCRGRAB 27     copy the cursor row 27 timer ticks (about 1.5 s) later
//   SCRGRAB SHOW   print the row the resident copy took (trailing blanks cut)
//
// It hooks INT 1Ch (18.2 Hz) and stays resident with INT 21h AH=31h. SHOW
// finds the resident copy through the INT 1Ch vector: the same image, so
// its row buffer lies at the same offset in the resident copy's segment.
#include <stdint.h>

#include "platform/dos/runtime/dos_call.h"
#include "platform/platform.h"
#include "platform/runtime.h"

extern "C" char __bss_end[];  // set by com.ld

namespace {

constexpr uint8_t VEC_USER_TICK = 0x1C;
constexpr uint16_t TEXT_SEGMENT = 0xB800;
constexpr uint16_t BIOS_DATA = 0x0040;
constexpr uint16_t CURSOR_ROW_PAGE0 = 0x51;
constexpr uint16_t SCREEN_COLUMNS = 80;
constexpr int32_t MAX_TICKS = 18 * 3600;

FarPtr previous_tick;
uint16_t ticks_left;
volatile uint8_t taken;
char row[SCREEN_COLUMNS + 1];

void take_row() {
    uint16_t at = static_cast<uint16_t>(far_peek8(BIOS_DATA, CURSOR_ROW_PAGE0) * SCREEN_COLUMNS * 2);
    for (uint16_t i = 0; i < SCREEN_COLUMNS; ++i)
        row[i] = static_cast<char>(far_peek8(TEXT_SEGMENT, at + i * 2));
    row[SCREEN_COLUMNS] = '\0';
    taken = 1;
}

void on_tick() {
    call_as_interrupt(previous_tick);
    if (taken) return;
    if (ticks_left > 0) {
        ticks_left = static_cast<uint16_t>(ticks_left - 1);
        return;
    }
    take_row();
}

[[noreturn]] void stay_resident() {
    uint32_t end = reinterpret_cast<uint32_t>(__bss_end);
    uint16_t paragraphs = static_cast<uint16_t>((end + 15) / 16);
    asm volatile("int $0x21" : : "a"(0x3100u), "d"(paragraphs) : "memory");
    for (;;) {
    }
}

int show() {
    uint16_t seg = vector_get(VEC_USER_TICK).seg;
    uint16_t off = static_cast<uint16_t>(reinterpret_cast<uint32_t>(row));
    if (!far_peek8(seg, static_cast<uint16_t>(reinterpret_cast<uint32_t>(&taken)))) {
        printf("no row taken\n");
        return 1;
    }
    char text[SCREEN_COLUMNS + 1];
    int16_t len = 0;
    for (uint16_t i = 0; i < SCREEN_COLUMNS; ++i) {
        text[i] = static_cast<char>(far_peek8(seg, static_cast<uint16_t>(off + i)));
        if (text[i] != ' ') len = static_cast<int16_t>(i + 1);
    }
    text[len] = '\0';
    printf("%s\n", text);
    return 0;
}

}  // namespace

PLATFORM_INTERRUPT_ENTRY(screen_grab_tick, on_tick);

int main(int argc, char** argv) {
    if (argc == 2 && strcasecmp(argv[1], "SHOW") == 0) return show();
    int count = -1;
    if (argc != 2 || sscanf(argv[1], "%d", &count) != 1 || count < 0 || count > MAX_TICKS) {
        printf("usage: SCRGRAB TICKS | SCRGRAB SHOW\n");
        return 1;
    }
    ticks_left = static_cast<uint16_t>(count);
    previous_tick = vector_get(VEC_USER_TICK);
    vector_set(VEC_USER_TICK, entry_address(screen_grab_tick));
    stay_resident();
}
