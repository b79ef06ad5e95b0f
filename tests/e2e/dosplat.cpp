// DOSPLAT.COM: the real-mode platform operations on an emulated PC. Each
// check prints one line, "<name> ok" or "<name> FAIL: <what>"; the exit code
// is 0 only when every check passed.
//
//  startup      global constructors ran, CS = DS = ES = SS, ESP below the
//               stack top with its high half zero
//  vectors      vector_set/vector_get round trip through INT 21h
//  entry        a software interrupt into an entry from our own stack: DS, ES,
//               SS ours, DF clear in the body, registers and flags back after
//  private      the same from a foreign stack: the body runs on the private
//               stack, a nested entry stays on it, the foreign SS:ESP returns
//  slices       an entry that arrives on a foreign stack while the private
//               one is in use runs in the next slice down and leaves the
//               outer entry's frame alone
//  chain        INT 08h through an entry that chains to the BIOS handler with
//               call_as_interrupt: both count the same ticks
//  count        count_add in the foreground against count_add in a 1 kHz
//               timer entry: no update lost
#include <stdint.h>

#include "platform/dos/include/dos_layout.h"
#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "tests/e2e/dos_bios.h"

namespace {

constexpr uint8_t VEC_TEST_A = 0x66;
constexpr uint8_t VEC_TEST_B = 0x67;
constexpr uint16_t FAST_DIVISOR = 1193;  // about 1 kHz
constexpr uint16_t FAST_PER_BIOS = 55;   // fast ticks per BIOS tick, near enough
constexpr uint32_t FAST_TICKS = 2000;
constexpr uint32_t SPIN_LIMIT = 400000000;
constexpr uint32_t PATTERN_ESI = 0xA5A51234;
constexpr uint32_t PATTERN_EDI = 0x5A5A5678;
constexpr uint32_t PATTERN_EBP = 0x12349ABC;
constexpr uint16_t FLAG_DF = 0x0400;

int16_t failures;

void report(const char* name, const char* failure) {
    if (failure) {
        printf("%s FAIL: %s\n", name, failure);
        ++failures;
    } else {
        printf("%s ok\n", name);
    }
}

uint16_t current_ds() {
    uint16_t v;
    asm volatile("movw %%ds, %w0" : "=r"(v));
    return v;
}
uint16_t current_es() {
    uint16_t v;
    asm volatile("movw %%es, %w0" : "=r"(v));
    return v;
}
uint16_t current_ss() {
    uint16_t v;
    asm volatile("movw %%ss, %w0" : "=r"(v));
    return v;
}
uint32_t current_esp() {
    uint32_t v;
    asm volatile("movl %%esp, %0" : "=r"(v));
    return v;
}
uint16_t current_flags() {
    uint16_t v;
    asm volatile("pushfw\n\tpopw %w0" : "=r"(v));
    return v;
}

// What an entry body saw.
struct Seen {
    volatile uint16_t calls;
    volatile uint16_t ds;
    volatile uint16_t es;
    volatile uint16_t ss;
    volatile uint32_t esp;
    volatile uint16_t flags;
};
Seen seen_a;
Seen seen_b;

// How body_a calls entry_b: not at all, with INT 67h on the stack it is on,
// or with INT 67h from a second foreign stack.
enum Nesting : int16_t { NEST_NONE, NEST_SAME_STACK, NEST_FOREIGN_STACK };
volatile int16_t nesting;
uint16_t second_foreign_segment;
volatile bool canary_intact;

void record(Seen* s) {
    s->calls = static_cast<uint16_t>(s->calls + 1);
    s->ds = current_ds();
    s->es = current_es();
    s->ss = current_ss();
    s->esp = current_esp();
    s->flags = current_flags();
}

// A stack that is not ours: SP = FOREIGN_SP in a segment past our 64 KiB,
// which DOS gave to the .COM with the rest of memory.
constexpr uint16_t FOREIGN_SP = 0x0400;

// INT `vector` on SS = seg, SP = FOREIGN_SP; reports the SS:ESP found
// afterwards.
template <uint8_t vector>
void soft_int_on_foreign_stack(uint16_t seg, uint16_t* ss_after, uint32_t* esp_after) {
    uint16_t ss = seg;
    uint32_t esp;
    asm volatile(
        "pushl %%ebp\n\t"
        "movl %%esp, %%ebx\n\t"
        "movw %%ss, %%cx\n\t"
        "cli\n\t"
        "movw %w0, %%ss\n\t"
        "movl %2, %%esp\n\t"
        "sti\n\t"
        "int %3\n\t"
        "cli\n\t"
        "movw %%ss, %w0\n\t"
        "movl %%esp, %1\n\t"
        "movw %%cx, %%ss\n\t"
        "movl %%ebx, %%esp\n\t"
        "sti\n\t"
        "popl %%ebp"
        : "+d"(ss), "=&a"(esp)
        : "i"(static_cast<uint32_t>(FOREIGN_SP)), "i"(vector)
        : "memory", "cc", "ebx", "ecx", "esi", "edi");
    *ss_after = ss;
    *esp_after = esp;
}

void body_b() { record(&seen_b); }

void nest_from_foreign_stack() {
    volatile uint32_t canary[16];
    for (uint16_t i = 0; i < 16; ++i) canary[i] = 0xC0DE0000u + i;
    uint16_t ss;
    uint32_t esp;
    soft_int_on_foreign_stack<VEC_TEST_B>(second_foreign_segment, &ss, &esp);
    bool intact = ss == second_foreign_segment && esp == FOREIGN_SP;
    for (uint16_t i = 0; i < 16; ++i) intact = intact && canary[i] == 0xC0DE0000u + i;
    canary_intact = intact;
}

void body_a() {
    record(&seen_a);
    if (nesting == NEST_SAME_STACK) asm volatile("int $0x67" : : : "memory");
    if (nesting == NEST_FOREIGN_STACK) nest_from_foreign_stack();
}

PLATFORM_INTERRUPT_ENTRY(entry_a, body_a);
PLATFORM_INTERRUPT_ENTRY(entry_b, body_b);

void clear_seen() {
    seen_a = Seen{};
    seen_b = Seen{};
}

uint16_t current_cs() {
    uint16_t v;
    asm volatile("movw %%cs, %w0" : "=r"(v));
    return v;
}

// Dynamic initialisation: the asm cannot be folded into a constant, so the
// value is there only if the start-up code ran the constructors.
uint16_t constructed_marker() {
    uint16_t v;
    asm volatile("movw $0x5AA5, %w0" : "=r"(v));
    return v;
}
uint16_t constructed = constructed_marker();

const char* check_startup() {
    if (constructed != 0x5AA5) return "global constructor not run";
    uint16_t cs = current_cs();
    if (current_ds() != cs || current_es() != cs || current_ss() != cs) return "segments differ";
    if (dos_program_segment != cs) return "dos_program_segment is not CS";
    uint32_t esp = current_esp();
    if (esp >> 16) return "high half of ESP not zero";
    if (esp >= DOS_STACK_TOP || esp <= DOS_HEAP_LIMIT) return "ESP outside the stack area";
    return nullptr;
}

const char* check_vectors() {
    FarPtr saved = vector_get(VEC_TEST_A);
    FarPtr mine = entry_address(entry_a);
    vector_set(VEC_TEST_A, mine);
    FarPtr got = vector_get(VEC_TEST_A);
    vector_set(VEC_TEST_A, saved);
    FarPtr back = vector_get(VEC_TEST_A);
    if (mine.seg != dos_program_segment) return "entry segment is not the program's";
    if (!far_equal(got, mine)) return "vector_get did not return what vector_set stored";
    if (!far_equal(back, saved)) return "the saved vector did not come back";
    return nullptr;
}

struct Registers {
    uint32_t esi, edi, ebp;
    uint16_t flags;
};

// INT 66h with DF set and patterns in the registers the compiler is told
// nothing about; what comes back is compared by the caller.
Registers soft_int_with_patterns() {
    Registers r;
    asm volatile(
        "pushl %%ebp\n\t"
        "movl %[pe], %%ebp\n\t"
        "std\n\t"
        "int $0x66\n\t"
        "pushfw\n\t"
        "cld\n\t"
        "popw %w[fl]\n\t"
        "movl %%ebp, %%eax\n\t"
        "popl %%ebp"
        // The flags go through DX: a register the compiler picks could be
        // EBP itself, which the asm still needs after the POPW.
        : "=S"(r.esi), "=D"(r.edi), "=a"(r.ebp), [fl] "=&d"(r.flags)
        : "S"(PATTERN_ESI), "D"(PATTERN_EDI), [pe] "i"(PATTERN_EBP)
        : "memory", "cc", "ecx");
    return r;
}

const char* check_entry() {
    FarPtr saved = vector_get(VEC_TEST_A);
    vector_set(VEC_TEST_A, entry_address(entry_a));
    clear_seen();
    nesting = NEST_NONE;
    Registers r = soft_int_with_patterns();
    vector_set(VEC_TEST_A, saved);
    uint16_t ours = dos_program_segment;
    if (seen_a.calls != 1) return "body not run once";
    if (seen_a.ds != ours || seen_a.es != ours) return "DS/ES not the program segment";
    if (seen_a.ss != ours) return "left the program's own stack";
    if (seen_a.esp >> 16) return "high half of ESP not zero";
    if (seen_a.esp <= DOS_HEAP_LIMIT || seen_a.esp >= DOS_STACK_TOP)
        return "not on the interrupted stack";
    if (seen_a.flags & FLAG_DF) return "DF set in the body";
    if (r.esi != PATTERN_ESI || r.edi != PATTERN_EDI || r.ebp != PATTERN_EBP)
        return "registers changed across the interrupt";
    if (!(r.flags & FLAG_DF)) return "flags not restored by the return";
    return nullptr;
}

uint16_t memory_top_segment() {
    uint16_t top;
    asm volatile("movw 0x0002, %w0" : "=r"(top));
    return top;
}

uintptr_t isr_stack_top() { return reinterpret_cast<uintptr_t>(dos_isr_stack) + sizeof dos_isr_stack; }

struct ForeignRun {
    uint16_t ss_after;
    uint32_t esp_after;
};

// INT 66h from a foreign stack with entry_a and entry_b installed.
const char* run_from_foreign_stack(Nesting how, ForeignRun* run) {
    uint16_t foreign = static_cast<uint16_t>(dos_program_segment + DOS_SEGMENT_PARAGRAPHS);
    second_foreign_segment = static_cast<uint16_t>(foreign + FOREIGN_SP / 16);
    if (static_cast<uint16_t>(memory_top_segment() - foreign) < 2 * FOREIGN_SP / 16)
        return "no memory past the segment";
    FarPtr saved_a = vector_get(VEC_TEST_A);
    FarPtr saved_b = vector_get(VEC_TEST_B);
    vector_set(VEC_TEST_A, entry_address(entry_a));
    vector_set(VEC_TEST_B, entry_address(entry_b));
    clear_seen();
    canary_intact = false;
    nesting = how;
    soft_int_on_foreign_stack<VEC_TEST_A>(foreign, &run->ss_after, &run->esp_after);
    nesting = NEST_NONE;
    vector_set(VEC_TEST_A, saved_a);
    vector_set(VEC_TEST_B, saved_b);
    if (run->ss_after != foreign || run->esp_after != FOREIGN_SP) return "foreign SS:ESP not restored";
    if (seen_a.calls != 1 || seen_b.calls != 1) return "bodies not run once each";
    if (dos_isr_sp != isr_stack_top()) return "private stack slice not given back";
    return nullptr;
}

bool in_slice(uint32_t esp, uint16_t slice) {
    uintptr_t hi = isr_stack_top() - slice * PLATFORM_DOS_ISR_SLICE;
    return esp < hi && esp >= hi - PLATFORM_DOS_ISR_SLICE;
}

const char* check_private_stack() {
    ForeignRun run;
    if (const char* failure = run_from_foreign_stack(NEST_SAME_STACK, &run)) return failure;
    uint16_t ours = dos_program_segment;
    if (seen_a.ss != ours || seen_a.ds != ours) return "SS/DS not switched to the program segment";
    if (!in_slice(seen_a.esp, 0)) return "outer entry not in the private stack's top slice";
    if (seen_b.ss != ours) return "nested entry changed SS";
    if (!in_slice(seen_b.esp, 0) || seen_b.esp >= seen_a.esp)
        return "nested entry not below the outer one in the same slice";
    return nullptr;
}

const char* check_slices() {
    ForeignRun run;
    if (const char* failure = run_from_foreign_stack(NEST_FOREIGN_STACK, &run)) return failure;
    if (!in_slice(seen_a.esp, 0)) return "outer entry not in the top slice";
    if (!in_slice(seen_b.esp, 1)) return "entry from the second foreign stack not in the next slice";
    if (!canary_intact) return "the outer entry's frame or stack was overwritten";
    return nullptr;
}

// ---- Timer checks -----------------------------------------------------------

FarPtr saved_timer;
volatile uint32_t chain_ticks;
volatile uint16_t shared_count;
volatile uint32_t fast_ticks;
volatile uint16_t fast_to_chain;

void chain_body() {
    chain_ticks = chain_ticks + 1;
    call_as_interrupt(saved_timer);
}
PLATFORM_INTERRUPT_ENTRY(chain_entry, chain_body);

// 3 per tick, so that a foreground update lost to a split read-modify-write
// shows as a total that is off.
void fast_body() {
    count_add(&shared_count, 3);
    fast_ticks = fast_ticks + 1;
    fast_to_chain = static_cast<uint16_t>(fast_to_chain - 1);
    if (fast_to_chain == 0) {
        fast_to_chain = FAST_PER_BIOS;
        call_as_interrupt(saved_timer);
    } else {
        port_out(PIC_CMD, PIC_EOI);
    }
}
PLATFORM_INTERRUPT_ENTRY(fast_entry, fast_body);

void install_timer(const InterruptEntry& entry) {
    saved_timer = vector_get(VEC_TIMER);
    irq_disable();
    vector_set(VEC_TIMER, entry_address(entry));
    irq_enable();
}
void restore_timer() {
    irq_disable();
    vector_set(VEC_TIMER, saved_timer);
    irq_enable();
}
uint32_t read32(volatile uint32_t* v) {
    irq_disable();
    uint32_t x = *v;
    irq_enable();
    return x;
}

const char* check_chain() {
    install_timer(chain_entry);
    uint32_t bios0 = bios_ticks();
    uint32_t ours0 = read32(&chain_ticks);
    uint32_t spins = 0;
    while (bios_ticks() - bios0 < 18 && ++spins < SPIN_LIMIT) {
    }
    uint32_t bios = bios_ticks() - bios0;
    uint32_t ours = read32(&chain_ticks) - ours0;
    restore_timer();
    if (bios < 18) return "the BIOS clock did not advance through the chain";
    if (ours + 1 < bios || ours > bios + 1) return "entry and BIOS counted different ticks";
    return nullptr;
}

void set_pit(uint16_t divisor) {
    irq_disable();
    port_out(PIT_CTRL, PIT_CH0_LOHI_MODE3);
    port_out(PIT_CH0, static_cast<uint8_t>(divisor & 0xFF));
    port_out(PIT_CH0, static_cast<uint8_t>(divisor >> 8));
    irq_enable();
}

const char* check_count() {
    fast_to_chain = FAST_PER_BIOS;
    install_timer(fast_entry);
    set_pit(FAST_DIVISOR);
    uint32_t mine = 0;
    uint32_t spins = 0;
    while (read32(&fast_ticks) < FAST_TICKS && ++spins < SPIN_LIMIT) {
        for (int16_t i = 0; i < 100; ++i) {
            count_add(&shared_count, 1);
            ++mine;
        }
    }
    set_pit(0);
    restore_timer();
    uint32_t ticks = fast_ticks;
    static char text[80];
    if (ticks < FAST_TICKS) return "the fast timer did not run";
    uint16_t expected = static_cast<uint16_t>((mine + 3 * ticks) & 0xFFFF);
    if (shared_count != expected) {
        snprintf(text, sizeof text, "count %d, expected %d", static_cast<int>(shared_count),
                 static_cast<int>(expected));
        return text;
    }
    printf("count: %ld foreground adds against %ld timer adds\n", static_cast<long>(mine),
           static_cast<long>(ticks));
    return nullptr;
}

}  // namespace

int main(int, char**) {
    report("startup", check_startup());
    report("vectors", check_vectors());
    report("entry", check_entry());
    report("private", check_private_stack());
    report("slices", check_slices());
    report("chain", check_chain());
    report("count", check_count());
    return failures == 0 ? 0 : 1;
}
