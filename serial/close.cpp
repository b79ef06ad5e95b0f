// Port close: registers back before the vector, FIFOs off on a 16550A (and
// on again if the open found them on), the entry point taken out, the rings
// freed. Counters stay readable afterwards, and fifo_enabled and
// fifo_trigger say what the driver's own use of the FIFOs was left at.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"

namespace {

void fifos_off(uint16_t fcr, ComPort* port) {
    fifo_trigger_at(fcr, UART_FCR_TRIGGER_1, port);
    fcr_update_at(fcr, COM_CLEAR, UART_FCR_ENABLE_FIFO);
    port->fifo_enabled = 0;
}

}  // namespace

void com_close(ComPort* port) {
    // A record that was never bound to a port (zero, or cleared by a failed
    // open) names no registers: restoring through it would write to
    // whatever I/O addresses the null row points at.
    if (port->regs == nullptr) return;
    com_restore_regs(save_area_of(port), port);
    if (com_uart_has_fifo(port)) {
        uint16_t fcr = fcr_address(port);
        fifos_off(fcr, port);
        restore_fifos_found(fcr, port);
    }
    com_remove_isr(port);
    free_rings(port);
    port->is_open = 0;
}
