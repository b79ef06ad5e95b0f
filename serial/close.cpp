// Port close: registers back before the vector, FIFOs off on a 16550A (and
// on again if the open found them on), the entry point taken out, the rings
// freed. Counters stay readable afterwards, and fifo_enabled and
// fifo_trigger say what the driver's own use of the FIFOs was left at.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"

namespace {

void fifos_off(ComPort* port) {
    com_set_fifo_trigger(UART_FCR_TRIGGER_1, port);
    com_fcr_update(COM_CLEAR, UART_FCR_ENABLE_FIFO, port);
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
        fifos_off(port);
        restore_fifos_found(port);
    }
    com_remove_isr(port);
    free_rings(port);
    port->is_open = 0;
}
