// com_set_line: divisor, line format, MCR, refusals in order.
#include "open_fixture.h"

namespace open_test {
namespace {

using LineTest = OpenCom1Fixture;

struct BaudCase {
    int32_t baud;
    uint16_t divisor;
};

TEST_F(LineTest, DivisorIs115200OverTheBaudRate) {
    // Every rate 115200 divides, the standard ones, and the edges of what a
    // divisor makes within 2.5% (56196 runs at 57600 and 112391 at
    // 115200, each just under 2.5% fast).
    const BaudCase cases[] = {{2, 57600}, {3, 38400},  {300, 384},  {9600, 12}, {19200, 6}, {38400, 3},
                              {57600, 2}, {115200, 1}, {110, 1047}, {2400, 48}, {14400, 8}, {115199, 1},
                              {7200, 16}, {56196, 2},  {112391, 1}, {45, 2560}};
    for (const BaudCase& c : cases) {
        SCOPED_TRACE(c.baud);
        sim_trace_clear();
        ASSERT_EQ(com_set_line(c.baud, 'N', 8, 1, &a), COM_LINE_OK);
        EXPECT_EQ(sim_uart_regs(COM1).divisor, c.divisor);
        EXPECT_EQ(a.baud, c.baud);
        EXPECT_TRUE(trace_is({
            wr(0x3FB, 0x80),
            wr(0x3F8, c.divisor & 0xFF),
            wr(0x3F9, c.divisor >> 8),
            wr(0x3FB, 0x03),
            rd(0x3FC, 0x0B),
            wr(0x3FC, 0x00),
            rd(0x3FC, 0x00),
            wr(0x3FC, 0x0B),
        }));
    }
}

struct ParityBits {
    char letter;
    uint8_t bits;
};

TEST_F(LineTest, LineFormatByteForEveryAcceptedCombination) {
    const ParityBits parities[] = {{'N', 0x00}, {'n', 0x00}, {'O', 0x08}, {'o', 0x08}, {'E', 0x18},
                                   {'e', 0x18}, {'M', 0x28}, {'m', 0x28}, {'S', 0x38}, {'s', 0x38}};
    for (const ParityBits& p : parities) {
        for (int16_t data = 5; data <= 8; ++data) {
            for (int16_t stop = 1; stop <= 2; ++stop) {
                SCOPED_TRACE(testing::Message() << p.letter << data << stop);
                ASSERT_EQ(com_set_line(38400, p.letter, data, stop, &a), COM_LINE_OK);
                uint8_t expected = p.bits | (data - 5) | (stop == 2 ? 0x04 : 0x00);
                EXPECT_EQ(sim_uart_regs(COM1).lcr, expected);
                EXPECT_EQ(a.parity, p.letter);
                EXPECT_EQ(a.data_bits, data);
                EXPECT_EQ(a.stop_bits, stop);
            }
        }
    }
}

struct RefusalCase {
    int32_t baud;
    int16_t parity, data_bits, stop_bits;
    int16_t result;
};

TEST_F(LineTest, RefusalsComeInOrderAndChangeNothing) {
    const RefusalCase cases[] = {
        {1, 'N', 8, 1, COM_LINE_BAD_BAUD},
        {115201, 'N', 8, 1, COM_LINE_BAD_BAUD},
        {0, 'N', 8, 1, COM_LINE_BAD_BAUD},
        {-9600, 'N', 8, 1, COM_LINE_BAD_BAUD},
        // Rates no divisor makes within 2.5%: the divisor would run them fast.
        {60000, 'N', 8, 1, COM_LINE_BAD_BAUD},   // 115200
        {57601, 'N', 8, 1, COM_LINE_BAD_BAUD},   // 115200
        {56195, 'N', 8, 1, COM_LINE_BAD_BAUD},   // 57600, just over 2.5% fast
        {56000, 'N', 8, 1, COM_LINE_BAD_BAUD},   // 57600
        {40000, 'N', 8, 1, COM_LINE_BAD_BAUD},   // 57600
        {112390, 'N', 8, 1, COM_LINE_BAD_BAUD},  // 115200, just over 2.5% fast
        {1, 'X', 4, 0, COM_LINE_BAD_BAUD},       // baud decides first
        {9600, 'X', 8, 1, COM_LINE_BAD_PARITY},
        {9600, 0, 8, 1, COM_LINE_BAD_PARITY},
        {9600, 'N' + 256, 8, 1, COM_LINE_BAD_PARITY},
        {9600, 'X', 4, 0, COM_LINE_BAD_PARITY},  // then parity
        {9600, 'N', 4, 1, COM_LINE_BAD_DATA_BITS},
        {9600, 'N', 9, 1, COM_LINE_BAD_DATA_BITS},
        {9600, 'N', -3, 1, COM_LINE_BAD_DATA_BITS},
        {9600, 'E', 9, 3, COM_LINE_BAD_DATA_BITS},  // then data bits
        {9600, 'N', 8, 0, COM_LINE_BAD_STOP_BITS},
        {9600, 'N', 8, 3, COM_LINE_BAD_STOP_BITS},
        {9600, 'N', 8, -1, COM_LINE_BAD_STOP_BITS},
    };
    // A line unlike every case's, so that a field stored too early shows.
    ASSERT_EQ(com_set_line(300, 'O', 6, 2, &a), COM_LINE_OK);
    const SimUartRegs uart_before = sim_uart_regs(COM1);
    ComPort before;
    memcpy(&before, &a, sizeof before);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.baud << " " << c.parity << " " << c.data_bits << " " << c.stop_bits);
        sim_trace_clear();
        EXPECT_EQ(com_set_line(c.baud, c.parity, c.data_bits, c.stop_bits, &a), c.result);
        EXPECT_TRUE(trace_is({}));
        EXPECT_EQ(memcmp(&before, &a, sizeof a), 0);
        EXPECT_TRUE(same_uart_regs(sim_uart_regs(COM1), uart_before));
    }
}

TEST_F(LineTest, McrKeepsLoopbackAndHighBitsAndDropsOut1) {
    // Bits 5-7 read as 0 on these UARTs; scripted, they show that line
    // setup keeps whatever they read.
    sim_script_reads(COM1 + UART_MCR, {0xE5, 0xE0});  // bits 5-7, OUT1, DTR
    ASSERT_EQ(com_set_line(9600, 'N', 8, 1, &a), COM_LINE_OK);
    EXPECT_EQ(writes_to(COM1 + UART_MCR), (std::vector<uint8_t>{0xE0, 0xEB}));
    port_out(COM1 + UART_MCR, 0x17);  // loopback, OUT1, RTS, DTR
    sim_trace_clear();
    ASSERT_EQ(com_set_line(9600, 'N', 8, 1, &a), COM_LINE_OK);
    EXPECT_EQ(writes_to(COM1 + UART_MCR), (std::vector<uint8_t>{0x10, 0x1B}));
}

TEST_F(LineTest, LineSetupLeavesIerAlone) {
    ASSERT_EQ(com_set_line(300, 'O', 7, 1, &a), COM_LINE_OK);
    // IER shares its address with DLM: the one write there is the divisor's.
    EXPECT_EQ(writes_to(COM1 + UART_IER), (std::vector<uint8_t>{384 >> 8}));
    EXPECT_EQ(sim_uart_regs(COM1).ier, 0x0D);
}

}  // namespace
}  // namespace open_test
