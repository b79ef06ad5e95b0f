// Why the port could not be created, said on the line of "Cannot create COM
// port": the driver's open answers which step failed, and the line setup
// refuses a rate the divisor cannot make or a stop-bit count it lacks.
#include "platform/runtime.h"
#include "wirefeed/sender.h"

namespace {

constexpr int32_t DIVISOR_CLOCK = 115200;
constexpr int32_t BAUD_MIN = 2;

void print_line_reason(const Settings& s) {
    int32_t baud = s.baud_rate;
    if (s.stop_selector != 0 && s.stop_selector != 1) {
        printf(": the stop selector must be 0 or 1\n");
    } else if (baud < BAUD_MIN || baud > DIVISOR_CLOCK) {
        printf(": the baud rate must be 2 to 115200\n");
    } else {
        int32_t divisor = DIVISOR_CLOCK / baud;
        printf(": %ld baud cannot be made (divisor %ld gives %ld)\n", static_cast<long>(baud),
               static_cast<long>(divisor), static_cast<long>(DIVISOR_CLOCK / divisor));
    }
}

}  // namespace

void refuse_port_creation(int16_t result, const Settings& s) {
    printf("Cannot create COM port");
    if (result == COM_OPEN_NO_UART)
        printf(": no UART answers at %Xh\n", static_cast<unsigned>(sender_port.regs[COM_RBR]));
    else if (result == COM_OPEN_BAD_LINE)
        print_line_reason(s);
    else if (result == COM_OPEN_NO_RX_RING || result == COM_OPEN_NO_TX_RING)
        printf(": no memory for its rings\n");
    exit(1);
}
