// BENCHAID.COM: the DOS side of the line-rate benchmark (line_rate.py).
//   BENCHAID LINE PORT BAUD STOPBITS   programs COM1..COM4 to BAUD, 8 data
//       bits, no parity, 1 or 2 stop bits, so that DOS's own COM device
//       (COPY /B FILE COM1, the benchmark's reference) sends at that rate
//   BENCHAID DRAIN PORT   waits until the port has sent everything and two
//       BIOS ticks more: DOSBox drops what its null modem has not passed on
//       when it exits
//   BENCHAID CLOCK   prints "clock HIGH LOW", the processor's time-stamp
//       counter in two 32-bit halves. DOSBox derives it from its emulated
//       clock (emulated milliseconds times the cycles setting), so at a
//       fixed setting the difference of two readings is emulated time,
//       however busy the host is; under cycles=max the setting moves and the
//       readings mean nothing.
#include <stdint.h>

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "tests/e2e/dos_bios.h"

namespace {

constexpr uint16_t UART_BASES[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr long DIVISOR_CLOCK = 115200;
constexpr uint32_t DRAIN_TICKS = 2;
// Bounds the waits, so a dead clock or a port that never empties ends the
// program instead of hanging the emulator.
constexpr uint32_t SPIN_LIMIT = 50000000;

bool parse(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    *value = strtol(text, &end, 10);
    return end != text && *end == '\0' && *value >= low && *value <= high;
}

bool is_word(const char* text, const char* word) {
    return strlen(text) == strlen(word) && strncasecmp(text, word, strlen(word)) == 0;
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

int print_clock() {
    uint32_t low, high;
    asm volatile("rdtsc" : "=a"(low), "=d"(high));
    printf("clock %lu %lu\n", static_cast<unsigned long>(high), static_cast<unsigned long>(low));
    return 0;
}

int usage() {
    printf("usage: BENCHAID LINE PORT(1-4) BAUD(2-115200) STOPBITS(1-2) | DRAIN PORT(1-4) | CLOCK\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0, baud = 0, stop_bits = 0;
    if (argc == 2 && is_word(argv[1], "CLOCK")) return print_clock();
    if (argc == 3 && is_word(argv[1], "DRAIN") && parse(argv[2], 1, 4, &port)) {
        drain(UART_BASES[port - 1]);
        return 0;
    }
    if (argc == 5 && is_word(argv[1], "LINE") && parse(argv[2], 1, 4, &port) &&
        parse(argv[3], 2, DIVISOR_CLOCK, &baud) && parse(argv[4], 1, 2, &stop_bits)) {
        set_line(UART_BASES[port - 1], baud, stop_bits);
        return 0;
    }
    return usage();
}
