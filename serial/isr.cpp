// The interrupt service body: asks the UART why it interrupted, moves bytes
// between the UART and the rings, counts line errors, runs the interrupt-side
// halves of XON/XOFF, RTS/CTS, the DSR hold and the DCD/DSR gates, and
// acknowledges the 8259.
//
// Entered with interrupts disabled. The first IER or MCR update enables them
// (the 8259 still holds back this IRQ and lower ones until the end of
// interrupt), so from then on a higher-priority handler may nest here; the
// routine itself never enables interrupts any other way.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"

constinit volatile uint32_t isr_entries = 0;
constinit volatile uint32_t isr_idle_count = 0;
constinit volatile uint32_t isr_unknown_count = 0;

namespace {

// A UART that keeps reporting work (a failing part, a peer sending faster
// than the passes drain) must not keep the machine in this routine for ever.
constexpr uint8_t MAX_PASSES = 17;
constexpr uint8_t STATUS_MSR_LINES = 0xF0;   // CTS, DSR, RI, DCD
constexpr uint8_t STATUS_LSR_ERRORS = 0x0F;  // OE, PE, FE, BI after the shift

// The working state of one invocation; nothing of it outlives the interrupt.
struct IsrRun {
    ComPort* port;
    uint16_t base;  // uart_base(port), read once
    uint8_t burst;  // bytes per receive or transmit step
    bool rearm_allowed;
    bool line_error;  // cleared at the start of every dispatch pass
};

void bump(volatile int16_t* counter) { *counter = static_cast<int16_t>(*counter + 1); }

// ---- Receive step -----------------------------------------------------------

void count_line_errors(ComPort* port, uint8_t lsr) {
    if (lsr & UART_LSR_PE) bump(&port->parity_errors);
    if (lsr & UART_LSR_FE) bump(&port->framing_errors);
    if (lsr & UART_LSR_OE) bump(&port->overrun_errors);
    if (lsr & UART_LSR_BI) bump(&port->break_count);
}

void rx_store(ComPort* port, uint8_t byte) {
    if (rx_put_at_head(byte, port)) port->rx_total = port->rx_total + 1;
}

uint8_t status_byte(uint8_t msr, uint8_t lsr) {
    return static_cast<uint8_t>((msr & STATUS_MSR_LINES) | ((lsr >> 1) & STATUS_LSR_ERRORS));
}

void hold_peer_by_rts(ComPort* port) {
    port->rx_enabled = 0;
    port->rts_raised = 0;
    com_mcr_update(COM_CLEAR, UART_MCR_RTS, port);
}

// Straight to THR, without an LSR test: the routine never waits, and the
// peer has to hear it before the ring overflows.
void hold_peer_by_xoff(const IsrRun& run) {
    ComPort* port = run.port;
    write_reg(run.base, UART_TX, static_cast<uint8_t>(port->xoff_char));
    port->flow_event = FLOW_XOFF_SENT;
    port->xoff_sent = 1;
    port->rx_enabled = 0;
}

void hold_transmitter(ComPort* port) {
    port->flow_event = FLOW_XOFF_RECEIVED;
    port->tx_held = 1;
    port->tx_active = 0;
    com_ier_update(COM_CLEAR, UART_IER_THRI, port);
}

// Returns whether c is still to be stored: a specific XON that releases the
// hold is consumed; with "any character" the releasing byte is data.
bool release_transmitter(ComPort* port, int16_t c) {
    port->flow_event = FLOW_XON_RECEIVED;
    port->tx_held = 0;
    bool store = c != port->xon_char;
    com_start_tx(port);
    return store;
}

bool software_flow_step(const IsrRun& run, uint8_t byte) {
    ComPort* port = run.port;
    if (port->rx_count >= port->rx_high_water && port->xoff_sent == 0) hold_peer_by_xoff(run);
    if (port->xonxoff == COM_XONXOFF_HOLD_PEER) return true;
    int16_t c = byte;
    if (c == port->xoff_char) {
        if (port->tx_held == 0) hold_transmitter(port);
        return true;
    }
    if (port->tx_held == 1 && (c == port->xon_char || port->xon_char == COM_XON_ANY))
        return release_transmitter(port, c);
    return true;
}

void receive_one(IsrRun& run, uint8_t lsr) {
    ComPort* port = run.port;
    port->lsr_seen = static_cast<uint16_t>(port->lsr_seen | lsr);
    if (lsr & UART_LSR_ERRORS) {
        count_line_errors(port, lsr);
        run.line_error = true;
    }
    bool store = true;
    uint8_t byte = read_reg(run.base, UART_RX);
    // Before the byte is stored: the fill it arrived at decides.
    if (port->rts_mode == COM_RTS_CTS && port->rx_count >= port->rx_high_water) hold_peer_by_rts(port);
    if (port->xonxoff != COM_XONXOFF_OFF && !run.line_error) store = software_flow_step(run, byte);
    if (!store) return;
    if (static_cast<int16_t>(byte) == port->match_char) bump(&port->match_count);
    rx_store(port, byte);
    if (port->status_words != 0) rx_store(port, status_byte(read_reg(run.base, UART_MSR), lsr));
}

void receive_step(IsrRun& run) {
    for (uint8_t i = 0; i < run.burst; ++i) {
        uint8_t lsr = read_reg(run.base, UART_LSR);
        if (!(lsr & UART_LSR_DR)) {
            if (i == 0) (void)read_reg(run.base, UART_RX);
            return;
        }
        receive_one(run, lsr);
    }
}

// ---- Transmit step ------------------------------------------------------------

// The stop sequence.
void stop_transmitter(ComPort* port, uint16_t base) {
    port->tx_active = 0;
    ier_update_at(reg_address(base, UART_IER), COM_CLEAR, UART_IER_THRI);
}

// Writes the next n queued bytes to THR (n at most tx_count) and takes them
// from the ring: data read before the count shrinks. The ring holds them in
// one piece, or two when they reach round its end.
[[gnu::always_inline]] inline void send_block(ComPort* port, uint16_t thr, uint16_t n) {
    uint16_t tail = port->tx_tail;
    uint16_t to_end = static_cast<uint16_t>(port->tx_size - tail);
    if (n < to_end) {
        port_out_block(thr, port->tx_buf + tail, n);
        tail = static_cast<uint16_t>(tail + n);
    } else {
        port_out_block(thr, port->tx_buf + tail, to_end);
        tail = static_cast<uint16_t>(n - to_end);
        port_out_block(thr, port->tx_buf, tail);
    }
    port->tx_tail = tail;
    count_sub(&port->tx_count, n);
    count_add32(&port->tx_total, n);
}

// The burst of a transmitter under neither RTS/CTS nor XON/XOFF. Each
// iteration either sends the next byte or, finding the transmitter stopped
// or the ring empty, runs the stop sequence. The routine has the ring to
// itself meanwhile (the foreground, the only one that adds, cannot run), so
// the bytes of the burst are known up front and go out as one block. The
// byte that empties the ring is followed by the stop sequence, and every
// iteration left runs it again: after the first, tx_active is already 0
// and what is left of the sequence is its IER update.
void send_burst(ComPort* port, uint16_t base, uint8_t burst) {
    uint8_t stops = burst;
    if (port->tx_active != 0 && port->tx_count != 0) {
        uint16_t n = port->tx_count < burst ? port->tx_count : burst;
        send_block(port, reg_address(base, UART_TX), n);
        if (port->tx_count != 0) return;  // a whole burst sent, more queued
        stops = static_cast<uint8_t>(burst - n + 1);
    }
    port->tx_active = 0;
    uint16_t ier = reg_address(base, UART_IER);
    // Two a pass, to halve the loop's own instructions.
    if (stops & 1) ier_update_at(ier, COM_CLEAR, UART_IER_THRI);
    uint8_t pairs = static_cast<uint8_t>(stops >> 1);
    if (pairs == 0) return;
    do {
        ier_update_at(ier, COM_CLEAR, UART_IER_THRI);
        ier_update_at(ier, COM_CLEAR, UART_IER_THRI);
    } while (--pairs != 0);
}

// One byte of a burst under flow control.
void send_from_ring(const IsrRun& run) {
    ComPort* port = run.port;
    uint16_t tail = port->tx_tail;
    write_reg(run.base, UART_TX, port->tx_buf[tail]);
    if (++tail == port->tx_size) tail = 0;
    port->tx_tail = tail;
    count_sub(&port->tx_count, 1);
    count_add32(&port->tx_total, 1);
    if (port->tx_count == 0) stop_transmitter(run.port, run.base);
}

void gate_steps(ComPort* port, uint16_t base, uint8_t burst, uint8_t msr);

// Under COM_RTS_DSR. A DSR change that arrives while THR empty is pending
// is reported by IIR only after it (modem status has the lowest priority),
// and this read clears its delta: the receive gates act on it here, or the
// DSR gate would stay as the line was before.
bool dsr_allows_sending(const IsrRun& run, uint8_t msr) {
    gate_steps(run.port, run.base, run.burst, msr);
    return (msr & UART_MSR_DSR) != 0;
}

// Returns false when the pass must end: the line that holds the transmitter
// (CTS, or DSR under COM_RTS_DSR) is low.
bool peer_allows_sending(const IsrRun& run) {
    ComPort* port = run.port;
    uint8_t msr = read_reg(run.base, UART_MSR);
    if (port->rts_mode == COM_RTS_DSR) return dsr_allows_sending(run, msr);
    if (msr & UART_MSR_CTS) return true;
    if (port->rts_mode != COM_RTS_CTS) {
        // Request mode: ask the peer for clearance; the CTS rise restarts us.
        port->rts_raised = 1;
        com_mcr_update(COM_SET, UART_MCR_RTS, port);
    }
    return false;
}

// With software flow control on, a 16550A burst leaves one FIFO slot free:
// the XOFF at high water goes straight to THR without a test, and a full
// FIFO would drop it, leaving the peer sending into a full ring.
uint8_t transmit_burst(const IsrRun& run) {
    bool keep_slot = run.burst > 1 && run.port->xonxoff != COM_XONXOFF_OFF;
    return keep_slot ? static_cast<uint8_t>(run.burst - 1) : run.burst;
}

void transmit_step(IsrRun& run) {
    ComPort* port = run.port;
    if (!(read_reg(run.base, UART_LSR) & UART_LSR_THRE)) {
        // Re-arming now would only produce another THR-empty interrupt that
        // this pass could not serve either.
        run.rearm_allowed = false;
        return;
    }
    if (port->rts_mode == COM_RTS_OFF && port->xonxoff == COM_XONXOFF_OFF) {
        send_burst(port, run.base, run.burst);  // no FIFO slot to keep
        return;
    }
    uint8_t burst = transmit_burst(run);
    for (uint8_t i = 0; i < burst; ++i) {
        if (port->tx_active == 0) {
            stop_transmitter(run.port, run.base);
            continue;
        }
        if (port->tx_count == 0) {
            if (port->rts_mode == COM_RTS_REQUEST) {
                port->rts_raised = 0;
                com_mcr_update(COM_CLEAR, UART_MCR_RTS, port);
            }
            stop_transmitter(run.port, run.base);
            continue;
        }
        if (port->rts_mode != COM_RTS_OFF && !peer_allows_sending(run)) return;
        if (port->xonxoff != COM_XONXOFF_OFF && port->tx_held != 0) continue;
        send_from_ring(run);
    }
}

// ---- Modem-status step -----------------------------------------------------------

// Discards whatever the UART received while the gate was closed.
void flush_receiver(uint16_t base, uint8_t burst) {
    for (uint8_t i = 0; i < burst; ++i) (void)read_reg(base, UART_RX);
}

// A gate lets the receiver run while it is off or while its line is up.
bool gate_allows(int16_t gate, int16_t present) { return gate == 0 || present != 0; }

// The fields as byte offsets into the record: a third of the size of member
// pointers, which are four bytes each here.
struct GatedLine {
    uint8_t delta;    // its MSR delta bit; the level sits MSR_DELTA_SHIFT bits above
    uint8_t gate;     // offset of the line's gate field (a volatile int16_t)
    uint8_t present;  // offset of its present field (a volatile int16_t)
};
static_assert(sizeof(ComPort::dsr_gate) == 2 && sizeof(ComPort::dsr_present) == 2 &&
                  sizeof(ComPort::dcd_gate) == 2 && sizeof(ComPort::dcd_present) == 2 &&
                  offsetof(ComPort, dsr_present) <= 0xFF,
              "the gate fields are 16-bit and reached by a byte offset");
static_assert((UART_MSR_DCD >> MSR_DELTA_SHIFT) == UART_MSR_DDCD,
              "the DCD delta is its level shifted down by four");

// DSR judged first, so that a rise of both lines together opens the receiver.
constexpr GatedLine GATED_LINES[] = {
    {UART_MSR_DDSR, offsetof(ComPort, dsr_gate), offsetof(ComPort, dsr_present)},
    {UART_MSR_DDCD, offsetof(ComPort, dcd_gate), offsetof(ComPort, dcd_present)},
};
volatile int16_t& field_at(ComPort* port, uint8_t offset) {
    return *reinterpret_cast<volatile int16_t*>(reinterpret_cast<uint8_t*>(port) + offset);
}

// The receive gates' half of the modem-status step. A gated line that
// drops closes the receiver; one that rises opens it once both gates allow
// it (the risen one now does).
void gate_steps(ComPort* port, uint16_t base, uint8_t burst, uint8_t msr) {
    for (const GatedLine& line : GATED_LINES) {
        if (!(msr & line.delta) || field_at(port, line.gate) == 0) continue;
        bool up = (msr & static_cast<uint8_t>(line.delta << MSR_DELTA_SHIFT)) != 0;
        field_at(port, line.present) = up;
        if (!up) {
            port->rx_enabled = 0;
            ier_update_at(reg_address(base, UART_IER), COM_CLEAR, RECEIVE_SOURCES);
        } else if (gate_allows(port->dsr_gate, port->dsr_present) &&
                   gate_allows(port->dcd_gate, port->dcd_present)) {
            flush_receiver(base, burst);
            port->rx_enabled = 1;
            ier_update_at(reg_address(base, UART_IER), COM_SET, RECEIVE_SOURCES);
        }
    }
}

void modem_status_step(const IsrRun& run) {
    ComPort* port = run.port;
    uint8_t msr = read_reg(run.base, UART_MSR);
    port->msr_seen = static_cast<uint16_t>(port->msr_seen | msr);
    gate_steps(port, run.base, run.burst, msr);
    restart_on_hold_release(msr, port);
}

// ---- Dispatch and exit ----------------------------------------------------------------

// Serves the one source IIR names; false once the UART has none pending.
bool dispatch_pass(IsrRun& run) {
    run.line_error = false;
    switch (read_reg(run.base, UART_IIR) & UART_IIR_ID) {
    case UART_IIR_MSI: modem_status_step(run); break;
    case UART_IIR_NO_INT: count_add32(&isr_idle_count, 1); return false;
    case UART_IIR_THRI: transmit_step(run); break;
    case UART_IIR_RDI:
    case UART_IIR_RLSI: receive_step(run); break;
    default:  // 3, 5, 7: an absent or failing UART (all ones)
        count_add32(&isr_unknown_count, 1);
        break;
    }
    return true;
}

// Writing IER 0 and back makes a UART that raises its IRQ only on the edge
// from idle to pending produce a fresh edge for anything still pending. The
// value goes back twice for the reason every IER update writes twice (see
// com_ier_update).
void rearm_ier(uint16_t base) {
    uint8_t ier = read_reg(base, UART_IER);
    write_reg(base, UART_IER, 0);
    write_reg(base, UART_IER, ier);
    write_reg(base, UART_IER, ier);
}

// After the pass limit: whether the UART still has a source pending, and if
// so a fresh edge for it (see com_isr). Out of line and given only the base,
// so that the passes keep their registers.
[[gnu::noinline]] void rearm_if_pending(uint16_t base) {
    switch (read_reg(base, UART_IIR) & UART_IIR_ID) {
    case UART_IIR_MSI:
    case UART_IIR_THRI:
    case UART_IIR_RDI:
    case UART_IIR_RLSI: rearm_ier(base); break;
    default: break;  // none pending, or an absent or failing UART
    }
}

}  // namespace

void gates_on_modem_status(uint8_t msr, ComPort* port) {
    gate_steps(port, uart_base(port), com_uart_burst(port), msr);
}

void com_isr(ComPort* port) {
    // Interrupts are still disabled here; the one add is simply the shortest.
    count_add32(&isr_entries, 1);
    IsrRun run{port, uart_base(port), com_uart_chip(port).burst, true, false};
    for (uint8_t pass = 0; pass < MAX_PASSES; ++pass) {
        if (!dispatch_pass(run)) {
            if (port->ier_rearm != 0 && run.rearm_allowed) rearm_ier(run.base);
            port_out(PIC_CMD, PIC_EOI);
            return;
        }
    }
    // Left by the limit with a source still pending (a peer that sends
    // faster than the processor takes bytes in), the IRQ line stays up, and
    // an 8259 or a UART that reacts to the rising edge only would never
    // interrupt again: a re-arm gives the fresh edge, and what the processor
    // cannot take in is dropped and counted. A UART that reads all ones (or
    // any code no UART reports) gets none, or it would hold the machine here.
    rearm_if_pending(run.base);
    port_out(PIC_CMD, PIC_EOI);
}
