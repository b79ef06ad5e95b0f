// Helpers for the open/line/close tests: a fresh simulated PC and driver
// state per test, I/O trace matching, heap accounting and record checks.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/pc_hw.h"
#include "platform/sim/sim.h"
#include "serial/serial.h"
#include "tests/serial/fixture.h"
#include "tick/tick.h"

namespace open_test {

constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t COM2 = 0x2F8;
constexpr uint16_t COM3 = 0x3E8;
constexpr uint16_t COM4 = 0x2E8;
constexpr uint8_t BIOS_IMR = 0xB8;  // what sim_reset leaves in the PIC mask
constexpr uint8_t IRQ4_BIT = 0x10;
constexpr uint8_t IRQ3_BIT = 0x08;

// The driver's program-wide state and the I/O trace checks are the core
// fixture's.
using core_test::Access;
using core_test::ANY;
using core_test::rd;
using core_test::reset_driver_globals;
using core_test::trace_is;
using core_test::wr;
using core_test::writes_to;

// ---- Heap and record -----------------------------------------------------------

// Bytes the allocator holds for the program: equal before and after an open
// that failed means every ring it took was given back. Under the address
// sanitizer glibc's counts stay 0, so ask the sanitizer's allocator.
#if defined(__SANITIZE_ADDRESS__)
inline size_t heap_in_use() { return __sanitizer_get_current_allocated_bytes(); }
#else
inline size_t heap_in_use() { return mallinfo2().uordblks; }
#endif

inline bool record_all(const ComPort& record, uint8_t byte) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        if (bytes[i] != byte) return false;
    return true;
}

inline bool same_uart_regs(const SimUartRegs& a, const SimUartRegs& b) {
    return a.ier == b.ier && a.lcr == b.lcr && a.mcr == b.mcr && a.scr == b.scr &&
           a.divisor == b.divisor && a.fifo_on == b.fifo_on;
}

// Programs a UART by hand, as a previous program would have left it.
inline void leave_uart_as(uint16_t base, uint8_t lcr, uint16_t divisor, uint8_t mcr, uint8_t ier,
                          uint8_t scr) {
    port_out(base + UART_LCR, UART_LCR_DLAB);
    port_out(base + UART_DLL, divisor & 0xFF);
    port_out(base + UART_DLM, divisor >> 8);
    port_out(base + UART_LCR, lcr);
    port_out(base + UART_MCR, mcr);
    port_out(base + UART_IER, ier);
    port_out(base + UART_SCR, scr);
}

inline int idle_calls;
inline void count_idle() { ++idle_calls; }

class OpenFixture : public testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        reset_driver_globals();
        tick_set_idle_hook(nullptr);
        idle_calls = 0;
        memset(&a, 0, sizeof a);
        memset(&b, 0, sizeof b);
    }

    void TearDown() override {
        if (tick_installed) tick_stop();
        tick_set_idle_hook(nullptr);
        release(a);
        release(b);
        reset_driver_globals();
    }

    static void release(ComPort& record) {
        free(record.rx_buf);
        free(record.tx_buf);
        record.rx_buf = nullptr;
        record.tx_buf = nullptr;
    }

    int16_t open_8n1(int16_t index, ComPort& record, int32_t baud = 9600) {
        return com_open(index, baud, 'N', 8, 1, 4096, 4096, &record);
    }

    ComPort a;
    ComPort b;
};

}  // namespace open_test
