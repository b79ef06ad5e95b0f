// Running another program through DOS EXEC, for the DOS test and benchmark
// programs that start a child (DOSLOW.COM, BENCHAID QUIET).
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The EXEC parameter block of INT 21h AX=4B00h.
struct ExecBlock {
    uint16_t env_segment;  // 0: a copy of ours
    FarPtr command_tail;   // count byte, text, CR
    FarPtr fcb1;
    FarPtr fcb2;
};
static_assert(sizeof(ExecBlock) == 14, "layout of the EXEC parameter block");

constexpr uint16_t PSP_FCB1 = 0x5C;
constexpr uint16_t PSP_FCB2 = 0x6C;

// Our ESP across EXEC and its outcome, kept CS-relative: DOS may return
// with any stack and data segment.
inline uint32_t exec_saved_esp;
inline uint8_t exec_failed;

inline uint16_t program_segment() {
    uint16_t v;
    asm volatile("movw %%cs, %w0" : "=r"(v));
    return v;
}

// INT 21h AH=4Ah on our own block (ES = PSP). A .COM owns all free memory
// when it starts; what it gives back is what a child can have.
inline bool resize_own_block(uint16_t paragraphs) {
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

// INT 21h AX=4B00h on the program file `name` (its full name: EXEC does not
// search), then AH=4Dh for the child's exit code; -1 when EXEC failed.
// Standard output should be flushed first: the child writes to the same
// handles.
inline int16_t run_child(const char* name, ExecBlock* block) {
    asm volatile(
        "pushal\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "movl %%esp, %%cs:%c[saved]\n\t"
        "movw $0x4B00, %%ax\n\t"
        "int $0x21\n\t"
        "setc %%bl\n\t"
        "cli\n\t"
        "movw %%cs, %%dx\n\t"
        "movw %%dx, %%ss\n\t"
        "movl %%cs:%c[saved], %%esp\n\t"
        "sti\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "movb %%bl, %%cs:%c[failed]\n\t"
        "popal"
        :
        : "d"(name), "b"(block), [saved] "i"(&exec_saved_esp), [failed] "i"(&exec_failed)
        : "cc", "memory");
    uint8_t failed;
    asm volatile("movb %%cs:%c[failed], %0" : "=q"(failed) : [failed] "i"(&exec_failed));
    if (failed) return -1;
    uint16_t ax = 0x4D00;
    asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
    return static_cast<int16_t>(ax & 0xFF);
}
