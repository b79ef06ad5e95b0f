// INT 21h calls of the runtime. Real-mode DOS takes and returns 16-bit
// registers; the high halves pass through untouched.
#pragma once

#include <stdint.h>

struct DosRegs {
    uint32_t ax, bx, cx, dx;
};

// Returns true when DOS reports failure (carry set); r.ax then holds the
// DOS error code.
inline bool dos_int21(DosRegs &r) {
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(carry)
                 :
                 : "memory");
    return carry;
}

inline uint16_t near_offset(const void *p) { return (uint16_t)(uintptr_t)p; }

inline uint16_t data_segment() {
    uint16_t seg;
    asm volatile("movw %%ds, %0" : "=r"(seg));
    return seg;
}

// A byte of another segment; FS is free for this, since the compiler
// never uses it and no other code of the program relies on it.
inline uint8_t far_peek8(uint16_t seg, uint16_t off) {
    uint8_t v;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(v)
                 : "r"(seg), "r"((uint32_t)off)
                 : "memory");
    return v;
}

inline uint16_t far_peek16(uint16_t seg, uint16_t off) {
    return (uint16_t)(far_peek8(seg, off) | far_peek8(seg, (uint16_t)(off + 1)) << 8);
}
