// The port choice: the port word and the fourth settings value turned into
// a port index and a flow control, or a refusal before any port is touched.
#include "wirefeed/port_choice.h"

#include "platform/runtime.h"
#include "wirefeed/messages.h"

namespace {

// Below 100h sit the system board's own devices (DMA controllers, the
// interrupt controllers, the timer, the keyboard controller): probing one
// of them as a UART writes into it, and can stop the machine.
constexpr uint16_t LOWEST_CARD_ADDRESS = 0x100;

// The words DNC and device manuals write for each, with the program's own
// first, and the flow control of each.
constexpr const char* FLOW_NAMES =
    "NONE\0XON\0XONXOFF\0XON/XOFF\0RTS\0RTS/CTS\0CTS\0HARDWARE\0DSR\0DTR/DSR\0";
constexpr uint8_t FLOW_OF_NAME[] = {
    FLOW_CONTROL_NONE, FLOW_CONTROL_XON, FLOW_CONTROL_XON, FLOW_CONTROL_XON, FLOW_CONTROL_RTS,
    FLOW_CONTROL_RTS,  FLOW_CONTROL_RTS, FLOW_CONTROL_RTS, FLOW_CONTROL_DSR, FLOW_CONTROL_DSR};

}  // namespace

const char SERIAL_DEVICE_NAMES[] = "AUX\0COM1\0COM2\0COM3\0COM4\0";

bool choose_port_index(const char* spec, int16_t* index) {
    uint16_t base = 0, irq = 0;
    if (scan_address_form(spec, &base, &irq)) {
        *index = PORT_ADDRESS_FORM_INDEX;
        // A refused IRQ would otherwise leave index 0 at com1 and send there.
        if (base >= LOWEST_CARD_ADDRESS && port_place_at(base, irq)) return true;
    } else {
        int16_t place = name_place(spec, SERIAL_DEVICE_NAMES + SERIAL_PORT_NAMES);
        if (place >= 0) {
            *index = place;
            return true;
        }
    }
    return refuse(MSG_ILLEGAL_PORT, spec);
}

bool choose_flow(const char* word, FlowControl* flow) {
    *flow = FLOW_CONTROL_NONE;
    if (word[0] == '\0') return true;  // a file of three values
    int16_t place = name_place(word, FLOW_NAMES);
    if (place >= 0) {
        *flow = static_cast<FlowControl>(FLOW_OF_NAME[place]);
        return true;
    }
    return refuse(MSG_ILLEGAL_FLOW, word);
}
