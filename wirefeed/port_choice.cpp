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
// first.
struct FlowName {
    const char* word;
    FlowControl flow;
};
constexpr FlowName FLOW_NAMES[] = {
    {"none", FLOW_CONTROL_NONE},  {"xon", FLOW_CONTROL_XON},     {"xonxoff", FLOW_CONTROL_XON},
    {"xon/xoff", FLOW_CONTROL_XON}, {"rts", FLOW_CONTROL_RTS},   {"rts/cts", FLOW_CONTROL_RTS},
    {"cts", FLOW_CONTROL_RTS},    {"hardware", FLOW_CONTROL_RTS}, {"dsr", FLOW_CONTROL_DSR},
    {"dtr/dsr", FLOW_CONTROL_DSR},
};

}  // namespace

bool choose_port_index(const char* spec, int16_t* index) {
    uint16_t base = 0, irq = 0;
    if (scan_address_form(spec, &base, &irq)) {
        *index = PORT_ADDRESS_FORM_INDEX;
        // A refused IRQ would otherwise leave index 0 at com1 and send there.
        if (base >= LOWEST_CARD_ADDRESS && port_place_at(base, irq)) return true;
    } else if (is_port_name(spec)) {
        *index = static_cast<int16_t>(spec[3] - '1');
        return true;
    }
    return refuse(MSG_ILLEGAL_PORT, spec);
}

bool choose_flow(const char* word, FlowControl* flow) {
    *flow = FLOW_CONTROL_NONE;
    if (word[0] == '\0') return true;  // a file of three values
    for (const FlowName& name : FLOW_NAMES) {
        if (strcasecmp(word, name.word) == 0) {
            *flow = name.flow;
            return true;
        }
    }
    return refuse(MSG_ILLEGAL_FLOW, word);
}
