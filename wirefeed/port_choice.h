// The port and flow control the settings name: the port word as com1 to
// com4 or a base address and IRQ, and the fourth settings value
// (configuration's own header).
#pragma once

#include <stdint.h>

#include "platform/runtime.h"
#include "wirefeed/config.h"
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
// moved to that address through port_place_at) or com1 to com4. Refuses
// anything else.
bool choose_port_index(const char* spec, int16_t* index);

// The fourth settings value, in any case; none when the file has three.
// Refuses anything else.
bool choose_flow(const char* word, FlowControl* flow);
