// SETLINE.COM: programs one of COM1..COM4 to a baud rate with 8 data bits,
// no parity and 1 or 2 stop bits, so that DOS's own COM device (COPY /B
// FILE COM1) sends at that rate: the line-rate benchmark's reference. With
// DRAIN it waits until the port has sent everything and two BIOS ticks
// more, since DOSBox drops what its null modem has not passed on yet when
// it exits.
//   SETLINE PORT BAUD STOPBITS      e.g. SETLINE 1 115200 2
//   SETLINE PORT DRAIN
#include <stdint.h>

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "tests/e2e/dos_bios.h"

namespace {

constexpr uint16_t UART_BASES[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr long DIVISOR_CLOCK = 115200;
constexpr uint32_t DRAIN_TICKS = 2;
// About 10 s of polling: a port that never empties ends the wait.
constexpr uint32_t SPIN_LIMIT = 20000000;

bool parse(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    *value = strtol(text, &end, 10);
    return end != text && *end == '\0' && *value >= low && *value <= high;
}

void set_line(uint16_t base, long baud, long stop_bits) {
    uint16_t divisor = static_cast<uint16_t>(DIVISOR_CLOCK / baud);
    uint8_t format = UART_LCR_WLEN8 | (stop_bits == 2 ? UART_LCR_STOP : 0);
    port_out(base + UART_LCR, UART_LCR_DLAB);
    port_out(base + UART_DLL, static_cast<uint8_t>(divisor & 0xFF));
    port_out(base + UART_DLM, static_cast<uint8_t>(divisor >> 8));
    port_out(base + UART_LCR, format);
}

void drain(uint16_t base) {
    for (uint32_t spin = 0; spin < SPIN_LIMIT && !(port_in(base + UART_LSR) & UART_LSR_TEMT); ++spin) {
    }
    uint32_t start = bios_ticks();
    for (uint32_t spin = 0; spin < SPIN_LIMIT && bios_ticks() - start < DRAIN_TICKS; ++spin) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0, baud = 0, stop_bits = 0;
    if (argc == 3 && parse(argv[1], 1, 4, &port) && strncasecmp(argv[2], "DRAIN", 6) == 0) {
        drain(UART_BASES[port - 1]);
        return 0;
    }
    if (argc != 4 || !parse(argv[1], 1, 4, &port) || !parse(argv[2], 2, DIVISOR_CLOCK, &baud) ||
        !parse(argv[3], 1, 2, &stop_bits)) {
        printf("usage: SETLINE PORT(1-4) BAUD(2-115200) STOPBITS(1-2) or SETLINE PORT DRAIN\n");
        return 1;
    }
    set_line(UART_BASES[port - 1], baud, stop_bits);
    return 0;
}
