// The FIFOs as the open found them. A 16550A's FCR is write-only, but IIR
// bits 6-7 show whether its FIFOs are on, and the open's first IIR read (the
// test for a UART at all) comes before detection writes FCR. The close turns
// the FIFOs off whatever it found, so a port that another program or the
// BIOS set up with them on would be handed back without; this puts them on
// again.
//
// Kept by port index, outside ComPort, whose layout is fixed; an open
// always writes its index's entry afresh once a UART answers.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"

namespace {

// The trigger cannot be read back either. The BIOS never turns the FIFOs
// on, so there is no default of its to follow; 14 bytes is the level that
// programs turning them on for their own use conventionally choose, the one
// with the fewest receive interrupts.
constexpr uint8_t RESTORE_FCR = UART_FCR_ENABLE_FIFO | UART_FCR_TRIGGER_14;
static_assert(RESTORE_FCR == 0xC1, "FIFOs on, receive trigger at 14 bytes, no clears, no DMA mode");

constinit uint8_t fifos_on_at_open[COM_MAX_PORTS] = {};

bool slot_in_range(int16_t port_index) { return port_index >= 0 && port_index < COM_MAX_PORTS; }

}  // namespace

// The open has checked the index already.
void note_fifos_at_open(uint8_t iir, const ComPort* port) {
    fifos_on_at_open[port->port_index] = (iir & UART_IIR_FIFO_BITS) == UART_IIR_FIFO_BITS ? 1 : 0;
}

// After the close's FIFO-off steps, which stay as they are for every port.
// Changing FCR bit 0 empties both FIFOs, so nothing of this run's is left
// in them for the next owner.
void restore_fifos_found(uint16_t fcr, const ComPort* port) {
    if (!slot_in_range(port->port_index) || fifos_on_at_open[port->port_index] == 0) return;
    port_out(fcr, RESTORE_FCR);
}
