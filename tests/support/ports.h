// Where the PC's standard serial ports sit, as every test folder names them.
#pragma once

#include <stdint.h>

#include "platform/pc_hw.h"

namespace wf_test {

constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t COM2 = 0x2F8;
constexpr uint16_t COM3 = 0x3E8;
constexpr uint16_t COM4 = 0x2E8;
constexpr int IRQ3 = 3;
constexpr int IRQ4 = 4;
constexpr uint8_t VEC_IRQ3 = 0x0B;
constexpr uint8_t VEC_IRQ4 = 0x0C;
constexpr uint8_t IRQ3_BIT = 0x08;
constexpr uint8_t IRQ4_BIT = 0x10;

// Register addresses of a UART at `base`.
struct Uart {
    uint16_t base;
    uint16_t rbr() const { return base + UART_RX; }
    uint16_t thr() const { return base + UART_TX; }
    uint16_t ier() const { return base + UART_IER; }
    uint16_t iir() const { return base + UART_IIR; }
    uint16_t fcr() const { return base + UART_FCR; }
    uint16_t lcr() const { return base + UART_LCR; }
    uint16_t mcr() const { return base + UART_MCR; }
    uint16_t lsr() const { return base + UART_LSR; }
    uint16_t msr() const { return base + UART_MSR; }
};

}  // namespace wf_test
