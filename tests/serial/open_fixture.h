// Helpers for the open, line and close tests, which call com_open
// themselves: heap accounting, record checks and UARTs left as another
// program would leave them.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
#include <string.h>

#include "tests/support/serial_fixture.h"
#include "tick/tick.h"

namespace open_test {

using namespace wf_test;

constexpr uint8_t BIOS_IMR = 0xB8;  // what sim_reset leaves in the PIC mask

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

// Two records of the fixture's, `a` and `b`, that the tests open and close
// themselves; whatever is still open at the end is closed.
class OpenFixture : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        idle_calls = 0;
    }

    int16_t open_8n1(int16_t index, ComPort& record, int32_t baud = 9600) {
        return com_open(index, baud, 'N', 8, 1, 4096, 4096, &record);
    }

    ComPort& a = records_[0];
    ComPort& b = records_[1];
};

// Record `a` open on a 16550A at COM1, IRQ 4, 9600 8N1, with the trace
// cleared after the open; closed at the end.
class OpenCom1Fixture : public OpenFixture {
protected:
    void SetUp() override {
        OpenFixture::SetUp();
        sim_add_uart(COM1, SimUartModel::U16550A, 4);
        ASSERT_EQ(open_8n1(0, a), COM_OPEN_OK);
        sim_trace_clear();
    }
    void TearDown() override {
        com_close(&a);
        OpenFixture::TearDown();
    }
};

}  // namespace open_test
