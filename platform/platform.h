// The machine operations that the driver, the tick service and the program
// may use. Nothing in serial/, tick/ or wirefeed/ reaches the hardware, the
// interrupt controller or the vector table any other way.
//
// Each target supplies "platform_impl.h" (found through its include path:
// platform/dos/include or platform/sim/include) with the definitions, most of
// them inline so that a port access costs one instruction on DOS.
#pragma once

#include <stdint.h>

// A real-mode far code address (offset first, as it is stored in the vector
// table and as lcall expects it).
struct FarPtr {
    uint16_t off;
    uint16_t seg;
};
static_assert(sizeof(FarPtr) == 4, "FarPtr must match a vector table entry");

inline bool far_is_null(FarPtr p) { return p.off == 0 && p.seg == 0; }
inline bool far_equal(FarPtr a, FarPtr b) { return a.off == b.off && a.seg == b.seg; }

// An interrupt entry: a stub that saves the interrupted context, makes the
// program's data reachable, runs a C++ body and returns from the interrupt.
// Defined with PLATFORM_INTERRUPT_ENTRY(name, body) at namespace scope, where
// body is a `void body()` function; declared elsewhere with
// PLATFORM_DECLARE_INTERRUPT_ENTRY(name).
struct InterruptEntry;

#include "platform_impl.h"

// The operations every target provides (inline in platform_impl.h or out of
// line in the target's sources):
//
//   uint8_t port_in(uint16_t port);                 in al, dx
//   void    port_out(uint16_t port, uint8_t value); out dx, al
//   void    port_out_block(uint16_t port, const uint8_t* bytes, uint16_t n);
//           n port_outs of consecutive bytes (rep outsb)
//   void    irq_disable();                          cli
//   void    irq_enable();                           sti
//   FarPtr  vector_get(uint8_t vector);             INT 21h AH=35h
//   void    vector_set(uint8_t vector, FarPtr h);   INT 21h AH=25h
//   void    call_as_interrupt(FarPtr handler);      pushf; call far
//   FarPtr  entry_address(const InterruptEntry& e); the entry's far address
//   uint16_t bios_data_read16(uint16_t offset);     a word of the BIOS data
//   void    bios_data_write16(uint16_t offset, uint16_t value);
//           area, 0040:offset (offsets in pc_hw.h)
//   void    count_add(volatile uint16_t* count, uint16_t n);
//   void    count_sub(volatile uint16_t* count, uint16_t n);
//   void    count_add32(volatile uint32_t* count, uint32_t n);
//           one read-modify-write that no interrupt can split (a single
//           add/sub on a memory operand on DOS, an atomic on the host);
//           the 32-bit add is for statistics that nested handlers for
//           different ports may both increment
