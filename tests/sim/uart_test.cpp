// The UART model as a driver sees it through its registers.
#include <gtest/gtest.h>

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace {

constexpr uint16_t COM1 = 0x3F8;
constexpr int IRQ4 = 4;

uint8_t rd(uint8_t reg) { return port_in(COM1 + reg); }
void wr(uint8_t reg, uint8_t v) { port_out(COM1 + reg, v); }

struct UartTest : ::testing::Test {
    void SetUp() override { sim_reset(); }
    void add(SimUartModel model) { sim_add_uart(COM1, model, IRQ4); }
    void send(std::initializer_list<uint8_t> bytes, uint8_t errors = 0) {
        std::vector<uint8_t> v(bytes);
        sim_uart_peer_send(COM1, v.data(), v.size(), errors);
    }
};

TEST_F(UartTest, IirReportsNothingPendingAfterReset) {
    add(SimUartModel::U16550A);
    EXPECT_EQ(rd(UART_IIR), 0x01);
    EXPECT_EQ(rd(UART_LSR), UART_LSR_THRE | UART_LSR_TEMT);
    EXPECT_EQ(rd(UART_LCR), 0x03);
}

TEST_F(UartTest, EnablingThriWhileThrEmptyRaisesThreAtOnce) {
    add(SimUartModel::U16450);
    wr(UART_IER, UART_IER_THRI);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_THRI);
    EXPECT_EQ(rd(UART_IIR), UART_IIR_NO_INT);  // the IIR read cleared it
}

}  // namespace
