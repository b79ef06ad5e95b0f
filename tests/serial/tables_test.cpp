// The per-index tables as the program starts with them, and the two
// operations that change them before a port is opened.
#include <string.h>

#include "tests/support/serial_fixture.h"

namespace wf_test {
namespace {

// A copy of every table, to show that a refusal changed nothing.
struct Tables {
    uint16_t regs[COM_MAX_PORTS][COM_REG_COUNT];
    int16_t vectors[COM_MAX_PORTS];
    uint16_t masks[COM_MAX_PORTS];
};
Tables snapshot() {
    Tables t;
    memcpy(t.regs, com_port_regs, sizeof t.regs);
    memcpy(t.vectors, com_irq_vector, sizeof t.vectors);
    memcpy(t.masks, com_pic_mask, sizeof t.masks);
    return t;
}
bool same(const Tables& a, const Tables& b) {
    return memcmp(a.regs, b.regs, sizeof a.regs) == 0 &&
           memcmp(a.vectors, b.vectors, sizeof a.vectors) == 0 &&
           memcmp(a.masks, b.masks, sizeof a.masks) == 0;
}

std::vector<uint16_t> row(int16_t index) {
    return std::vector<uint16_t>(com_port_regs[index], com_port_regs[index] + COM_REG_COUNT);
}

// The tables as the driver filled them at start-up, copied before the first
// test runs, whatever the order (and only then, should the tests repeat):
// the serial fixture rewrites them from the rows in tests/support, which
// would hide a wrong default.
Tables start_tables;
class StartTablesCopy : public ::testing::Environment {
    void SetUp() override {
        if (copied_) return;
        start_tables = snapshot();
        copied_ = true;
    }
    bool copied_ = false;
};
[[maybe_unused]] ::testing::Environment* const start_tables_copy =
    ::testing::AddGlobalTestEnvironment(new StartTablesCopy);

std::vector<uint16_t> start_row_of(int16_t index) {
    const uint16_t* regs = start_tables.regs[index];
    return std::vector<uint16_t>(regs, regs + COM_REG_COUNT);
}

TEST(StartTables, EveryIndexRepeatsTheEightStandardRows) {
    for (int i = 0; i < COM_REG_COUNT; ++i) EXPECT_EQ(com_reg_offset[i], ROLE_OFFSET[i]) << "role " << i;
    for (int16_t p = 0; p < COM_MAX_PORTS; ++p) {
        const StartRow& want = start_row(p);
        EXPECT_EQ(start_row_of(p), row_at(want.base)) << "index " << p;
        EXPECT_EQ(start_tables.vectors[p], 8 + want.irq) << "index " << p;
        EXPECT_EQ(start_tables.masks[p], 0xFF & ~(1 << want.irq)) << "index " << p;
    }
    EXPECT_EQ(start_row_of(0), (std::vector<uint16_t>{0x3F8, 0x3F8, 0x3F9, 0x3FA, 0x3FB, 0x3FC, 0x3FD, 0x3FE,
                                                      0x3F8, 0x3F9, 0x3FF}));
    EXPECT_EQ(start_tables.vectors[0], 0x0C);
    EXPECT_EQ(start_tables.masks[0], 0xEF);
    EXPECT_EQ(start_tables.vectors[1], 0x0B);
    EXPECT_EQ(start_tables.masks[1], 0xF7);
}

// The 8259's mask register enables an IRQ whose bit is clear.
TEST(StartTables, IrqMasksClearOnlyTheIrqBit) {
    for (int irq = 0; irq < 8; ++irq) EXPECT_EQ(irq_pic_mask[irq], 0xFF & ~(1 << irq)) << "IRQ " << irq;
}

TEST(StartTables, RegistrySlotsAndSharedModeStartEmpty) {
    for (int p = 0; p < COM_MAX_PORTS; ++p) EXPECT_EQ(com_ports[p], nullptr);
    for (int s = 0; s < COM_DEDICATED_ENTRIES; ++s) EXPECT_EQ(com_isr_slot[s], nullptr);
    EXPECT_EQ(com_shared_slot, nullptr);
    EXPECT_EQ(shared_irq_type, 0);
    EXPECT_EQ(shared_irq_port, 0);
    EXPECT_EQ(shared_irq_status, 0);
}

class SetAddressTest : public SerialTest {};

struct AddressCase {
    int16_t index;
    uint16_t base;
    int16_t irq;
    uint16_t row_base;  // expected row afterwards
    int16_t vector;
    uint16_t mask;
};

TEST_F(SetAddressTest, RewritesRowVectorAndMaskAsAsked) {
    const AddressCase cases[] = {
        {2, 0x2E0, 5, 0x2E0, 0x0D, 0xDF},    // both
        {3, 0xFFFF, 7, 0x2E8, 0x0F, 0x7F},   // base kept
        {0, 0x3E8, -1, 0x3E8, 0x0C, 0xEF},   // IRQ kept
        {31, 0x100, 2, 0x100, 0x0A, 0xFB},   // last index, lowest IRQ
        {9, 0xFFFF, -1, 0x2F8, 0x0B, 0xF7},  // nothing to change
    };
    for (const AddressCase& c : cases) {
        reset_driver_globals();
        Tables before = snapshot();
        EXPECT_EQ(com_set_address(c.index, c.base, c.irq), 0) << "index " << c.index;
        EXPECT_EQ(row(c.index), row_at(c.row_base)) << "index " << c.index;
        EXPECT_EQ(com_irq_vector[c.index], c.vector) << "index " << c.index;
        EXPECT_EQ(com_pic_mask[c.index], c.mask) << "index " << c.index;
        // Nothing else moved.
        Tables after = snapshot();
        memcpy(after.regs[c.index], before.regs[c.index], sizeof after.regs[c.index]);
        after.vectors[c.index] = before.vectors[c.index];
        after.masks[c.index] = before.masks[c.index];
        EXPECT_TRUE(same(before, after)) << "index " << c.index;
    }
}

TEST_F(SetAddressTest, RefusalsChangeNoTable) {
    struct Refusal {
        int16_t index;
        uint16_t base;
        int16_t irq;
        int16_t result;
    };
    const Refusal cases[] = {
        {32, 0x2E0, 5, -1}, {-1, 0x2E0, 5, -1},  {-32768, 0x2E0, 5, -1},
        {0, 0x2E0, 0, -2},  {0, 0x2E0, 1, -2},   {0, 0x2E0, 8, -2},
        {5, 0x2E0, -2, -2}, {5, 0xFFFF, 16, -2}, {32, 0x2E0, 9, -1},  // index judged first
    };
    for (const Refusal& c : cases) {
        Tables before = snapshot();
        EXPECT_EQ(com_set_address(c.index, c.base, c.irq), c.result)
            << "index " << c.index << " IRQ " << c.irq;
        EXPECT_TRUE(same(before, snapshot())) << "index " << c.index << " IRQ " << c.irq;
    }
}

// The record refers to its row, so a new base reaches an open port at its
// next access; vector and mask were copied at open and stay.
TEST_F(SetAddressTest, NewBaseReachesAnOpenPortAtOnce) {
    ComPort* port = open_port();
    sim_add_uart(0x2E0, SimUartModel::U16550A, 5);
    ASSERT_EQ(com_set_address(0, 0x2E0, 5), 0);
    EXPECT_EQ(port->irq_vector, 0x0C);
    EXPECT_EQ(port->pic_enable_mask, 0xEF);

    sim_trace_clear();
    com_ier_update(COM_SET, UART_IER_THRI, port);
    EXPECT_TRUE(trace_is({rd(0x2E1), wr(0x2E1, ANY), wr(0x2E1, ANY)}));

    // The service routine derives its addresses from the row too.
    sim_trace_clear();
    sim_script_reads(0x2E2, {UART_IIR_NO_INT});
    run_isr(port);
    EXPECT_TRUE(trace_is({rd(0x2E2, UART_IIR_NO_INT), wr(PIC_CMD, PIC_EOI)}));
}

class SetSharedIrqTest : public SerialTest {};

TEST_F(SetSharedIrqTest, AcceptsMinusOneAndTwoToSeven) {
    const int16_t accepted[] = {-1, 2, 3, 4, 5, 6, 7};
    for (int16_t type : accepted) {
        EXPECT_EQ(com_set_shared_irq(static_cast<uint16_t>(0x300 + type), type), 0) << type;
        EXPECT_EQ(shared_irq_type, type);
        EXPECT_EQ(shared_irq_port, 0x300 + type);
    }
}

TEST_F(SetSharedIrqTest, RefusalsLeaveTheSettings) {
    ASSERT_EQ(com_set_shared_irq(0x300, 2), 0);
    const int16_t refused[] = {0, 1, 8, -2, 256};
    for (int16_t type : refused) {
        EXPECT_EQ(com_set_shared_irq(0x280, type), -2) << type;
        EXPECT_EQ(shared_irq_type, 2) << type;
        EXPECT_EQ(shared_irq_port, 0x300) << type;
    }
}

TEST_F(SetSharedIrqTest, ZeroIsRefusedSoSharedModeStaysOff) {
    EXPECT_EQ(com_set_shared_irq(0x300, 0), -2);
    EXPECT_EQ(shared_irq_type, 0);
    EXPECT_EQ(shared_irq_port, 0);
}

}  // namespace
}  // namespace wf_test
