// The port choice: the port word and the fourth settings value turned into
// a port index and a flow control, or a refusal that ends the program
// before any port is touched.
#include "wirefeed/port_choice.h"

#include "platform/runtime.h"
#include "wirefeed/sender.h"

namespace {

constexpr int16_t ADDRESS_FORM_INDEX = 0;
// Below 100h sit the system board's own devices (DMA controllers, the
// interrupt controllers, the timer, the keyboard controller): probing one
// of them as a UART writes into it, and can stop the machine.
constexpr uint16_t LOWEST_CARD_ADDRESS = 0x100;

[[noreturn]] void refuse_port(const char* spec) {
    exit_refusing("Illegal port %s, must be com1 to com4\n", spec);
}

constexpr const char* FLOW_NAMES[] = {"none", "xon", "rts"};
static_assert(SENDER_FLOW_NONE == 0 && SENDER_FLOW_XON == 1 && SENDER_FLOW_RTS == 2, "FLOW_NAMES order");

}  // namespace

void exit_refusing(const char* message, const char* value) {
    printf(message, value);
    exit(1);
}

int16_t choose_port_index(const char* spec) {
    uint16_t base = 0, irq = 0;
    if (scan_address_form(spec, &base, &irq)) {
        // A refused IRQ would otherwise leave index 0 at com1 and send there.
        if (base < LOWEST_CARD_ADDRESS ||
            com_set_address(ADDRESS_FORM_INDEX, base, static_cast<int16_t>(irq)) < 0)
            refuse_port(spec);
        return ADDRESS_FORM_INDEX;
    }
    if (!is_port_name(spec)) refuse_port(spec);
    return static_cast<int16_t>(spec[3] - '1');
}

SenderFlow choose_flow(const char* word) {
    if (word[0] == '\0') return SENDER_FLOW_NONE;  // a file of three values
    for (int16_t i = 0; i < 3; ++i) {
        if (strcasecmp(word, FLOW_NAMES[i]) == 0) return static_cast<SenderFlow>(i);
    }
    exit_refusing("Illegal flow control %s, must be none, xon or rts\n", word);
}

PortChoice choose_port(Settings* s) {
    PortChoice c{choose_port_index(s->port_spec), choose_flow(s->flow_word)};
    resolve_line_format(s);
    return c;
}
