// Port setup and shutdown: the configured line made an open port, the break
// vectors taken over (break_handlers.cpp), and at exit the drain
// (drain.cpp), the line-error report and vectors, timer and UART put back.
#include "platform/pc_hw.h"
#include "platform/runtime.h"
#include "tick/tick.h"
#include "wirefeed/messages.h"
#include "wirefeed/port_state.h"

ComPort sender_port;
FlowControl port_flow;
uint32_t dropped_counted = 0;
bool receive_over = false;
const char* port_shown;

namespace {

constexpr uint16_t TICK_DIVISOR = 13107;  // about 91 ticks per second
constexpr int16_t CLOSE_PAUSE_TICKS = 10;

bool port_answered = false;  // the probe saw the port's interrupt

// Some ten fast ticks: the interrupt comes at once, but the first tick
// may be only just due.
constexpr int16_t PROBE_TICKS = 10;
// THR, the shift register and a full 16-byte FIFO.
constexpr uint32_t CHARS_IN_TRANSMITTER = 17;

// A base and IRQ that do not belong together leave every byte queued, so
// the port must show that its interrupt arrives before anything is queued.
// THR-empty enabled with an empty ring runs the service routine once, which
// only stops the transmitter again: nothing is sent.
bool port_interrupts() {
    com_start_tx(&sender_port);
    return tick_wait_until(PROBE_TICKS, [] { return sender_port.tx_active == 0; });
}

}  // namespace

// Closing restores the old divisor and format, which would garble the bytes
// still in the FIFO at slow rates; so wait for the transmitter to empty,
// bounded by what those bytes need at this rate plus a margin. The port is
// open, so its rate is one the open took: at 2 baud, the slowest, the bound
// is some 9300 ticks, well within the wait's count.
void wait_transmitter_empty(bool past_ctrl_c) {
    uint32_t bits = static_cast<uint16_t>(2 + sender_port.data_bits + sender_port.stop_bits);
    uint32_t ticks =
        CHARS_IN_TRANSMITTER * bits * ticks_per_second / static_cast<uint32_t>(sender_port.baud) + 2;
    tick_wait_until(static_cast<int16_t>(ticks), [past_ctrl_c] {
        return (abort_requested && !past_ctrl_c) || com_transmitter_empty(&sender_port);
    });
}

namespace {

// A port that never interrupted has sent nothing and has nothing to report.
void port_shutdown() {
    if (port_answered) {
        port_drain();
        // After a Ctrl-C the wait ends at once.
        if (abort_requested) com_flush(COM_FLUSH_BOTH, &sender_port);
        wait_transmitter_empty(false);
        tick_wait(CLOSE_PAUSE_TICKS);
        wait_for_release();
        uint32_t dropped = dropped_counted;
        if (!receive_over) dropped += static_cast<uint16_t>(sender_port.rx_dropped);
        printf(MSG_LINE_REPORT, static_cast<int>(sender_port.parity_errors),
               static_cast<int>(sender_port.framing_errors),
               static_cast<int>(sender_port.overrun_errors), static_cast<unsigned long>(dropped));
    }
    com_close(&sender_port);
    tick_stop();
    restore_break_vectors();
}

}  // namespace

void port_close_unused() { port_answered = false; }

bool port_place_at(uint16_t base, uint16_t irq) {
    return com_set_address(PORT_ADDRESS_FORM_INDEX, base, static_cast<int16_t>(irq)) >= 0;
}

void port_open(const PortLine& line, bool receiving) {
    int16_t opened = com_open(line.index, line.baud, line.parity, line.data_bits, line.stop_bits,
                              PORT_RING_SIZE, PORT_RING_SIZE, &sender_port);
    if (opened < 0) {
        port_print_refusal(opened, line);
        exit(1);
    }
    tick_start(TICK_DIVISOR);
    tick_set_idle_hook(notice_typed_ctrl_c);  // the waits of the tick service look too
    take_break_vectors();
    atexit(port_shutdown);
    com_flush(COM_FLUSH_BOTH, &sender_port);
    com_fifo_on(UART_FCR_TRIGGER_4, &sender_port);
    port_flow = line.flow;
    start_flow_control(receiving);
    port_shown = line.shown;
    if (!port_interrupts()) {
        printf(MSG_PORT_SILENT, line.shown);
        exit(1);
    }
    port_answered = true;
}
