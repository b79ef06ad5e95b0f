// The port and flow control the settings name: the port word as com1 to
// com4 or a base address and IRQ, and the fourth settings value
// (configuration's own header).
#pragma once

#include <stdint.h>

#include "platform/runtime.h"
#include "wirefeed/config.h"
#include "wirefeed/text_input.h"

// The names DOS gives the serial devices, for name_place: AUX, then com1
// to com4 (the port words) from SERIAL_PORT_NAMES on.
extern const char SERIAL_DEVICE_NAMES[];
constexpr uint16_t SERIAL_PORT_NAMES = 4;

// The address form: two hexadecimal numbers joined by a comma, each
// unsigned and within 16 bits; whatever follows the second is ignored.
// (Inline: it has one caller in the program.)
inline bool scan_address_form(const char* spec, uint16_t* base, uint16_t* irq) {
    const char* rest = scan_hex16(spec, base);
    return rest && *rest == ',' && scan_hex16(rest + 1, irq);
}

// The port index for the port word: "base,irq" in hexadecimal (index 0,
// moved to that address through port_place_at) or com1 to com4 in any
// case. Refuses
// anything else.
bool choose_port_index(const char* spec, int16_t* index);

// The fourth settings value, in any case; none when the file has three.
// Refuses anything else.
bool choose_flow(const char* word, FlowControl* flow);
