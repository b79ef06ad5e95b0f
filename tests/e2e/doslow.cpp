// DOSLOW.COM: runs DOSPLAT.COM twice through DOS EXEC, first with less than
// 64 KiB of free memory (the rest taken by a block this program holds), then
// with that block given back. A .COM whose segment would run past its memory
// block has to refuse to start instead of putting its stack and heap over
// memory DOS did not give it. Prints "low memory: exit N" and "enough
// memory: exit N" after whatever the child printed.
#include <stdint.h>

#include "platform/platform.h"
#include "platform/runtime.h"
#include "tests/e2e/dos_exec.h"

namespace {

constexpr uint16_t OWN_PARAGRAPHS = 0x1000;  // our 64 KiB; the rest back to DOS
constexpr uint16_t LEFT_FOR_CHILD = 0x0800;  // 32 KiB: too little for a .COM of ours
const char CHILD[] = "DOSPLAT.COM";
const uint8_t EMPTY_TAIL[] = {0, 0x0D};

// INT 21h AH=48h with BX = FFFFh fails and answers the largest free block.
uint16_t largest_free_block() {
    uint16_t paragraphs = 0xFFFF;
    uint16_t ax = 0x4800;
    asm volatile("int $0x21" : "+a"(ax), "+b"(paragraphs) : : "cc", "memory");
    return paragraphs;
}

// Returns the segment of the new block, 0 when DOS refused.
uint16_t allocate(uint16_t paragraphs) {
    uint16_t ax = 0x4800;
    uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=q"(failed) : "b"(paragraphs) : "cc", "memory");
    return failed ? 0 : ax;
}

void release(uint16_t segment) {
    asm volatile(
        "pushw %%es\n\t"
        "movw %w0, %%es\n\t"
        "movb $0x49, %%ah\n\t"
        "int $0x21\n\t"
        "popw %%es"
        : "+a"(segment)
        :
        : "cc", "memory");
}

}  // namespace

int main(int, char**) {
    uint16_t seg = program_segment();
    ExecBlock block{0, FarPtr{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(EMPTY_TAIL)), seg},
                    FarPtr{PSP_FCB1, seg}, FarPtr{PSP_FCB2, seg}};
    fflush(stdout);
    if (!resize_own_block(OWN_PARAGRAPHS)) {
        printf("cannot shrink the program's block\n");
        return 1;
    }
    uint16_t largest = largest_free_block();
    if (largest <= LEFT_FOR_CHILD) {
        printf("not enough free memory for the test\n");
        return 1;
    }
    uint16_t hog = allocate(static_cast<uint16_t>(largest - LEFT_FOR_CHILD));
    if (hog == 0) {
        printf("cannot take the memory\n");
        return 1;
    }
    int16_t low = run_child(CHILD, &block);
    release(hog);
    int16_t enough = run_child(CHILD, &block);
    printf("low memory: exit %d\n", low);
    printf("enough memory: exit %d\n", enough);
    return 0;
}
