// Why the port could not be opened: the driver's open answers which step
// failed, and the line setup refuses a rate the divisor cannot make or a
// stop-bit count it lacks.
#include "platform/runtime.h"
#include "wirefeed/messages.h"
#include "wirefeed/port_state.h"

namespace {

void print_line_reason(const PortLine& line) {
    int32_t baud = line.baud;
    if (line.stop_bits == 0) {
        printf(MSG_REASON_STOP);
    } else if (baud < COM_BAUD_MIN || baud > COM_BAUD_MAX) {
        printf(MSG_REASON_BAUD_RANGE);
    } else {
        int32_t divisor = com_divisor_for(baud);
        printf(MSG_REASON_NO_DIVISOR, static_cast<long>(baud), static_cast<long>(divisor),
               static_cast<long>(COM_DIVISOR_CLOCK / divisor));
    }
}

}  // namespace

void port_print_refusal(int16_t code, const PortLine& line) {
    printf(MSG_CANNOT_CREATE);
    if (code == COM_OPEN_NO_UART) {
        printf(MSG_REASON_NO_UART, static_cast<unsigned>(sender_port.regs[COM_RBR]));
        printf(MSG_HINT_NO_UART, line.shown);
    } else if (code == COM_OPEN_BAD_LINE)
        print_line_reason(line);
    else if (code == COM_OPEN_NO_RX_RING || code == COM_OPEN_NO_TX_RING)
        printf(MSG_REASON_NO_RINGS);
}
