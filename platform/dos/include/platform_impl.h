// DOS target: the platform operations in real mode, tiny model (CS = DS =
// ES = SS = the PSP segment). Built with g++ -m16, so the code runs with
// 32-bit operands and addresses by default: int and pointers are 32 bits,
// and everything a 16-bit interface needs is spelled with an explicit width.
#pragma once

#include <stdint.h>

// What PLATFORM_INTERRUPT_ENTRY defines: the near address of an asm stub in
// the program segment. The stub is what goes into the vector table.
struct InterruptEntry {
    void (*stub)();
};
static_assert(sizeof(uintptr_t) == 4, "-m16 code has 32-bit pointers");

// The private interrupt stack: entries that find SS not ours (DOS or the
// BIOS was interrupted) switch to it; nested entries arrive with SS ours and
// stay where they are. It is cut into slices, so that an entry that arrives
// on a foreign stack while the private one is in use (a chained BIOS or TSR
// handler switched stacks and enabled interrupts) takes the next slice down
// instead of starting again at the top over the frames of the one below it.
#define PLATFORM_DOS_ISR_SLICE 1024
#define PLATFORM_DOS_ISR_SLICES 3

extern "C" {
// The program segment, stored by the start-up code. Interrupt stubs read it
// CS-relative, because DS is the interrupted code's when they begin.
extern uint16_t dos_program_segment;
// The private stack and the top of its first free slice.
extern char dos_isr_stack[PLATFORM_DOS_ISR_SLICE * PLATFORM_DOS_ISR_SLICES];
extern volatile uint16_t dos_isr_sp;
}

inline uint8_t port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline void port_out(uint16_t port, uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

// REP OUTSB: n bytes, in order, to one port. Each is a bus write as with
// port_out, but without a loop of instructions around it. The 16-bit string
// instruction uses SI and CX; the tiny model keeps offsets below 64 KiB.
inline void port_out_block(uint16_t port, const uint8_t* bytes, uint16_t n) {
    asm volatile("rep outsb" : "+S"(bytes), "+c"(n) : "d"(port) : "memory");
}

inline void irq_disable() { asm volatile("cli" : : : "memory"); }
inline void irq_enable() { asm volatile("sti" : : : "memory"); }

// INT 21h AH=35h answers in ES:BX; ES is put back because the compiled code
// relies on ES = DS.
inline FarPtr vector_get(uint8_t vector) {
    uint16_t off;
    uint16_t seg;
    asm volatile(
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %w1\n\t"
        "popw %%es"
        : "=b"(off), "=d"(seg)
        : "a"(static_cast<uint16_t>(0x3500u | vector))
        : "cc", "memory");
    return FarPtr{off, seg};
}

// INT 21h AH=25h takes the handler in DS:DX; nothing in between touches
// memory through DS.
inline void vector_set(uint8_t vector, FarPtr handler) {
    asm volatile(
        "pushw %%ds\n\t"
        "movw %w2, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        : "a"(static_cast<uint16_t>(0x2500u | vector)), "d"(handler.off), "c"(handler.seg)
        : "cc", "memory");
}

// Flags pushed, then a 16-bit far call: the handler's iretw pops both. A
// chained handler is 16-bit code that may keep only the low halves of the
// registers, so all of them are saved around it. The far pointer is reached
// through a register, since pushal moves ESP under any ESP-relative operand.
inline void call_as_interrupt(FarPtr handler) {
    FarPtr target = handler;
    asm volatile(
        "pushal\n\t"
        "pushfw\n\t"
        "lcallw *(%0)\n\t"
        "popal"
        :
        : "r"(&target), "m"(target)
        : "cc", "memory");
}

// The BIOS data area through FS, which the compiler never uses and no
// other code of the program relies on (the runtime's far peeks use it the
// same way). The offset goes in BX, a 16-bit base register.
inline uint16_t bios_data_read16(uint16_t offset) {
    uint16_t value;
    asm volatile(
        "movw %w2, %%fs\n\t"
        "movw %%fs:(%%bx), %w0"
        : "=r"(value)
        : "b"(offset), "r"(uint16_t{0x40})
        : "memory");
    return value;
}

inline void bios_data_write16(uint16_t offset, uint16_t value) {
    asm volatile(
        "movw %w2, %%fs\n\t"
        "movw %w1, %%fs:(%%bx)"
        :
        : "b"(offset), "r"(value), "r"(uint16_t{0x40})
        : "memory");
}

// The stub's offset in the program segment; CS is that segment.
inline FarPtr entry_address(const InterruptEntry& entry) {
    uint16_t seg;
    asm("movw %%cs, %w0" : "=r"(seg));
    return FarPtr{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry.stub)), seg};
}

// One add or sub on the memory operand: an interrupt arrives before or after
// it, never between its read and its write. The memory clobber keeps the
// ring's data accesses on their side of it: bytes are stored before a count
// grows and read before it shrinks.
inline void count_add(volatile uint16_t* count, uint16_t n) {
    asm volatile("addw %1, %0" : "+m"(*count) : "ri"(n) : "cc", "memory");
}
inline void count_sub(volatile uint16_t* count, uint16_t n) {
    asm volatile("subw %1, %0" : "+m"(*count) : "ri"(n) : "cc", "memory");
}
inline void count_add32(volatile uint32_t* count, uint32_t n) {
    asm volatile("addl %1, %0" : "+m"(*count) : "ri"(n) : "cc", "memory");
}

// The interrupt stubs. On entry only CS and the IRET frame on SS:SP are
// known. Each entry saves the general registers, names its body's extern "C"
// trampoline in EBX and goes on in wf_entry_common (platform/dos/src/
// interrupt_entry.cpp), which every entry shares: one copy instead of one per entry.
// It sets DF = 0, DS = ES = the program segment and a stack the compiled
// code can use: DOS's or the BIOS's stack (SS not ours) is left for a slice
// of the private one, our own stack is kept with the high half of ESP
// cleared, so that nested entries stay on whatever stack is in use. The
// interrupted ESP (and, from a foreign stack, SS) is pushed on the stack
// the body runs on and reloaded on the way out, and a slice taken is given
// back. The trampoline is called with calll, since -m16 functions return with retl.
// The body may return with interrupts enabled: everything after the call is
// safe to nest into.
#define PLATFORM_DOS_STR2(x) #x
#define PLATFORM_DOS_STR(x) PLATFORM_DOS_STR2(x)
#define PLATFORM_DOS_ENTRY_STUB(name)        \
    asm(".pushsection .text.wf_entry_" #name \
        ",\"ax\",@progbits\n\t"              \
        ".globl wf_entry_" #name             \
        "\n"                                 \
        "wf_entry_" #name                    \
        ":\n\t"                              \
        "pushal\n\t"                         \
        "movl $wf_trampoline_" #name         \
        ", %ebx\n\t"                         \
        "jmp wf_entry_common\n\t"            \
        ".popsection")

#define PLATFORM_DECLARE_INTERRUPT_ENTRY(name) extern const InterruptEntry name

#define PLATFORM_INTERRUPT_ENTRY(name, body)                                 \
    extern "C" void wf_entry_##name();                                       \
    extern "C" __attribute__((used)) void wf_trampoline_##name() { body(); } \
    PLATFORM_DOS_ENTRY_STUB(name);                                           \
    extern const InterruptEntry name;                                        \
    const InterruptEntry name = {wf_entry_##name}
