// What the DOS test programs read from the BIOS data area.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

constexpr uint16_t BDA_SEGMENT = 0x40;
constexpr uint16_t BDA_TIMER_COUNT = 0x6C;

// The BIOS tick count at 0040:006Ch. The BIOS timer handler writes it, so
// it is read with interrupts off.
inline uint32_t bios_ticks() {
    uint32_t value;
    irq_disable();
    asm volatile(
        "pushw %%es\n\t"
        "movw %w1, %%es\n\t"
        "movl %%es:(%2), %0\n\t"
        "popw %%es"
        : "=r"(value)
        : "r"(BDA_SEGMENT), "r"(static_cast<uint32_t>(BDA_TIMER_COUNT))
        : "memory");
    irq_enable();
    return value;
}
