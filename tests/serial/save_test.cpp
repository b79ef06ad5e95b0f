// com_save_regs and com_restore_regs: the register walk, with SCR only where
// the UART type has one.
#include "open_fixture.h"

namespace open_test {
namespace {

using SaveTest = OpenCom1Fixture;

struct SaveCase {
    const char* name;
    int16_t uart_type;
    bool scratch;
};

TEST_F(SaveTest, SaveAndRestoreWalkTheRegistersInOrder) {
    // A type not yet identified is treated like the 16450 and 16550A, so the 8250 is the one case
    // that expects no SCR access.
    const SaveCase cases[] = {{"16550A", CHIP_16550A, true},
                              {"16450", CHIP_16450, true},
                              {"8250", CHIP_8250, false},
                              {"not yet known", CHIP_NONE, true}};
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        leave_uart_as(COM1, 0x1A, 0x0180, 0x09, 0x05, 0x77);
        a.uart_type = c.uart_type;
        // The 0xEE fill shows whether area[5] was written: on the 8250 it must still hold 0xEE
        // afterwards.
        uint8_t area[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        sim_trace_clear();
        com_save_regs(area, &a);
        // IER is read first because 0x3F9 turns into the high divisor byte once LCR bit 7 is set.
        // 0x1A | 0x80 gives 0x9A, the divisor 0x0180 reads back as 0x80 and 0x01, and the last
        // write closes the latch again.
        std::vector<Access> save = {rd(0x3F9, 0x05), rd(0x3FB, 0x1A), rd(0x3FC, 0x09), wr(0x3FB, 0x9A),
                                    rd(0x3F8, 0x80), rd(0x3F9, 0x01), wr(0x3FB, 0x1A)};
        if (c.scratch) save.push_back(rd(0x3FF, 0x77));
        EXPECT_TRUE(trace_is(save));
        EXPECT_EQ(area[0], 0x05);
        EXPECT_EQ(area[1], 0x1A);
        EXPECT_EQ(area[2], 0x09);
        EXPECT_EQ(area[3], 0x80);
        EXPECT_EQ(area[4], 0x01);
        EXPECT_EQ(area[5], c.scratch ? 0x77 : 0xEE);

        const uint8_t back[6] = {0x0D, 0x03, 0x0B, 0x0C, 0x00, 0x42};
        sim_trace_clear();
        com_restore_regs(back, &a);
        // 0x03 | 0x80 gives 0x83, which opens the latch for divisor 0x000C.
        std::vector<Access> restore = {wr(0x3F9, 0x0D), wr(0x3FB, 0x03), wr(0x3FC, 0x0B),
                                       wr(0x3FB, 0x83), wr(0x3F8, 0x0C), wr(0x3F9, 0x00),
                                       wr(0x3FB, 0x03)};
        if (c.scratch) restore.push_back(wr(0x3FF, 0x42));
        EXPECT_TRUE(trace_is(restore));
    }
    // The last case leaves CHIP_NONE in the record.
    a.uart_type = CHIP_16550A;
}

}  // namespace
}  // namespace open_test
