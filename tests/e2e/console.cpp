// CONSOLE.COM: what the WIREFEED.COM end-to-end tests need of the keyboard
// buffer and the screen, which a headless DOSBox shows no one.
//
//   CONSOLE KEYS     prints "keys" and the key words waiting in the BIOS
//                    keyboard buffer (hexadecimal), taking none of them
//   CONSOLE 40       switches to the 40-column text mode (INT 10h AH=00h AL=01h)
//   CONSOLE SCREEN   prints "columns N" (the BIOS word at 0040:004Ah), then
//                    the text of each row of the screen that is not blank
//                    ("row R: TEXT", trailing blanks dropped)
#include <stdint.h>

#include "platform/dos/runtime/dos_call.h"
#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace {

constexpr uint16_t TEXT_SEGMENT = 0xB800;
constexpr int SCREEN_ROWS = 25;
constexpr int MAX_COLUMNS = 132;

void print_keys() {
    uint16_t start = bios_data_read16(BDA_KBD_START), end = bios_data_read16(BDA_KBD_END);
    uint16_t tail = bios_data_read16(BDA_KBD_TAIL);
    printf("keys");
    for (uint16_t at = bios_data_read16(BDA_KBD_HEAD), n = 0; at != tail && n < 64; ++n) {
        printf(" %04x", static_cast<unsigned>(bios_data_read16(at)));
        at = static_cast<uint16_t>(at + 2);
        if (at >= end) at = start;
    }
    printf("\n");
}

void set_40_columns() { asm volatile("int $0x10" : : "a"(0x0001u) : "cc", "memory"); }

void print_screen() {
    int columns = bios_data_read16(BDA_SCREEN_COLUMNS);
    printf("columns %d\n", columns);
    if (columns > MAX_COLUMNS) columns = MAX_COLUMNS;
    char text[MAX_COLUMNS + 1];
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        int length = 0;
        for (int col = 0; col < columns; ++col) {
            char c = static_cast<char>(
                far_peek8(TEXT_SEGMENT, static_cast<uint16_t>((row * columns + col) * 2)));
            text[col] = c ? c : ' ';
            if (c != ' ' && c != 0) length = col + 1;
        }
        text[length] = '\0';
        if (length) printf("row %d: %s\n", row, text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcasecmp(argv[1], "KEYS") == 0) {
        print_keys();
    } else if (argc == 2 && strcmp(argv[1], "40") == 0) {
        set_40_columns();
    } else if (argc == 2 && strcasecmp(argv[1], "SCREEN") == 0) {
        print_screen();
    } else {
        printf("usage: CONSOLE KEYS|40|SCREEN\n");
        return 1;
    }
    return 0;
}
