// The foreground's look at a transmitter held by DSR (COM_RTS_DSR). The
// holding itself is the service routine's: its transmit step stops at DSR
// low, its modem-status step restarts on the rise.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"

// Reading MSR clears the DSR delta that the modem-status step would
// otherwise act on: a change seen here goes to the DSR receive gate, and a
// rise restarts the transmitter, as that step does.
bool com_dsr_holds(ComPort* port) {
    // DSR is the holding line (holding_line) in this mode alone.
    if (port->rts_mode != COM_RTS_DSR) return false;
    uint8_t msr = read_reg(uart_base(port), UART_MSR);
    gates_on_modem_status(msr, port);
    restart_on_hold_release(msr, port);
    return !(msr & UART_MSR_DSR);
}
