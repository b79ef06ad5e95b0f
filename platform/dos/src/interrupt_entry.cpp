// The common interrupt entry of a .COM program and the private stack it
// switches to: every stub of PLATFORM_DOS_ENTRY_STUB jumps here, so the
// segment and stack set-up exists once.
#include <stdint.h>

#include "platform/platform.h"

extern "C" {
// Reached only through asm (dos_isr_sp), so `used` keeps it.
__attribute__((used, aligned(4))) char dos_isr_stack[PLATFORM_DOS_ISR_SLICE * PLATFORM_DOS_ISR_SLICES];
}

// The first free slice starts at the top. Initialised data, written by the
// assembler, so that no constructor has to run before an entry can.
asm(".pushsection .data.dos_isr_sp,\"aw\",@progbits\n\t"
    ".globl dos_isr_sp\n\t"
    ".balign 2\n"
    "dos_isr_sp:\n\t"
    ".word dos_isr_stack + " PLATFORM_DOS_STR(PLATFORM_DOS_ISR_SLICE * PLATFORM_DOS_ISR_SLICES) "\n\t"
    ".popsection");

// The shared part of every interrupt entry (see PLATFORM_DOS_ENTRY_STUB):
// entered with the general registers pushed and the body's trampoline in
// EBX. On our own stack (the usual case: the program was running) it needs
// nothing but the saved ESP, which POP ESP puts back; a foreign stack is
// left for a slice of the private one and is switched back to afterwards.
asm(".pushsection .text.wf_entry_common,\"ax\",@progbits\n\t"
    ".globl wf_entry_common\n"
    "wf_entry_common:\n\t"
    "pushw %ds\n\t"
    "pushw %es\n\t"
    "cld\n\t"
    "movw %cs:dos_program_segment, %ax\n\t"
    "movw %ax, %ds\n\t"
    "movw %ax, %es\n\t"
    "movl %esp, %ecx\n\t"
    "movw %ss, %dx\n\t"
    "cmpw %ax, %dx\n\t"
    "jne 1f\n\t"
    "movzwl %sp, %esp\n\t"
    "pushl %ecx\n\t"
    "calll *%ebx\n\t"
    "popl %esp\n\t"
    "popw %es\n\t"
    "popw %ds\n\t"
    "popal\n\t"
    "iretw\n"
    "1:\n\t"
    "movw %ax, %ss\n\t"
    "movzwl dos_isr_sp, %esp\n\t"
    "subw $" PLATFORM_DOS_STR(PLATFORM_DOS_ISR_SLICE) ", dos_isr_sp\n\t"
    "pushw %dx\n\t"
    "pushl %ecx\n\t"
    "calll *%ebx\n\t"
    "popl %ecx\n\t"
    "popw %dx\n\t"
    "addw $" PLATFORM_DOS_STR(PLATFORM_DOS_ISR_SLICE) ", dos_isr_sp\n\t"
    "movw %dx, %ss\n\t"
    "movl %ecx, %esp\n\t"
    "popw %es\n\t"
    "popw %ds\n\t"
    "popal\n\t"
    "iretw\n\t"
    ".popsection");
