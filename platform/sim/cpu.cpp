// The CPU side of the simulated PC: the interrupt flag, simulated time, and
// the delivery of PIC requests through the vector table, in deterministic
// steps or from the free-running host timer signal.
#include "platform/sim/machine.h"

namespace simpc {
namespace {

bool auto_delivery() {
    return machine_state.cpu.free_running.load() || machine_state.cpu.delivering > 0;
}

void busy_enter() { machine_state.cpu.busy.fetch_add(1); }
void busy_leave() { machine_state.cpu.busy.fetch_sub(1); }

// After a section or an STI: the interrupt line is looked at again, as the
// CPU does after every instruction.
void line_check() {
    if (!auto_delivery() || machine_state.cpu.busy.load() != 0) return;
    if (machine_state.cpu.work.load() || (machine_state.cpu.iflag.load() && pic_request_pending()))
        service();
}

void poll_lines(uint64_t t) {
    for (Uart& u : machine_state.uarts)
        if (u.present) uart_poll_line(u, t);
}

// A peer decides in time when to send (after a pause, at a hold's end), so
// while one waits for an idle line it is asked at least every PEER_POLL_NS,
// even across a stretch without device events.
bool peer_waiting() {
    for (const Uart& u : machine_state.uarts)
        if (u.present && u.peer && !u.rx_busy) return true;
    return false;
}

}  // namespace

void enter() { busy_enter(); }

void leave() {
    busy_leave();
    line_check();
}

// Devices run on without deliveries; the caller holds the sim busy.
void advance_span(uint64_t t) {
    while (machine_state.cpu.now_ns < t) {
        poll_lines(machine_state.cpu.now_ns);
        uint64_t e = next_device_event();
        if (peer_waiting() && machine_state.cpu.now_ns + PEER_POLL_NS < e)
            e = machine_state.cpu.now_ns + PEER_POLL_NS;
        advance_devices_to(e < t ? e : t);
    }
}

// In free-running mode an I/O instruction takes bus time, as on the ISA bus,
// so that simulated time also passes inside handlers (which otherwise run in
// no time at all, between two signals): a timer request can then come up
// while a UART handler runs and be taken where that handler sets IF.
void leave_port() {
    if (machine_state.cpu.free_running.load() && machine_state.cpu.busy.load() == 1)
        advance_span(machine_state.cpu.now_ns + PORT_ACCESS_NS);
    leave();
}

uint64_t next_device_event() {
    uint64_t t = pit_next_event();
    for (const Uart& u : machine_state.uarts) {
        if (!u.present) continue;
        uint64_t e = uart_next_event(u);
        if (e < t) t = e;
    }
    return t;
}

void advance_devices_to(uint64_t t) {
    machine_state.cpu.now_ns = t;
    for (Uart& u : machine_state.uarts)
        if (u.present) uart_advance_to(u, t);
    pit_advance_to(t);
    poll_lines(t);
}

// Steps from event to event (never further than max_step) so that, when
// delivering, a handler runs at the simulated time its request was raised.
// What is pending is delivered before the devices move on: a request that
// came up while IF was clear is taken at the STI, not one event later (on
// a 16450 the next received byte would overwrite RBR by then).
void run_until(uint64_t target, bool deliver, uint64_t max_step) {
    for (;;) {
        if (deliver && machine_state.cpu.iflag.load()) deliver_all();
        busy_enter();
        uint64_t now = machine_state.cpu.now_ns;
        if (now >= target) {
            busy_leave();
            break;
        }
        poll_lines(now);
        uint64_t t = next_device_event();
        if (max_step != NEVER && now + max_step < t) t = now + max_step;
        if (peer_waiting() && now + PEER_POLL_NS < t) t = now + PEER_POLL_NS;
        if (target < t) t = target;
        advance_devices_to(t);
        busy_leave();
    }
}

// INTA and the CPU's interrupt sequence: IF is cleared in the same
// indivisible step as the acknowledge, and IRET sets it again. A handler
// that raises its own request again every time (an interrupt storm) would
// hang a PC; here the call gives up after MAX_DELIVERIES_PER_CALL so that
// a test sees the storm as a count instead of never returning.
int deliver_all() {
    int n = 0;
    while (machine_state.cpu.iflag.load() && n < MAX_DELIVERIES_PER_CALL) {
        busy_enter();
        int irq = pic_acknowledge();
        FarPtr handler{0, 0};
        if (irq >= 0) {
            machine_state.cpu.iflag.store(false);
            handler = machine_state.vectors[IRQ_VECTOR_BASE + irq];
        }
        busy_leave();
        if (irq < 0) break;
        machine_state.cpu.delivering++;
        invoke(handler);
        machine_state.cpu.delivering--;
        machine_state.cpu.delivered++;
        n++;
        machine_state.cpu.iflag.store(true);
    }
    return n;
}

// Performs what the interrupt line asks for: in free-running mode the time
// the signals granted, then every deliverable request.
// Granted time is only spent at the foreground level with IF set. A signal
// that finds IF clear keeps its grant for the STI: a cli section lasts a
// few instructions on a PC, not a whole grant, and spending the grant
// inside it would let a 16450 overrun where a PC would not. Likewise a
// signal that lands while a handler runs leaves its grant until after the
// handler's IRET: the handler takes the bus time of its own accesses on a
// PC, however long the host takes to run it (a descheduled thread, a
// sanitizer), and a grant spent at one of its STIs would fill the receive
// FIFO behind its back. (Time still passes inside both by the bus time of their port
// accesses, so polling loops go on and a timer request can nest.)
void service() {
    if (machine_state.cpu.busy.load() != 0) {
        machine_state.cpu.work.store(true);
        return;
    }
    if (!machine_state.cpu.free_running.load() || machine_state.cpu.in_service.load() > 0) {
        // Deterministic nesting, or inside a handler that a service is
        // delivering: a new grant waits for the foreground level (that
        // service's loop, or the next signal or STI there).
        if (machine_state.cpu.iflag.load()) deliver_all();
        return;
    }
    if (!machine_state.cpu.iflag.load()) {
        machine_state.cpu.work.store(true);
        return;
    }
    // Every delivery of this service, the last included, happens inside the
    // bracket, so that a signal during one of its handlers only marks work.
    // Time is spent only for a signal that asked (work): one pass, up to the
    // time granted when it began. The signals that come meanwhile leave
    // their grants to the next signal, and a request that the foreground's
    // own port write raised is only delivered. Were the foreground to spend
    // those grants too, an STI would never return once a grant takes longer
    // to simulate than a signal period (a sanitizer, a starved host), and
    // each kick of an idle transmitter would cost the foreground a grant.
    machine_state.cpu.in_service.fetch_add(1);
    if (machine_state.cpu.work.exchange(false))
        run_until(machine_state.cpu.target_ns.load(), true, NEVER);
    else
        deliver_all();
    machine_state.cpu.work.store(false);
    machine_state.cpu.in_service.fetch_sub(1);
}

}  // namespace simpc

// ---- platform operations: interrupt flag and software interrupts ------------------------

void irq_disable() {
    simpc::machine_state.cpu.iflag.store(false);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void irq_enable() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    simpc::machine_state.cpu.iflag.store(true);
    simpc::line_check();
}

void call_as_interrupt(FarPtr handler) {
    using namespace simpc;
    bool saved = machine_state.cpu.iflag.exchange(
        false);  // pushf, and the handler starts with IF as INT leaves it
    invoke(handler);
    machine_state.cpu.iflag.store(saved);  // its IRET pops the pushed flags
    if (saved) line_check();
}
