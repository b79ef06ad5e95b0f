// TSRDISK.COM TICKS [ROOM]: a resident test helper that stands in for a slow
// or small disk under the program.
//
//   TSRDISK 6          every file write takes 6 timer ticks (about 330 ms)
//   TSRDISK 0 10000    the disk holds 10000 more bytes of file writes
//
// It hooks INT 21h and looks only at writes (AH=40h) to handles 5 and up:
// 0 to 4 are the standard devices, and the session's redirected output
// goes through handle 1. Each such write first waits TICKS BIOS ticks with
// interrupts enabled, as a slow disk keeps a program inside DOS while the
// machine's interrupts go on. With ROOM given, a write that does not fit
// writes what fits, and once the room is used up every write writes
// nothing and reports 0 bytes without an error: what DOS does on a full
// disk. It stays resident with INT 21h AH=31h.
#include <stdint.h>

#include "platform/platform.h"
#include "platform/runtime.h"

extern "C" char __bss_end[];  // set by com.ld

extern "C" {
// Read by the entry, CS-relative: DS is the caller's there. `used`, since
// no C code reads them and the whole-program optimiser does not read asm.
__attribute__((used)) FarPtr disk_previous_21;
__attribute__((used)) uint16_t disk_delay_ticks;
__attribute__((used)) uint32_t disk_room = 0xFFFFFFFF;  // bytes still to take; all ones: no limit
void disk_entry();
}

// The entry in asm: it has to see and change the caller's registers.
asm(R"(
    .pushsection .text.disk_entry, "ax", @progbits
    .globl disk_entry
disk_entry:
    cmpb $0x40, %ah
    jne 9f
    cmpw $5, %bx
    jb 9f
    pushw %ds
    pushw %ax
    pushw %dx
    pushw %si
    xorw %ax, %ax
    movw %ax, %ds
    movw %cs:disk_delay_ticks, %si
    movw 0x46c, %dx
    sti
1:  movw 0x46c, %ax
    subw %dx, %ax
    cmpw %si, %ax
    jb 1b
    popw %si
    popw %dx
    popw %ax
    popw %ds
    cmpl $0xFFFFFFFF, %cs:disk_room
    je 9f
    movzwl %cx, %ecx
    cmpl %ecx, %cs:disk_room
    jae 2f
    movw %cs:disk_room, %cx
2:  subl %ecx, %cs:disk_room
    jcxz 3f
    pushfw
    lcallw *%cs:disk_previous_21
    lretw $2
3:  xorw %ax, %ax
    clc
    lretw $2
9:  ljmpw *%cs:disk_previous_21
    .popsection
)");

namespace {

constexpr uint8_t VEC_DOS = 0x21;
const InterruptEntry disk = {disk_entry};

[[noreturn]] void stay_resident() {
    uint32_t end = reinterpret_cast<uint32_t>(__bss_end);
    uint16_t paragraphs = static_cast<uint16_t>((end + 15) / 16);
    asm volatile("int $0x21" : : "a"(0x3100u), "d"(paragraphs) : "memory");
    for (;;) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    int ticks = -1;
    long room = -1;
    if (argc < 2 || argc > 3 || sscanf(argv[1], "%d", &ticks) != 1 || ticks < 0 || ticks > 1000 ||
        (argc == 3 && (sscanf(argv[2], "%ld", &room) != 1 || room < 0))) {
        printf("usage: TSRDISK TICKS [ROOM]\n");
        return 1;
    }
    disk_delay_ticks = static_cast<uint16_t>(ticks);
    if (room >= 0) disk_room = static_cast<uint32_t>(room);
    disk_previous_21 = vector_get(VEC_DOS);
    vector_set(VEC_DOS, entry_address(disk));
    stay_resident();
}
