// The test-facing API of sim.h: reset, UARTs, time, trace, line side and
// the state readers.
#include "platform/sim/machine.h"

#include <algorithm>

namespace simpc {
Machine machine_state;
FarPtr sim_default_address(uint8_t vector);
}  // namespace simpc

using namespace simpc;

namespace {

constexpr uint64_t DEFAULT_STEP_NS = 10000;

// Leaves free_running alone: sim_reset has already cleared it through sim_free_run_stop. IF starts
// set, so requests can be delivered without an irq_enable first.
void reset_cpu() {
    machine_state.cpu.iflag.store(true);
    machine_state.cpu.busy.store(0);
    machine_state.cpu.work.store(false);
    machine_state.cpu.target_ns.store(0);
    machine_state.cpu.in_service.store(0);
    machine_state.cpu.in_signal.store(0);
    machine_state.cpu.delivering = 0;
    machine_state.cpu.now_ns = 0;
    machine_state.cpu.delivered = 0;
}

// The static vector gives sim_uart_sent something that outlives the call to refer to when no UART
// has the given base.
const std::vector<SimTxByte>& no_bytes() {
    static const std::vector<SimTxByte> empty;
    return empty;
}

// Runs f under a Section, so a signal cannot change the UART halfway through. With an unknown base
// f is not called, and the callers' initial values (0, false, zeroed registers) become their
// results.
template <typename F>
void with_uart(uint16_t base, F f) {
    Section s;
    if (Uart* u = uart_by_base(base)) f(*u);
}

}  // namespace

void sim_reset() {
    // The signals must stop before anything else is reset, or a handler could run on a
    // half-cleared machine.
    sim_free_run_stop();
    for (Uart& u : machine_state.uarts) u.present = false;
    reset_cpu();
    pic_reset(machine_state.pic);
    pit_reset(machine_state.pit);
    vectors_reset();
    bios_data_reset();
    bus_reset();
    machine_state.trace.clear();
    machine_state.trace_on = true;
    machine_state.trace_dropped = 0;
}

// A program that never calls sim_reset (the sender run as a host program)
// starts on the same machine as a test does. Defined after `machine_state`,
// in its file, so that it runs after `machine_state` is constructed.
static const bool g_powered_on = (sim_reset(), true);

// A process that ends while free running (exit() from the program, a test
// that returned early) stops the signals before `machine_state` is
// destroyed: static objects of this file are destroyed in reverse order of
// definition.
struct PowerSwitch {
    ~PowerSwitch() { sim_free_run_stop(); }
};
static PowerSwitch g_power_switch;

// Adding a base that is already present initialises that UART again instead of using up a second
// slot. A new base takes the first absent slot, and with none left the call does nothing.
void sim_add_uart(uint16_t base, SimUartModel model, int irq) {
    Section s;
    Uart* u = uart_by_base(base);
    if (!u)
        u = std::find_if(std::begin(machine_state.uarts), std::end(machine_state.uarts),
                         [](const Uart& x) { return !x.present; });
    if (u == std::end(machine_state.uarts)) return;
    uart_init(*u, base, model, irq);
    // sim_free_run_start reserves storage only for the UARTs present at that time, so one added
    // later needs its own reservation before signals append to its vectors.
    if (machine_state.cpu.free_running.load()) reserve_uart_storage(*u);
}

uint64_t sim_now_ns() { return machine_state.cpu.now_ns; }

// Devices run on but no handler is called, so requests raised on the way stay with the PIC until
// something delivers them.
void sim_advance(uint64_t ns) { run_until(machine_state.cpu.now_ns + ns, false, NEVER); }

int sim_deliver() {
    uint64_t before = machine_state.cpu.delivered;
    deliver_all();
    // The return value of deliver_all counts only its own loop. A handler that sets IF can start
    // an inner delivery, which shows up only in the shared counter.
    return static_cast<int>(machine_state.cpu.delivered - before);  // nested deliveries included
}

// The step is an upper bound, since run_until also stops at device events. With step_ns 0, no
// nearer event and no waiting peer, a run of 25000 ns from time 0 stops at 10000, 20000 and 25000.
void sim_run(uint64_t ns, uint64_t step_ns) {
    run_until(machine_state.cpu.now_ns + ns, true, step_ns ? step_ns : DEFAULT_STEP_NS);
}

bool sim_run_until(const std::function<bool()>& pred, uint64_t timeout_ns, uint64_t step_ns) {
    uint64_t end = machine_state.cpu.now_ns + timeout_ns;
    if (!step_ns) step_ns = DEFAULT_STEP_NS;
    // The predicate is asked before time moves and once more at the deadline, so a zero timeout
    // still tests it once. run_until delivers after reaching its target, so with IF set the
    // predicate also sees the effects of requests raised at that very moment.
    for (;;) {
        if (pred()) return true;
        if (machine_state.cpu.now_ns >= end) return false;
        run_until(std::min(end, machine_state.cpu.now_ns + step_ns), true, step_ns);
    }
}

bool sim_interrupt_flag() { return machine_state.cpu.iflag.load(); }

// ---- trace ---------------------------------------------------------------------------

const std::vector<SimIo>& sim_trace() { return machine_state.trace; }

// The capacity survives clear(), so a trace reserved for free running can be cleared without
// losing its room.
void sim_trace_clear() {
    Section s;
    machine_state.trace.clear();
    machine_state.trace_dropped = 0;
}

void sim_trace_enable(bool on) {
    Section s;
    machine_state.trace_on = on;
}

size_t sim_trace_dropped() { return machine_state.trace_dropped; }

void sim_script_reads(uint16_t port, const std::vector<uint8_t>& values) {
    Section s;
    bus_script_reads(port, values);
}

// ---- UART line side ----------------------------------------------------------------------

void sim_uart_peer_send(uint16_t base, const uint8_t* data, size_t n, uint8_t lsr_errors) {
    with_uart(base, [&](Uart& u) {
        for (size_t i = 0; i < n; ++i) uart_peer_enqueue(u, data[i], lsr_errors);
        // Polling at the present time lets the line react to the new bytes now instead of at the
        // next time step.
        uart_poll_line(u, machine_state.cpu.now_ns);
    });
}

size_t sim_uart_peer_pending(uint16_t base) {
    size_t n = 0;
    // Entries before peer_head are consumed but still stored, and a byte being received counts as
    // pending. With 5 entries, peer_head at 2 and rx_busy set, the result is 5 - 2 + 1 = 4.
    with_uart(base, [&](Uart& u) { n = u.peer_queue.size() - u.peer_head + (u.rx_busy ? 1 : 0); });
    return n;
}

// Returns the live vector, not a copy: bytes sent later are appended to it and sim_uart_sent_clear
// empties it.
const std::vector<SimTxByte>& sim_uart_sent(uint16_t base) {
    Section s;
    Uart* u = uart_by_base(base);
    return u ? u->sent : no_bytes();
}

void sim_uart_sent_clear(uint16_t base) {
    with_uart(base, [](Uart& u) {
        u.sent.clear();
        u.sent_overflow = 0;
    });
}

size_t sim_uart_sent_overflow(uint16_t base) {
    size_t n = 0;
    with_uart(base, [&](Uart& u) { n = u.sent_overflow; });
    return n;
}

size_t sim_uart_tx_lost(uint16_t base) {
    size_t n = 0;
    with_uart(base, [&](Uart& u) { n = u.tx_lost; });
    return n;
}

void sim_uart_attach_peer(uint16_t base, SimPeer* peer) {
    with_uart(base, [&](Uart& u) {
        u.peer = peer;
        uart_poll_line(u, machine_state.cpu.now_ns);
    });
}

void sim_uart_set_cts(uint16_t base, bool on) {
    with_uart(base, [&](Uart& u) { uart_set_modem_input(u, UART_MSR_CTS, on); });
}
void sim_uart_set_dsr(uint16_t base, bool on) {
    with_uart(base, [&](Uart& u) { uart_set_modem_input(u, UART_MSR_DSR, on); });
}
void sim_uart_set_dcd(uint16_t base, bool on) {
    with_uart(base, [&](Uart& u) { uart_set_modem_input(u, UART_MSR_DCD, on); });
}
void sim_uart_set_ri(uint16_t base, bool on) {
    with_uart(base, [&](Uart& u) { uart_set_modem_input(u, UART_MSR_RI, on); });
}

// The output pins: in loopback the data sheets force them inactive.
static bool drives(uint16_t base, uint8_t mcr_bit) {
    bool on = false;
    with_uart(base, [&](Uart& u) { on = (u.mcr & mcr_bit) && !(u.mcr & UART_MCR_LOOP); });
    return on;
}
bool sim_uart_rts(uint16_t base) { return drives(base, UART_MCR_RTS); }
bool sim_uart_dtr(uint16_t base) { return drives(base, UART_MCR_DTR); }

// Reports the LCR bit alone; unlike RTS and DTR, it is not masked by loopback.
bool sim_uart_break(uint16_t base) {
    bool on = false;
    with_uart(base, [&](Uart& u) { on = (u.lcr & UART_LCR_SBC) != 0; });
    return on;
}

// Takes all fields under one Section, so they belong to the same moment. It bypasses the bus, so
// it adds nothing to the trace and uses up no scripted reads.
SimUartRegs sim_uart_regs(uint16_t base) {
    SimUartRegs r{};
    with_uart(base, [&](Uart& u) {
        r = SimUartRegs{u.ier,           u.lcr,     u.mcr,      u.scr,     u.fcr,
                        uart_divisor(u), u.fifo_on, u.tx_count, u.rx_count};
    });
    return r;
}

// Switching either way drops what was latched, so a source held under the old setting does not
// carry over.
void sim_uart_latch_rx_source(uint16_t base, bool on) {
    with_uart(base, [&](Uart& u) {
        u.rx_latching = on;
        u.rx_ipending = false;
    });
}

void sim_uart_stall_tx(uint16_t base, bool stalled) {
    with_uart(base, [&](Uart& u) { uart_set_stalled(u, stalled); });
}

// ---- PIC, PIT, speaker, vectors, keyboard -------------------------------------------------

uint8_t sim_pic_imr() { return machine_state.pic.imr; }
uint8_t sim_pic_isr() { return machine_state.pic.isr; }
uint8_t sim_pic_irr() { return machine_state.pic.irr; }
uint32_t sim_eoi_count() { return machine_state.pic.eoi_count; }
// This is the raw count, in which 0 stands for the 8253's full 65536.
uint16_t sim_pit_ch0_divisor() { return machine_state.pit.ch[0].count; }
uint32_t sim_bios_ticks() { return machine_state.bios_ticks; }

bool sim_speaker_on() {
    return (machine_state.pit.port61 & (SPEAKER_GATE | SPEAKER_DATA)) == (SPEAKER_GATE | SPEAKER_DATA);
}

uint32_t sim_speaker_hz() {
    if (!sim_speaker_on()) return 0;
    // A count of 0 means 65536 and would otherwise divide by zero. A count of 1193 gives 1193182 /
    // 1193 = 1000 Hz, and 0 gives 18 Hz, both rounded down.
    uint32_t count = machine_state.pit.ch[2].count ? machine_state.pit.ch[2].count : 65536u;
    return PIT_INPUT_HZ / count;
}

FarPtr sim_default_vector(uint8_t vector) { return sim_default_address(vector); }
uint32_t sim_vector_calls(uint8_t vector) { return machine_state.default_calls[vector]; }
uint32_t sim_stray_calls() { return machine_state.stray_calls; }

// Looks the vector up at each call, so the handler installed at that moment runs, with IF clear
// until it returns.
void sim_ctrl_break() { call_as_interrupt(vector_get(VEC_CTRL_BREAK)); }
void sim_ctrl_c() { call_as_interrupt(vector_get(VEC_CTRL_C)); }
