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
#include "tick/tick.h"

namespace open_test {

constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t COM2 = 0x2F8;
constexpr uint16_t COM3 = 0x3E8;
constexpr uint16_t COM4 = 0x2E8;
constexpr uint8_t BIOS_IMR = 0xB8;  // what sim_reset leaves in the PIC mask
constexpr uint8_t IRQ4_BIT = 0x10;
constexpr uint8_t IRQ3_BIT = 0x08;

// The tables as the program starts with them, written out independently of
// the driver's own initialisers so that a test can put them back.
constexpr uint16_t START_BASE[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x3D8, 0x2D8, 0x3C8, 0x2C8};
constexpr uint16_t REG_OFFSET[COM_REG_COUNT] = {0, 0, 1, 2, 3, 4, 5, 6, 0, 1, 7};

inline void restore_start_tables() {
    for (int p = 0; p < COM_MAX_PORTS; ++p) {
        for (int i = 0; i < COM_REG_COUNT; ++i)
            com_port_regs[p][i] = static_cast<uint16_t>(START_BASE[p % 8] + REG_OFFSET[i]);
        com_irq_vector[p] = (p % 2) ? 0x0B : 0x0C;
        com_pic_mask[p] = (p % 2) ? 0xF7 : 0xEF;
    }
}

// Registry, slots and shared-interrupt settings are program-wide: every test
// starts from the program-start state.
inline void reset_driver_globals() {
    for (int p = 0; p < COM_MAX_PORTS; ++p) com_ports[p] = nullptr;
    for (int s = 0; s < COM_DEDICATED_ENTRIES; ++s) com_isr_slot[s] = nullptr;
    com_shared_slot = nullptr;
    shared_irq_type = 0;
    shared_irq_port = 0;
    shared_irq_status = 0;
    restore_start_tables();
}

// ---- I/O trace --------------------------------------------------------------

constexpr int ANY = -1;

struct Access {
    uint16_t port;
    bool write;
    int value;  // ANY: a read whose value the test does not fix
};

inline Access rd(uint16_t port, int value = ANY) { return {port, false, value}; }
inline Access wr(uint16_t port, int value) { return {port, true, value}; }

inline std::string describe(uint16_t port, bool write, int value) {
    char text[32];
    if (value == ANY)
        snprintf(text, sizeof text, "%s %03Xh", write ? "W" : "R", port);
    else
        snprintf(text, sizeof text, "%s %03Xh=%02Xh", write ? "W" : "R", port, value);
    return text;
}

inline std::string describe_trace(const std::vector<SimIo>& trace) {
    std::string text;
    for (const SimIo& io : trace) text += describe(io.port, io.write, io.value) + "  ";
    return text;
}

// The trace since the last sim_trace_clear() is exactly `expected`.
inline testing::AssertionResult trace_is(const std::vector<Access>& expected) {
    const std::vector<SimIo>& got = sim_trace();
    size_t n = got.size() < expected.size() ? got.size() : expected.size();
    for (size_t i = 0; i < n; ++i) {
        const Access& e = expected[i];
        const SimIo& g = got[i];
        bool same = g.port == e.port && g.write == e.write && (e.value == ANY || g.value == e.value);
        if (!same)
            return testing::AssertionFailure()
                   << "access " << i << ": expected " << describe(e.port, e.write, e.value)
                   << ", got " << describe(g.port, g.write, g.value) << "\ntrace: "
                   << describe_trace(got);
    }
    if (got.size() != expected.size())
        return testing::AssertionFailure() << "expected " << expected.size() << " accesses, got "
                                           << got.size() << "\ntrace: " << describe_trace(got);
    return testing::AssertionSuccess();
}

inline std::vector<uint8_t> writes_to(uint16_t port) {
    std::vector<uint8_t> values;
    for (const SimIo& io : sim_trace())
        if (io.write && io.port == port) values.push_back(io.value);
    return values;
}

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
