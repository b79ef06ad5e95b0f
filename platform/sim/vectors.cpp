// The real-mode vector table, the code that far addresses name (the default
// BIOS/DOS handlers and the program's interrupt entries), and calls through
// it as INT, a hardware interrupt or pushf + call far make them.
#include "platform/sim/machine.h"

namespace simpc {
namespace {

// Default handlers live in the BIOS segment, one 16-byte stub per vector;
// the program's interrupt entries in a segment of their own.
constexpr uint16_t BIOS_SEG = 0xF000;
constexpr uint16_t DEFAULT_OFF = 0x1000;
constexpr uint16_t STUB_SIZE = 0x10;
constexpr uint16_t PROGRAM_SEG = 0x1000;
constexpr uint16_t ENTRY_OFF = 0x0200;
constexpr uint8_t VEC_USER_TICK = 0x1C;
static_assert(DEFAULT_OFF + 256 * STUB_SIZE <= 0x10000, "default stubs fit the BIOS segment");
static_assert(ENTRY_OFF + MAX_ENTRIES * STUB_SIZE <= 0x10000, "entries fit the program segment");

const InterruptEntry* g_entries[MAX_ENTRIES];  // registration survives sim_reset
std::atomic<int> g_entry_count{0};

FarPtr default_address(uint8_t vector) {
    return FarPtr{static_cast<uint16_t>(DEFAULT_OFF + vector * STUB_SIZE), BIOS_SEG};
}

bool is_hardware_irq(uint8_t vector) {
    return vector >= IRQ_VECTOR_BASE && vector < IRQ_VECTOR_BASE + IRQ_LINES;
}

void call_vector(uint8_t vector) { call_as_interrupt(machine_state.vectors[vector]); }

// The BIOS timer handler: counts the tick, calls the user tick hook and
// acknowledges the PIC itself.
void bios_timer() {
    machine_state.bios_ticks++;
    call_vector(VEC_USER_TICK);
    port_out(PIC_CMD, PIC_EOI);
}

void run_default(uint8_t vector) {
    machine_state.default_calls[vector]++;
    if (vector == VEC_TIMER)
        bios_timer();
    else if (is_hardware_irq(vector))
        port_out(PIC_CMD, PIC_EOI);  // an unclaimed IRQ is acknowledged and dropped
}

bool default_vector_of(FarPtr p, uint8_t* vector) {
    if (p.seg != BIOS_SEG || p.off < DEFAULT_OFF || (p.off - DEFAULT_OFF) % STUB_SIZE) return false;
    unsigned v = (p.off - DEFAULT_OFF) / STUB_SIZE;
    if (v > 255) return false;
    *vector = static_cast<uint8_t>(v);
    return true;
}

const InterruptEntry* entry_of(FarPtr p) {
    if (p.seg != PROGRAM_SEG || p.off < ENTRY_OFF || (p.off - ENTRY_OFF) % STUB_SIZE) return nullptr;
    int i = (p.off - ENTRY_OFF) / STUB_SIZE;
    return i < g_entry_count.load() ? g_entries[i] : nullptr;
}

}  // namespace

void vectors_reset() {
    for (int v = 0; v < 256; ++v) {
        machine_state.vectors[v] = default_address(static_cast<uint8_t>(v));
        machine_state.default_calls[v] = 0;
    }
    machine_state.bios_ticks = 0;
    machine_state.stray_calls = 0;
}

void invoke(FarPtr handler) {
    uint8_t vector;
    if (default_vector_of(handler, &vector)) {
        run_default(vector);
    } else if (const InterruptEntry* e = entry_of(handler)) {
        e->body();
    } else {
        machine_state.stray_calls++;  // a real PC would run whatever is there
    }
}

FarPtr sim_default_address(uint8_t vector) { return default_address(vector); }

}  // namespace simpc

// ---- platform operations: vectors and entries -------------------------------------------

FarPtr vector_get(uint8_t vector) {
    simpc::Section s;
    return simpc::machine_state.vectors[vector];
}

void vector_set(uint8_t vector, FarPtr handler) {
    simpc::Section s;
    simpc::machine_state.vectors[vector] = handler;
}

FarPtr entry_address(const InterruptEntry& entry) {
    using namespace simpc;
    Section s;
    int n = g_entry_count.load();
    int i = 0;
    while (i < n && g_entries[i] != &entry) ++i;
    if (i == n) {
        if (n == MAX_ENTRIES) return FarPtr{0, 0};
        g_entries[n] = &entry;
        g_entry_count.store(n + 1);
    }
    return FarPtr{static_cast<uint16_t>(ENTRY_OFF + i * STUB_SIZE), PROGRAM_SEG};
}
