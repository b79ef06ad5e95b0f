// Small helpers shared by the simulated-PC tests.
#pragma once

#include <stdint.h>

#include <vector>

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "tests/support/ports.h"

namespace simtest {

using wf_test::COM1;
using wf_test::COM2;
using wf_test::IRQ3;
using wf_test::IRQ4;
using wf_test::VEC_IRQ3;
using wf_test::VEC_IRQ4;

inline uint8_t rd(uint8_t reg, uint16_t base = COM1) {
    return port_in(static_cast<uint16_t>(base + reg));
}
inline void wr(uint8_t reg, uint8_t v, uint16_t base = COM1) {
    port_out(static_cast<uint16_t>(base + reg), v);
}

inline void peer_send(std::vector<uint8_t> bytes, uint8_t errors = 0, uint16_t base = COM1) {
    sim_uart_peer_send(base, bytes.data(), bytes.size(), errors);
}

// One character time at a line format, as the data sheets count it.
inline uint64_t char_ns(uint16_t divisor, unsigned bits) {
    // Multiplying before dividing, in 64 bits, loses less than one nanosecond: divisor 12 with 10
    // bits gives 1,041,666 ns and divisor 1 gives 86,805 ns.
    return static_cast<uint64_t>(bits) * divisor * 1000000000ull / 115200;
}

// The latch bytes share offsets 0 and 1 with the data register and IER, so DLAB goes on first and
// off last. The closing write also puts the line format in force.
inline void set_divisor(uint16_t divisor, uint8_t lcr = UART_LCR_WLEN8, uint16_t base = COM1) {
    wr(UART_LCR, lcr | UART_LCR_DLAB, base);
    wr(UART_DLL, static_cast<uint8_t>(divisor & 0xFF), base);
    wr(UART_DLM, static_cast<uint8_t>(divisor >> 8), base);
    wr(UART_LCR, lcr, base);
}

inline std::vector<uint8_t> sent_values(uint16_t base = COM1) {
    std::vector<uint8_t> v;
    for (const SimTxByte& b : sim_uart_sent(base)) v.push_back(b.value);
    return v;
}

// Looks at the request latch alone, so a masked request counts as present too.
inline bool irr_has(int irq) { return (sim_pic_irr() >> irq) & 1; }

}  // namespace simtest
