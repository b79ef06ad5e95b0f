// The 8250/16450/16550A model: register reads and writes with their side
// effects, the interrupt sources and their priorities, the FIFOs, pacing of
// both shift registers by divisor and line format, modem lines and loopback.
#include <string.h>

#include "platform/sim/machine.h"

namespace simpc {
namespace {

constexpr uint8_t LSR_ERROR_BITS = UART_LSR_OE | UART_LSR_PE | UART_LSR_FE | UART_LSR_BI;
// Indexed by the top two bits of FCR, so 80h gives index 2, a trigger of 8 bytes.
constexpr uint8_t TRIGGER_LEVELS[4] = {1, 4, 8, 14};
constexpr int TIMEOUT_CHARS = 4;

bool has_fifo_model(const Uart& u) { return u.model == SimUartModel::U16550A; }
bool fifo_mode(const Uart& u) { return has_fifo_model(u) && u.fifo_on; }
int fifo_depth(const Uart& u) { return fifo_mode(u) ? UART_FIFO_DEPTH : 1; }
bool loopback(const Uart& u) { return (u.mcr & UART_MCR_LOOP) != 0; }
bool dlab(const Uart& u) { return (u.lcr & UART_LCR_DLAB) != 0; }
uint8_t trigger_level(const Uart& u) { return TRIGGER_LEVELS[u.fcr >> 6]; }
uint64_t now() { return machine_state.cpu.now_ns; }
uint64_t char_time(const Uart& u) { return uart_char_time_ns(u.lcr, uart_divisor(u)); }

// ---- interrupt sources ---------------------------------------------------------

bool rx_data_ready(const Uart& u) {
    // With the FIFOs on, bytes below the trigger level raise no received-data source; only the
    // timeout set by arm_timeout reports them.
    if (fifo_mode(u)) return u.rx_count >= trigger_level(u);
    return u.rx_count > 0;
}

// Returns one source, the highest in priority that IER enables, without clearing it. With received
// data and THR-empty both pending it reports the data first, and thr_ipending stays set until its
// turn comes.
uint8_t pending_source(const Uart& u) {
    if ((u.ier & UART_IER_RLSI) && (u.lsr_errors & LSR_ERROR_BITS)) return UART_IIR_RLSI;
    if ((u.ier & UART_IER_RDI) && (rx_data_ready(u) || u.rx_ipending)) return UART_IIR_RDI;
    if ((u.ier & UART_IER_RDI) && u.timeout_ipending) return UART_IIR_RX_TIMEOUT;
    if ((u.ier & UART_IER_THRI) && u.thr_ipending) return UART_IIR_THRI;
    if ((u.ier & UART_IER_MSI) && (u.msr_deltas & UART_MSR_DELTAS)) return UART_IIR_MSI;
    return UART_IIR_NO_INT;
}

// Must follow any change to IER, the error bits, the receive count or a pending flag, or the IRQ
// line keeps an outdated level. The line is recomputed from the IRQ number because several UARTs
// may share it.
void update_irq(Uart& u) {
    u.intr = pending_source(u) != UART_IIR_NO_INT;
    update_irq_line(u.irq);
}

// ---- modem lines ---------------------------------------------------------------

uint8_t modem_lines(const Uart& u) {
    // Loopback feeds the MCR outputs back as inputs and hides the peer's lines. MCR 1Ah (loop,
    // OUT2, RTS) therefore reads as DCD and CTS, 90h.
    if (loopback(u)) {
        uint8_t v = 0;
        if (u.mcr & UART_MCR_RTS) v |= UART_MSR_CTS;
        if (u.mcr & UART_MCR_DTR) v |= UART_MSR_DSR;
        if (u.mcr & UART_MCR_OUT1) v |= UART_MSR_RI;
        if (u.mcr & UART_MCR_OUT2) v |= UART_MSR_DCD;
        return v;
    }
    return static_cast<uint8_t>((u.cts ? UART_MSR_CTS : 0) | (u.dsr ? UART_MSR_DSR : 0) |
                                (u.ri ? UART_MSR_RI : 0) | (u.dcd ? UART_MSR_DCD : 0));
}

// Sets the delta bits for every line that changed since the MSR last looked;
// RI reports its trailing edge only, as the data sheets say.
void sample_modem_lines(Uart& u) {
    // Deltas accumulate until read_msr clears them: a line that goes on and off between two MSR
    // reads shows its old level but still has its delta set.
    uint8_t lines = modem_lines(u);
    uint8_t changed = lines ^ u.msr_lines;
    if (changed & UART_MSR_CTS) u.msr_deltas |= UART_MSR_DCTS;
    if (changed & UART_MSR_DSR) u.msr_deltas |= UART_MSR_DDSR;
    if (changed & UART_MSR_DCD) u.msr_deltas |= UART_MSR_DDCD;
    if ((changed & UART_MSR_RI) && !(lines & UART_MSR_RI)) u.msr_deltas |= UART_MSR_TERI;
    u.msr_lines = lines;
}

// ---- receiver ------------------------------------------------------------------

void arm_timeout(Uart& u) {
    // Each received byte and each RBR read restarts the wait and withdraws a timeout already
    // reported. At 9600 8N1 it is 4 x 1,041,666 ns, about 4.2 ms; with an empty or disabled FIFO
    // nothing is scheduled.
    u.timeout_ipending = false;
    u.timeout_at = (fifo_mode(u) && u.rx_count > 0) ? now() + TIMEOUT_CHARS * char_time(u) : NEVER;
}

// Leaves rx_ipending and the collected LSR errors alone, so a latched received-data source
// outlives the bytes. The caller has to run update_irq.
void clear_rx_fifo(Uart& u) {
    u.rx_head = 0;
    u.rx_count = 0;
    u.timeout_ipending = false;
    u.timeout_at = NEVER;
}

// A byte has been assembled by the receive shift register.
void receive_byte(Uart& u, RxSlot b) {
    int depth = fifo_depth(u);
    // On overrun a full FIFO keeps its 16 bytes and drops the new one; OE is set in either mode.
    if (u.rx_count >= depth) {
        u.lsr_errors |= UART_LSR_OE;
        if (depth == 1) {  // without a FIFO the new byte overwrites RBR
            u.rx[u.rx_head] = b;
            u.lsr_errors |= b.errors;
        }
    } else {
        // The slot wraps round the ring: head 14 with 3 bytes held stores at (14 + 3) % 16 = 1.
        u.rx[(u.rx_head + u.rx_count) % UART_FIFO_DEPTH] = b;
        if (u.rx_count == 0) u.lsr_errors |= b.errors;  // reaches the top at once
        u.rx_count++;
    }
    if (u.rx_latching && rx_data_ready(u)) u.rx_ipending = true;
    arm_timeout(u);
    update_irq(u);
}

uint8_t read_rbr(Uart& u) {
    // Reading an empty receiver returns the previous byte again and moves nothing.
    if (u.rx_count > 0) {
        u.rbr_last = u.rx[u.rx_head].value;
        u.rx_head = (u.rx_head + 1) % UART_FIFO_DEPTH;
        u.rx_count--;
        // Errors travel with their byte and enter LSR only when it becomes the next to be read, so
        // a driver can tell which byte they belong to.
        if (u.rx_count > 0 && fifo_mode(u)) u.lsr_errors |= u.rx[u.rx_head].errors;
    }
    // With a trigger of 8 and 9 bytes held, the first read leaves 8 and keeps the latch; the
    // second leaves 7 and drops it.
    if (!rx_data_ready(u)) u.rx_ipending = false;
    arm_timeout(u);
    update_irq(u);
    return u.rbr_last;
}

// Looks at the slots, not at lsr_errors, so the FIFO error bit stays set after an LSR read until
// the bad byte itself is read out or cleared.
bool fifo_holds_error(const Uart& u) {
    for (int i = 0; i < u.rx_count; ++i)
        if (u.rx[(u.rx_head + i) % UART_FIFO_DEPTH].errors) return true;
    return false;
}

// ---- transmitter ---------------------------------------------------------------

void thr_became_empty(Uart& u) {
    u.thr_ipending = true;
    update_irq(u);
}

// Moves the next byte from THR/FIFO into the shift register if it is free.
void start_transmit(Uart& u, uint64_t t) {
    // `t` is the moment the shift register became free. finish_transmit passes the end of the
    // previous character, so back-to-back characters follow without a gap.
    if (u.tsr_busy || u.stalled || u.tx_count == 0) return;
    u.tsr_value = u.tx[u.tx_head];
    u.tx_head = (u.tx_head + 1) % UART_FIFO_DEPTH;
    u.tx_count--;
    u.tsr_busy = true;
    // Format and divisor are fixed here for the character in flight; a later LCR or divisor write
    // affects only the next one.
    u.tsr_lcr = u.lcr;
    u.tsr_divisor = uart_divisor(u);
    u.tsr_done_at = t + uart_char_time_ns(u.tsr_lcr, u.tsr_divisor);
    // THR counts as empty once its last byte moves on, while that byte is still being shifted out.
    // One write to an idle UART thus raises THR-empty at once, with TEMT still clear.
    if (u.tx_count == 0) thr_became_empty(u);
}

void write_thr(Uart& u, uint8_t value) {
    int depth = fifo_depth(u);
    if (u.tx_count >= depth) {
        u.tx_lost++;
        if (depth == 1) u.tx[u.tx_head] = value;  // overwrites THR; the old byte is lost
    } else {
        u.tx[(u.tx_head + u.tx_count) % UART_FIFO_DEPTH] = value;
        u.tx_count++;
    }
    // Has to come before start_transmit, which sets the flag again when an idle shift register
    // takes the byte immediately.
    u.thr_ipending = false;
    start_transmit(u, now());
    update_irq(u);
}

// THR empty is an event of THR becoming empty: clearing a FIFO that held
// nothing raises no interrupt.
void clear_tx_fifo(Uart& u) {
    // Noted before the count is zeroed. The character already in the shift register is not touched
    // and still goes out.
    bool had_bytes = u.tx_count > 0;
    u.tx_head = 0;
    u.tx_count = 0;
    if (had_bytes && !u.stalled) thr_became_empty(u);
}

void record_sent(Uart& u, uint64_t t) {
    // An attached peer takes the byte in place of the record, so the sent list does not grow while
    // one is set.
    if (u.peer) {
        u.peer->on_byte(u.tsr_value, t);
        return;
    }
    SimTxByte b{u.tsr_value, t, u.tsr_lcr, u.tsr_divisor};
    if (!bounded_push(u.sent, b)) u.sent_overflow++;
}

void finish_transmit(Uart& u, uint64_t t) {
    // Must be cleared before start_transmit, which does nothing while the shift register is busy.
    // Loopback is judged here, at the end of the character, not when it started.
    u.tsr_busy = false;
    if (loopback(u))
        receive_byte(u, RxSlot{u.tsr_value, 0});
    else
        record_sent(u, t);
    start_transmit(u, t);
    update_irq(u);
}

// ---- registers -------------------------------------------------------------------

void write_ier(Uart& u, uint8_t value) {
    // The old value separates a change of the THRI bit from a rewrite: writing IER again with the
    // bit already set does not raise THR-empty a second time, while clearing the bit drops it.
    uint8_t old = u.ier;
    u.ier = value & 0x0F;
    // Enabling the THR-empty interrupt while THR is empty raises it at once,
    // even if an IIR read had cleared it before.
    if ((u.ier ^ old) & UART_IER_THRI)
        u.thr_ipending = (u.ier & UART_IER_THRI) && uart_tx_reported_empty(u);
    update_irq(u);
}

void write_fcr(Uart& u, uint8_t value) {
    if (!has_fifo_model(u)) return;
    bool enable = (value & UART_FCR_ENABLE_FIFO) != 0;
    // Emptying both queues on a mode change keeps the counts within the new depth, which falls
    // from 16 to 1 when the FIFOs go off.
    if (enable != u.fifo_on) {
        u.fifo_on = enable;
        clear_rx_fifo(u);
        clear_tx_fifo(u);
    }
    if (enable) {  // the other bits are only taken while bit 0 is set
        if (value & UART_FCR_CLEAR_RCVR) clear_rx_fifo(u);
        if (value & UART_FCR_CLEAR_XMIT) clear_tx_fifo(u);
        // The two clear bits act once and are not kept: C7h is stored as C1h, which selects the
        // 14-byte trigger.
        u.fcr = value & (UART_FCR_TRIGGER_MASK | UART_FCR_DMA_SELECT | UART_FCR_ENABLE_FIFO);
    } else {
        u.fcr = 0;
    }
    update_irq(u);
}

void write_mcr(Uart& u, uint8_t value) {
    u.mcr = value & 0x1F;
    // Switching loopback swaps the source of the lines and can itself set deltas: with the peer's
    // CTS on, writing 10h makes CTS drop and sets DCTS. The IRQ update after it is needed because
    // OUT2 gates the interrupt output.
    sample_modem_lines(u);
    update_irq(u);
}

uint8_t read_iir(Uart& u) {
    // Taken before the clear so that the caller still sees THRI. If a higher source is reported
    // instead, THR-empty remains pending for a later IIR read.
    uint8_t id = pending_source(u);
    if (id == UART_IIR_THRI) u.thr_ipending = false;  // reading IIR clears only this source
    update_irq(u);
    return static_cast<uint8_t>(id | (fifo_mode(u) ? UART_IIR_FIFO_BITS : 0));
}

uint8_t read_lsr(Uart& u) {
    // Copied before the errors are cleared below; one read reports them and ends the line-status
    // interrupt.
    uint8_t v = u.lsr_errors;
    if (u.rx_count > 0) v |= UART_LSR_DR;
    if (uart_tx_reported_empty(u)) {
        v |= UART_LSR_THRE;
        if (!u.tsr_busy) v |= UART_LSR_TEMT;
    }
    if (fifo_mode(u) && fifo_holds_error(u)) v |= UART_LSR_FIFOE;
    u.lsr_errors = 0;
    update_irq(u);
    return v;
}

uint8_t read_msr(Uart& u) {
    // Sampling first puts the levels and their deltas in the same result; the read then ends the
    // modem-status interrupt.
    sample_modem_lines(u);
    uint8_t v = static_cast<uint8_t>(u.msr_lines | u.msr_deltas);
    u.msr_deltas = 0;
    update_irq(u);
    return v;
}

}  // namespace

// ---- interface -----------------------------------------------------------------------

uint64_t uart_char_time_ns(uint8_t lcr, uint16_t divisor) {
    // Counts in half bits so that 1.5 stop bits stay whole: 5 data bits, no parity and the long
    // stop give 12 + 3 = 15, or 7.5 bits. LCR 03h with divisor 12 gives 20 half bits, 1,041,666 ns
    // after truncation.
    uint64_t data_bits = 5 + (lcr & UART_LCR_WLEN_MASK);
    uint64_t half_bits = 2 * (1 + data_bits + ((lcr & UART_LCR_PARITY) ? 1 : 0));
    if (lcr & UART_LCR_STOP)
        half_bits += data_bits == 5 ? 3 : 4;  // 1.5 or 2 stop bits
    else
        half_bits += 2;
    // A divisor of 0 counts as 65536, which also avoids a character time of zero.
    uint64_t div = divisor ? divisor : 65536;
    return half_bits * div * NS_PER_S / (2ull * UART_CLOCK_HZ);
}

uint16_t uart_divisor(const Uart& u) { return static_cast<uint16_t>(u.dlm << 8 | u.dll); }

// Ignores the shift register: this is THRE, not TEMT. A stalled UART reports not empty even with
// nothing queued.
bool uart_tx_reported_empty(const Uart& u) { return !u.stalled && u.tx_count == 0; }

void uart_init(Uart& u, uint16_t base, SimUartModel model, int irq) {
    u.present = true;
    u.model = model;
    u.base = base;
    u.irq = irq;
    u.ier = 0;
    u.lcr = UART_LCR_WLEN8;
    u.mcr = 0;
    u.scr = 0;
    u.fcr = 0;
    u.dll = 12;
    u.dlm = 0;
    u.fifo_on = false;
    u.lsr_errors = 0;
    u.cts = u.dsr = u.dcd = u.ri = false;
    // Taken after MCR and the inputs are reset, so the first sample finds no change and sets no
    // delta.
    u.msr_lines = modem_lines(u);
    u.msr_deltas = 0;
    u.thr_ipending = false;
    u.timeout_ipending = false;
    u.timeout_at = NEVER;
    u.rx_latching = false;
    u.rx_ipending = false;
    // Set directly, without update_irq, so the IRQ line shared with other UARTs is not recomputed
    // here.
    u.intr = false;
    memset(u.rx, 0, sizeof u.rx);
    u.rx_head = u.rx_count = 0;
    u.rbr_last = 0;
    u.rx_busy = false;
    u.rx_shift = RxSlot{0, 0};
    u.rx_done_at = NEVER;
    memset(u.tx, 0, sizeof u.tx);
    u.tx_head = u.tx_count = 0;
    u.tsr_busy = false;
    u.tsr_value = u.tsr_lcr = 0;
    u.tsr_divisor = 0;
    u.tsr_done_at = NEVER;
    u.stalled = false;
    u.tx_lost = 0;
    u.sent.clear();
    u.sent_overflow = 0;
    u.peer_queue.clear();
    u.peer_head = 0;
    u.peer_dropped = 0;
    u.peer = nullptr;
}

uint8_t uart_read(Uart& u, uint8_t offset) {
    if (u.model == SimUartModel::None) return 0xFF;
    switch (offset & 7) {
    // DLAB turns offsets 0 and 1 into the divisor latch; reading offset 0 then takes no byte from
    // the receiver.
    case UART_RX: return dlab(u) ? u.dll : read_rbr(u);
    case UART_IER: return dlab(u) ? u.dlm : u.ier;
    case UART_IIR: return read_iir(u);
    case UART_LCR: return u.lcr;
    case UART_MCR: return u.mcr;
    case UART_LSR: return read_lsr(u);
    case UART_MSR: return read_msr(u);
    // The 8250 has no scratch register: reads give FFh and writes are dropped, which lets a driver
    // tell it from a 16450.
    default: return u.model == SimUartModel::U8250 ? 0xFF : u.scr;
    }
}

void uart_write(Uart& u, uint8_t offset, uint8_t value) {
    if (u.model == SimUartModel::None) return;
    switch (offset & 7) {
    case UART_TX:
        if (dlab(u))
            u.dll = value;
        else
            write_thr(u, value);
        break;
    case UART_IER:
        if (dlab(u))
            u.dlm = value;
        else
            write_ier(u, value);
        break;
    case UART_FCR: write_fcr(u, value); break;
    // Characters already under way keep the end time computed at their start.
    case UART_LCR: u.lcr = value; break;
    case UART_MCR: write_mcr(u, value); break;
    case UART_LSR: break;  // factory test register: writes ignored
    case UART_MSR: break;
    default:
        if (u.model != SimUartModel::U8250) u.scr = value;
        break;
    }
}

void uart_poll_line(Uart& u, uint64_t t) {
    // The line carries one character at a time; the next is fetched only after uart_advance_to has
    // finished the current one.
    if (u.model == SimUartModel::None || u.rx_busy) return;
    RxSlot next;
    // Queued bytes go first; the peer is asked only when none are waiting.
    if (u.peer_head < u.peer_queue.size()) {
        next = u.peer_queue[u.peer_head++];
        if (u.peer_head == u.peer_queue.size()) {  // keeps the capacity
            u.peer_queue.clear();
            u.peer_head = 0;
        }
    } else if (u.peer) {
        int v = u.peer->next_byte(t);
        if (v < 0) return;
        next = RxSlot{static_cast<uint8_t>(v), 0};
    } else {
        return;
    }
    u.rx_busy = true;
    u.rx_shift = next;
    u.rx_done_at = t + char_time(u);
}

uint64_t uart_next_event(const Uart& u) {
    uint64_t t = NEVER;
    if (u.rx_busy && u.rx_done_at < t) t = u.rx_done_at;
    // A stalled transmitter offers no event, otherwise its overdue end time would be returned
    // again and again.
    if (u.tsr_busy && !u.stalled && u.tsr_done_at < t) t = u.tsr_done_at;
    if (!u.timeout_ipending && u.timeout_at < t) t = u.timeout_at;
    return t;
}

void uart_advance_to(Uart& u, uint64_t t) {
    if (u.model == SimUartModel::None) return;
    // Finishes at most one character in each direction per call, so time should be stepped by
    // uart_next_event. Using tsr_done_at rather than `t` keeps transmit timing from drifting when
    // the step overshoots.
    if (u.tsr_busy && !u.stalled && u.tsr_done_at <= t) finish_transmit(u, u.tsr_done_at);
    if (u.rx_busy && u.rx_done_at <= t) {
        u.rx_busy = false;
        // In loopback the receiver listens to the transmitter, not the line.
        if (!loopback(u)) receive_byte(u, u.rx_shift);
    }
    // Checked after the receiver: a byte arriving at the same instant has already moved timeout_at
    // on, so no timeout is reported.
    if (!u.timeout_ipending && u.timeout_at <= t) {
        u.timeout_at = NEVER;
        if (fifo_mode(u) && u.rx_count > 0) {
            u.timeout_ipending = true;
            update_irq(u);
        }
    }
}

void uart_set_modem_input(Uart& u, uint8_t msr_bit, bool on) {
    switch (msr_bit) {
    case UART_MSR_CTS: u.cts = on; break;
    case UART_MSR_DSR: u.dsr = on; break;
    case UART_MSR_DCD: u.dcd = on; break;
    default: u.ri = on; break;
    }
    // Sampled at once so that a pulse shorter than the driver's polling still leaves its delta. In
    // loopback the new level is stored but stays unseen until loopback ends.
    sample_modem_lines(u);
    update_irq(u);
}

void uart_peer_enqueue(Uart& u, uint8_t value, uint8_t errors) {
    // Only the error bits are kept, so a caller cannot forge DR or THRE through this argument.
    if (!bounded_push(u.peer_queue, RxSlot{value, static_cast<uint8_t>(errors & LSR_ERROR_BITS)}))
        u.peer_dropped++;
}

void uart_set_stalled(Uart& u, bool stalled) {
    // Read before the flag changes: a stalled UART counts as not empty, so releasing one with
    // nothing left in THR raises THR-empty as a new event.
    bool was_empty = uart_tx_reported_empty(u);
    u.stalled = stalled;
    if (stalled) {
        u.thr_ipending = false;
    } else {
        start_transmit(u, now());
        if (!was_empty && uart_tx_reported_empty(u)) u.thr_ipending = true;
        // A shift register that was due while stalled finishes from now on.
        if (u.tsr_busy && u.tsr_done_at < now())
            u.tsr_done_at = now() + uart_char_time_ns(u.tsr_lcr, u.tsr_divisor);
    }
    update_irq(u);
}

}  // namespace simpc
