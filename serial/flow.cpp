// Flow control and line gating: the foreground halves of XON/XOFF, RTS/CTS
// and the DCD/DSR receive gates. The interrupt-side halves live in com_isr.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"

namespace {

bool rx_at_or_below_low_water(const ComPort* port) { return port->rx_count <= port->rx_low_water; }

// A hold cleared by the setter would otherwise strand the queued bytes: the
// THR-empty interrupt of the last kick was spent while the hold was on.
void restart_if_stranded(ComPort* port) {
    if (port->tx_active != 0 && port->tx_count != 0) com_kick_tx(port);
}

// The setter's half of a gate: decides on its own line alone.
int16_t set_gate(int16_t on, uint8_t line_bit, volatile int16_t* gate, volatile int16_t* present,
                 ComPort* port) {
    *gate = on;
    if (on == 1) {
        bool line_up = (read_reg(uart_base(port), UART_MSR) & line_bit) != 0;
        *present = line_up ? 1 : 0;
        com_ier_update(line_up ? COM_SET : COM_CLEAR, RECEIVE_SOURCES, port);
    } else {
        com_ier_update(COM_SET, RECEIVE_SOURCES, port);
    }
    return on;
}

}  // namespace

int16_t com_set_xonxoff(int16_t mode, int16_t xon, int16_t xoff, uint16_t high_water, uint16_t low_water,
                        ComPort* port) {
    bool was_held = port->tx_held != 0;
    port->xonxoff = mode;
    port->tx_held = 0;
    port->xoff_sent = 0;
    if (mode == COM_XONXOFF_ON || mode == COM_XONXOFF_HOLD_PEER) {
        port->xon_char = xon;
        port->xoff_char = xoff;
        port->rx_high_water = high_water;
        port->rx_low_water = low_water;
    }
    if (was_held) restart_if_stranded(port);
    return mode;
}

void com_set_rx_water(uint16_t high_water, uint16_t low_water, ComPort* port) {
    port->rx_high_water = high_water;
    port->rx_low_water = low_water;
}

// As com_set_xonxoff with the marks kept, but held at once: a transmitter
// it finds held stays held, so there is nothing to restart.
void com_hold_tx_until(int16_t release, int16_t xoff, ComPort* port) {
    port->xonxoff = COM_XONXOFF_ON;
    port->xoff_sent = 0;
    port->xon_char = release;
    port->xoff_char = xoff;
    port->tx_held = 1;
}

int16_t com_set_rts_mode(int16_t mode, ComPort* port) {
    port->rts_raised = 1;
    port->rts_mode = mode;
    return mode;
}

int16_t com_set_dcd_gate(int16_t on, ComPort* port) {
    return set_gate(on, UART_MSR_DCD, &port->dcd_gate, &port->dcd_present, port);
}

int16_t com_set_dsr_gate(int16_t on, ComPort* port) {
    return set_gate(on, UART_MSR_DSR, &port->dsr_gate, &port->dsr_present, port);
}

int16_t com_resume_xon(ComPort* port) {
    if (!rx_at_or_below_low_water(port) || port->xoff_sent != 1) return 0;
    port->xoff_sent = 0;
    port->rx_enabled = 1;
    if (port->xon_char == COM_XON_ANY) {
        // The peer reads our next transmitted byte as its release.
        com_start_tx(port);
    } else {
        port->flow_event = FLOW_XON_SENT;
        com_send_direct(port->xon_char, port);
    }
    return 1;
}

int16_t com_resume_rts(ComPort* port) {
    if (!rx_at_or_below_low_water(port) || port->rts_raised != 0) return 0;
    port->rts_raised = 1;
    com_mcr_update(COM_SET, UART_MCR_RTS, port);
    return 1;
}

void com_rx_resume_checks(ComPort* port) {
    if (port->rts_mode == COM_RTS_CTS) com_resume_rts(port);
    if (port->xonxoff != COM_XONXOFF_OFF) com_resume_xon(port);
}

// Reading MSR clears its CTS delta, which the service routine's modem-status
// step would otherwise act on: a rise seen here restarts the transmitter as
// that step does (without it the kick finds an idle transmitter, which
// only stops again).
bool com_cts_low(ComPort* port) {
    uint8_t msr = read_reg(uart_base(port), UART_MSR);
    if ((msr & UART_MSR_DCTS) && (msr & UART_MSR_CTS)) com_start_tx(port);
    return !(msr & UART_MSR_CTS);
}

// Only where CTS is the line that holds the transmitter (the two RTS
// modes), whose rise test is then the modem-status step's own.
bool com_cts_holds(ComPort* port) { return holding_line(port) == UART_MSR_CTS && com_cts_low(port); }
