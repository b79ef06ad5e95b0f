// Break: the line held in the spacing state for a number of fast ticks.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"
#include "tick/tick.h"

void com_send_break(int16_t ticks, ComPort* port) {
    uint16_t lcr_port = reg_address(uart_base(port), UART_LCR);
    uint8_t lcr = port_in(lcr_port);
    port_out(lcr_port, static_cast<uint8_t>(lcr | UART_LCR_SBC));
    tick_wait(ticks);
    port_out(lcr_port, lcr);
}
