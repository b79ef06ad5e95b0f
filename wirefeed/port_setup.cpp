// Port setup and shutdown: turns the settings into an open port, takes over
// the break vectors (break_handlers.cpp), and at exit drains the port
// (drain.cpp), reports its line errors and puts vectors, timer and UART back.
#include "platform/pc_hw.h"
#include "platform/runtime.h"
#include "wirefeed/port_choice.h"
#include "wirefeed/sender.h"
#include "tick/tick.h"

ComPort sender_port;
uint32_t dropped_counted = 0;
const char* port_shown;

namespace {

bool port_answered = false;  // the probe saw the port's interrupt

// Some ten fast ticks: the interrupt comes at once, but the first tick
// may be only just due.
constexpr int16_t PROBE_TICKS = 10;
// THR, the shift register and a full 16-byte FIFO.
constexpr uint32_t CHARS_IN_TRANSMITTER = 17;

// The program discards what the device sends, so its receive side must
// never hold the device: a receive ring left to fill while a read of the
// file blocks (a slow drive, or CON as the file) would otherwise reach the
// driver's high-water mark, and the driver would put an XOFF of its own into
// the device's data or drop RTS on it. The count never reaches 65535 in a
// ring of SENDER_RING_SIZE bytes; a full ring only drops bytes.
constexpr uint16_t RX_WATER_NEVER_REACHED = 0xFFFF;
static_assert(SENDER_RING_SIZE < RX_WATER_NEVER_REACHED, "the receive count stays below the mark");

void start_flow_control(SenderFlow flow) {
    if (flow == SENDER_FLOW_XON) {
        port_set_xonxoff(COM_XONXOFF_ON, XON_CHAR, RX_WATER_NEVER_REACHED, 0);
    } else if (flow == SENDER_FLOW_RTS) {
        sender_port.rx_high_water = RX_WATER_NEVER_REACHED;
        com_set_rts_mode(COM_RTS_CTS, &sender_port);
    }
}

void lower_fifo_trigger() {
    if (!com_uart_chip(&sender_port).has_fifo) return;
    com_fcr_update(COM_SET, UART_FCR_ENABLE_FIFO, &sender_port);
    sender_port.fifo_enabled = 1;
    com_set_fifo_trigger(UART_FCR_TRIGGER_4, &sender_port);
}

// A base and IRQ that do not belong together leave every byte queued, so
// the port must show that its interrupt arrives before anything is queued.
// THR-empty enabled with an empty ring runs the service routine once, which
// only stops the transmitter again: nothing is sent.
bool port_interrupts() {
    com_start_tx(&sender_port);
    return tick_wait_until(PROBE_TICKS, [] { return sender_port.tx_active == 0; });
}

// Closing restores the old divisor and format, which would garble the bytes
// still in the FIFO at slow rates; so wait for the transmitter to empty,
// bounded by what those bytes need at this rate plus a margin.
void wait_transmitter_empty() {
    uint32_t bits = 1 + static_cast<uint32_t>(sender_port.data_bits) +
                    static_cast<uint32_t>(sender_port.stop_bits) + 1;
    uint32_t baud = sender_port.baud > 0 ? static_cast<uint32_t>(sender_port.baud) : 1;
    uint32_t ticks = CHARS_IN_TRANSMITTER * bits * ticks_per_second / baud + 2;
    tick_wait_until(static_cast<int16_t>(ticks > 0x7FFF ? 0x7FFF : ticks),
                    [] { return abort_requested || com_transmitter_empty(&sender_port); });
}

}  // namespace

// Out of line: one copy of the driver's call for the port setup, the start
// signal and the receive side.
[[gnu::noinline]] void port_set_xonxoff(int16_t mode, int16_t xon, uint16_t high_water,
                                        uint16_t low_water) {
    com_set_xonxoff(mode, xon, XOFF_CHAR, high_water, low_water, &sender_port);
}

// Out of line: one copy of the ring resets for the four places that empty them.
[[gnu::noinline]] void port_flush(int16_t flags) { com_flush(flags, &sender_port); }

int16_t port_setup(Settings* s) {
    const char* port_spec = s->port_spec;
    PortChoice choice = choose_port(s);
    int16_t opened = com_open(choice.index, s->baud_rate, s->parity, s->data_bits, s->stop_selector + 1,
                              SENDER_RING_SIZE, SENDER_RING_SIZE, &sender_port);
    if (opened < 0) refuse_port_creation(opened, *s);
    tick_start(SENDER_TICK_DIVISOR);
    tick_set_idle_hook(notice_typed_ctrl_c);  // the waits of the tick service look too
    take_break_vectors();
    atexit(port_shutdown);
    port_flush(COM_FLUSH_BOTH);
    lower_fifo_trigger();
    start_flow_control(choice.flow);
    port_shown = port_spec;
    if (!port_interrupts()) exit_refusing("Port %s does not interrupt, check its IRQ\n", port_spec);
    port_answered = true;
    return 0;
}

// A port that never interrupted has sent nothing and has nothing to report.
void port_shutdown() {
    if (port_answered) {
        port_drain();
        if (abort_requested)
            port_flush(COM_FLUSH_BOTH);
        else
            wait_transmitter_empty();
        tick_wait(SENDER_CLOSE_PAUSE_TICKS);
        wait_for_release();
        uint32_t dropped = dropped_counted + static_cast<uint16_t>(sender_port.rx_dropped);
        printf("Parity err %d framing err %d overrun err %d dropped %lu\n",
               static_cast<int>(sender_port.parity_errors), static_cast<int>(sender_port.framing_errors),
               static_cast<int>(sender_port.overrun_errors), static_cast<unsigned long>(dropped));
    }
    com_close(&sender_port);
    tick_stop();
    restore_break_vectors();
}
