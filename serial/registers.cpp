// Bit updates of IER, MCR and FCR. The service routine changes IER (the
// transmit interrupt, the receive gates) and MCR (RTS) itself, so every
// read-modify-write of those two runs with interrupts disabled; the service
// routine never touches FCR.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"

namespace {

constexpr uint8_t TRIGGER_LEVEL_BYTES[4] = {1, 4, 8, 14};  // by FCR bits 7..6
constexpr uint8_t TRIGGER_SHIFT = 6;

bool is_trigger_selection(uint8_t trigger_bits) {
    return (trigger_bits & static_cast<uint8_t>(~UART_FCR_TRIGGER_MASK)) == 0;
}

}  // namespace

// Two identical writes. The second leaves IER as the first set it, but
// repeats the moment at which a UART decides whether to raise THR empty (an
// IER write with bit 1 set while THR is empty): a part that let the first
// one pass still raises it, and a transmitter kicked by com_kick_tx does not
// wait for an interrupt that never comes.
int16_t com_ier_update(int16_t op, uint8_t bits, ComPort* port) {
    return ier_update_at(reg_address(uart_base(port), UART_IER), op, bits);
}

int16_t com_mcr_update(int16_t op, uint8_t bits, ComPort* port) {
    return mcr_update_at(reg_address(uart_base(port), UART_MCR), op, bits);
}

// FCR is write-only, so both FCR writers start from an IIR read, and IIR's
// bits land on FCR bits that mean something else: bit 0 (set while nothing
// is pending) on FIFO enable, the interrupt ID in bits 1-2 on the receive
// and transmit FIFO clears, the character time-out (bit 3) on DMA mode, and
// the FIFOs-on bits 6-7 on the trigger level (so com_fcr_update, with the
// FIFOs on, sets it to 14 bytes). With nothing pending (C1h with the FIFOs
// on, 01h without) the bits a caller leaves alone keep the FIFOs as they
// are and clear neither. With a source pending they do not: THR empty (02h)
// clears the receive FIFO, received data (04h) the transmit FIFO, line
// status (06h) both, and bit 0, being clear, turns the FIFOs off unless the
// caller sets it. The read itself also ends a pending THR empty.
uint8_t fcr_update_at(uint16_t fcr, int16_t op, uint8_t bits) {
    uint8_t value = apply_bits(op, bits, port_in(fcr));
    port_out(fcr, value);
    return value;
}

// Bits 0-5 from IIR as above, the trigger in bits 6-7.
uint8_t fifo_trigger_at(uint16_t fcr, uint8_t trigger_bits, ComPort* port) {
    uint8_t value = static_cast<uint8_t>((port_in(fcr) & static_cast<uint8_t>(~UART_FCR_TRIGGER_MASK)) |
                                         trigger_bits);
    if (is_trigger_selection(trigger_bits))
        port->fifo_trigger = TRIGGER_LEVEL_BYTES[trigger_bits >> TRIGGER_SHIFT];
    port_out(fcr, value);
    return value;
}

int16_t com_fcr_update(int16_t op, uint8_t bits, ComPort* port) {
    return fcr_update_at(fcr_address(port), op, bits);
}

int16_t com_set_fifo_trigger(uint8_t trigger_bits, ComPort* port) {
    return fifo_trigger_at(fcr_address(port), trigger_bits, port);
}

int16_t com_fifo_on(uint8_t trigger_bits, ComPort* port) {
    if (!com_uart_has_fifo(port)) return -1;
    uint16_t fcr = fcr_address(port);
    fcr_update_at(fcr, COM_SET, UART_FCR_ENABLE_FIFO);
    port->fifo_enabled = 1;
    return fifo_trigger_at(fcr, trigger_bits, port);
}
