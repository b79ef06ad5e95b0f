// The port and flow control the settings name: the port word as com1 to
// com4 or a base address and IRQ, and the fourth settings value. Every
// choice that cannot be made ends the program with its refusal, before any
// port is touched.
#pragma once

#include <stdint.h>

#include "platform/runtime.h"
#include "wirefeed/sender.h"
#include "wirefeed/text_input.h"

// The port word is com1 to com4 in any case. (Inline, as the address form
// below: each has one caller in the program.)
inline bool is_port_name(const char* spec) {
    return strncasecmp(spec, "COM", 3) == 0 && spec[3] >= '1' && spec[3] <= '4' && spec[4] == '\0';
}

// The address form: two hexadecimal numbers joined by a comma, each
// unsigned and within 16 bits; whatever follows the second is ignored.
inline bool scan_address_form(const char* spec, uint16_t* base, uint16_t* irq) {
    const char* rest = scan_hex16(spec, base);
    return rest && *rest == ',' && scan_hex16(rest + 1, irq);
}

// The port index for the port word: "base,irq" in hexadecimal (index 0,
// moved to that address) or com1 to com4. Ends the program on anything else.
int16_t choose_port_index(const char* spec);

// The fourth settings value, in any case; none when the file has three.
// Ends the program on anything else.
SenderFlow choose_flow(const char* word);

struct PortChoice {
    int16_t index;
    SenderFlow flow;
};
// The port, flow control and line format the settings name, each refused
// as above; the port's table row is set, nothing else is touched. Taken
// again it chooses the same.
PortChoice choose_port(Settings* s);
