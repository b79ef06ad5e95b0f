// DOSLOW.COM: runs DOSPLAT.COM twice through DOS EXEC, first with less than
// 64 KiB of free memory (the rest taken by a block this program holds), then
// with that block given back. A .COM whose segment would run past its memory
// block has to refuse to start instead of putting its stack and heap over
// memory DOS did not give it. Prints "low memory: exit N" and "enough
// memory: exit N" after whatever the child printed.
#include <stdint.h>

#include "platform/platform.h"
#include "platform/runtime.h"

// Our SS:ESP across EXEC and its outcome, kept CS-relative: DOS may return
// with any stack and data segment.
extern "C" {
uint32_t exec_saved_esp;
uint8_t exec_failed;
}

namespace {

constexpr uint16_t OWN_PARAGRAPHS = 0x1000;  // our 64 KiB; the rest back to DOS
constexpr uint16_t LEFT_FOR_CHILD = 0x0800;  // 32 KiB: too little for a .COM of ours
constexpr uint16_t PSP_FCB1 = 0x5C;
constexpr uint16_t PSP_FCB2 = 0x6C;

// The EXEC parameter block of INT 21h AX=4B00h.
struct ExecBlock {
    uint16_t env_segment;  // 0: a copy of ours
    FarPtr command_tail;
    FarPtr fcb1;
    FarPtr fcb2;
};
static_assert(sizeof(ExecBlock) == 14, "layout of the EXEC parameter block");

const char CHILD[] = "DOSPLAT.COM";
const uint8_t EMPTY_TAIL[] = {0, 0x0D};

uint16_t program_segment() {
    uint16_t v;
    asm volatile("movw %%cs, %w0" : "=r"(v));
    return v;
}

// INT 21h AH=4Ah on our own block (ES = PSP).
bool resize_own_block(uint16_t paragraphs) {
    uint8_t failed;
    asm volatile(
        "pushw %%es\n\t"
        "pushw %%cs\n\t"
        "popw %%es\n\t"
        "int $0x21\n\t"
        "setc %0\n\t"
        "popw %%es"
        : "=q"(failed), "+b"(paragraphs)
        : "a"(static_cast<uint16_t>(0x4A00))
        : "cc", "memory");
    return !failed;
}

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

// INT 21h AX=4B00h, then AH=4Dh for the child's exit code; -1 when EXEC
// failed.
int16_t run_child(const char* name, ExecBlock* block) {
    uint8_t failed;
    asm volatile(
        "pushal\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "movl %%esp, %%cs:exec_saved_esp\n\t"
        "movw $0x4B00, %%ax\n\t"
        "int $0x21\n\t"
        "setc %%bl\n\t"
        "cli\n\t"
        "movw %%cs, %%dx\n\t"
        "movw %%dx, %%ss\n\t"
        "movl %%cs:exec_saved_esp, %%esp\n\t"
        "sti\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "movb %%bl, %%cs:exec_failed\n\t"
        "popal"
        :
        : "d"(name), "b"(block)
        : "cc", "memory");
    asm volatile("movb %%cs:exec_failed, %0" : "=q"(failed));
    if (failed) return -1;
    uint16_t ax = 0x4D00;
    asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
    return static_cast<int16_t>(ax & 0xFF);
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
