// Start-up of a .COM program: the first bytes of the image (section
// .text.wf_startup, kept first by com.ld). DOS enters at 100h with CS = DS =
// ES = SS = the PSP segment and SP near the top of whatever memory it gave.
#include <stdint.h>

#include "platform/dos/include/dos_layout.h"
#include "platform/platform.h"
#include "platform/runtime.h"

extern "C" {
// Written and read only by asm (here and in the interrupt entry), which the
// whole-program optimiser does not read: `used` keeps it.
__attribute__((used)) uint16_t dos_program_segment;
}

// A machine with less than a full segment for the program would have its
// stack and heap overwrite memory DOS did not give it: refuse to run there.
// PSP:0002 holds the segment just past the program's memory block.
asm(".pushsection .text.wf_startup,\"ax\",@progbits\n\t"
    ".globl _start\n"
    "_start:\n\t"
    "cld\n\t"
    "movw %cs, %ax\n\t"
    "movw %ax, %ds\n\t"
    "movw %ax, %es\n\t"
    "movw 0x0002, %dx\n\t"
    "subw %ax, %dx\n\t"
    "cmpw $" PLATFORM_DOS_STR(WF_DOS_SEGMENT_PARAGRAPHS) ", %dx\n\t"
    "jb .Lwf_no_memory\n\t"
    "cli\n\t"
    "movw %ax, %ss\n\t"
    "movl $" PLATFORM_DOS_STR(WF_DOS_STACK_TOP) ", %esp\n\t"
    "sti\n\t"
    "movw $__bss_start, %di\n\t"
    "movw $__bss_end, %cx\n\t"
    "subw %di, %cx\n\t"
    "xorb %al, %al\n\t"
    "rep stosb\n\t"
    "movw %cs, dos_program_segment\n\t"
    "movw $__init_array_start, %si\n"  // SI, not ESI: offsets in the segment, 8 bytes shorter
    ".Lwf_ctor:\n\t"
    "cmpw $__init_array_end, %si\n\t"
    "jae .Lwf_main\n\t"
    "calll *(%si)\n\t"
    "addw $4, %si\n\t"
    "jmp .Lwf_ctor\n"
    ".Lwf_main:\n\t"
    "calll dos_runtime_main\n"  // which ends the program itself: no exit call follows
    ".Lwf_no_memory:\n\t"
    "movw $.Lwf_no_memory_text, %dx\n\t"
    "movb $0x09, %ah\n\t"
    "int $0x21\n\t"
    "movw $0x4C01, %ax\n\t"
    "int $0x21\n"
    ".Lwf_no_memory_text:\n\t"
    ".ascii \"Not enough memory\\r\\n$\"\n\t"
    ".popsection");
