// Host target: the platform operations act on the simulated PC of
// platform/sim/sim.h.
#pragma once

#include <stdint.h>

struct InterruptEntry {
    void (*body)();
    const char* name;
};

#define PLATFORM_DECLARE_INTERRUPT_ENTRY(name) extern const InterruptEntry name
#define PLATFORM_INTERRUPT_ENTRY(name, body) \
    extern const InterruptEntry name;        \
    const InterruptEntry name = {body, #name}

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
// What REP OUTSB does on DOS: the bytes in order, one write each.
inline void port_out_block(uint16_t port, const uint8_t* bytes, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) port_out(port, bytes[i]);
}
void irq_disable();
void irq_enable();
FarPtr vector_get(uint8_t vector);
void vector_set(uint8_t vector, FarPtr handler);
void call_as_interrupt(FarPtr handler);
FarPtr entry_address(const InterruptEntry& entry);
uint16_t bios_data_read16(uint16_t offset);
void bios_data_write16(uint16_t offset, uint16_t value);

// A single locked read-modify-write: a simulated interrupt (a host signal)
// cannot fall between its read and its write.
inline void count_add(volatile uint16_t* count, uint16_t n) {
    __atomic_fetch_add(count, n, __ATOMIC_SEQ_CST);
}
inline void count_sub(volatile uint16_t* count, uint16_t n) {
    __atomic_fetch_sub(count, n, __ATOMIC_SEQ_CST);
}
// The same for the 32-bit statistics that nested handlers for different
// ports may both increment.
inline void count_add32(volatile uint32_t* count, uint32_t n) {
    __atomic_fetch_add(count, n, __ATOMIC_SEQ_CST);
}
