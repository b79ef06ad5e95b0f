// The vector table, its default BIOS/DOS handlers, interrupt entries and
// calls made as an interrupt would make them.
#include <gtest/gtest.h>

#include <set>

#include "tests/sim/helpers.h"

using namespace simtest;

namespace {

// Tests drive the simulated PC's vector table through set, deliver and direct calls, then read
// back what ran. note_entry wraps note_call, which leaves its evidence in g_calls and g_if_inside,
// and SetUp resets both with the simulator before each test. Hooked vectors are judged by these
// two globals, while default handlers are judged by the simulator's own call, tick, EOI and stray
// counters.
int g_calls;
bool g_if_inside;

void note_call() {
    g_calls++;
    g_if_inside = sim_interrupt_flag();
}
void other_body() {}
PLATFORM_INTERRUPT_ENTRY(note_entry, note_call);
PLATFORM_INTERRUPT_ENTRY(other_entry, other_body);

struct SimVectorTest : ::testing::Test {
    void SetUp() override {
        sim_reset();
        g_calls = 0;
        // Starts true, so a later EXPECT_FALSE holds only if the body really ran and saw the flag
        // clear.
        g_if_inside = true;
    }
};

TEST_F(SimVectorTest, EveryVectorStartsAtItsOwnDefaultHandler) {
    std::set<uint32_t> seen;
    for (int v = 0; v < 256; ++v) {
        FarPtr p = vector_get(static_cast<uint8_t>(v));
        EXPECT_TRUE(far_equal(p, sim_default_vector(static_cast<uint8_t>(v))));
        EXPECT_FALSE(far_is_null(p));
        // Segment in the high half, offset in the low: 1234h:5678h becomes 12345678h, so 256
        // different pairs are needed for the final size.
        seen.insert(uint32_t(p.seg) << 16 | p.off);
    }
    EXPECT_EQ(seen.size(), 256u);
}

TEST_F(SimVectorTest, EntryAddressIsStableAndDistinctPerEntry) {
    FarPtr a = entry_address(note_entry);
    FarPtr b = entry_address(other_entry);
    EXPECT_TRUE(far_equal(a, entry_address(note_entry)));
    EXPECT_FALSE(far_equal(a, b));
    // A reset clears the machine, yet an entry must keep its address.
    sim_reset();
    EXPECT_TRUE(far_equal(a, entry_address(note_entry)));
    for (int v = 0; v < 256; ++v)
        EXPECT_FALSE(far_equal(a, sim_default_vector(static_cast<uint8_t>(v))));
}

TEST_F(SimVectorTest, VectorSetThenGetReturnsTheAddressAndDeliveryRunsTheBody) {
    sim_add_uart(COM1, SimUartModel::U16450, IRQ4);
    FarPtr e = entry_address(note_entry);
    vector_set(VEC_IRQ4, e);
    EXPECT_TRUE(far_equal(vector_get(VEC_IRQ4), e));
    // EFh has only bit 4 clear, and a clear mask bit lets the line through, so IRQ 4 alone is
    // open.
    port_out(PIC_IMR, 0xEF);
    wr(UART_MCR, UART_MCR_OUT2);
    // The transmitter is already empty, so enabling its interrupt makes one pending without a byte
    // being sent. OUT2 must be on for the request to reach the PIC.
    wr(UART_IER, UART_IER_THRI);
    EXPECT_EQ(sim_deliver(), 1);
    EXPECT_EQ(g_calls, 1);
    EXPECT_FALSE(g_if_inside);
    EXPECT_TRUE(sim_interrupt_flag());
    // Stays 0 although the interrupt was delivered: the hook replaced the default handler that
    // keeps this count.
    EXPECT_EQ(sim_vector_calls(VEC_IRQ4), 0u);
}

TEST_F(SimVectorTest, CallAsInterruptClearsIfInsideAndRestoresIt) {
    FarPtr e = entry_address(note_entry);
    call_as_interrupt(e);
    EXPECT_EQ(g_calls, 1);
    EXPECT_FALSE(g_if_inside);
    EXPECT_TRUE(sim_interrupt_flag());
    // The second call starts with the flag off, which tells restoring the flag from merely
    // switching it on.
    irq_disable();
    call_as_interrupt(e);
    EXPECT_FALSE(sim_interrupt_flag());
    irq_enable();
}

TEST_F(SimVectorTest, DefaultUartVectorAcknowledgesTheUnclaimedIrq) {
    sim_add_uart(COM1, SimUartModel::U16450, IRQ4);
    port_out(PIC_IMR, 0xEF);
    wr(UART_MCR, UART_MCR_OUT2);
    wr(UART_IER, UART_IER_THRI);
    // Drops the setup writes, so the single access left is the handler's EOI.
    sim_trace_clear();
    EXPECT_EQ(sim_deliver(), 1);
    EXPECT_EQ(sim_vector_calls(VEC_IRQ4), 1u);
    EXPECT_EQ(sim_pic_isr(), 0);
    ASSERT_EQ(sim_trace().size(), 1u);
    EXPECT_EQ(sim_trace()[0].port, PIC_CMD);
    EXPECT_EQ(sim_trace()[0].value, PIC_EOI);
    EXPECT_TRUE(sim_trace()[0].write);
}

TEST_F(SimVectorTest, BiosTimerCountsCallsTheUserTickHookAndSendsItsOwnEoi) {
    vector_set(0x1C, entry_address(note_entry));
    sim_trace_clear();
    // 56 ms in nanoseconds. A BIOS tick comes about every 54.9 ms, so exactly one falls inside.
    sim_run(56000000);
    EXPECT_EQ(sim_bios_ticks(), 1u);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(sim_eoi_count(), 1u);
    EXPECT_EQ(sim_pic_isr(), 0);
    ASSERT_EQ(sim_trace().size(), 1u);
    EXPECT_EQ(sim_trace()[0].port, PIC_CMD);
}

TEST_F(SimVectorTest, ChainingToTheSavedBiosHandlerCountsATick) {
    FarPtr bios = vector_get(VEC_TIMER);
    call_as_interrupt(bios);
    EXPECT_EQ(sim_bios_ticks(), 1u);
    EXPECT_EQ(sim_vector_calls(VEC_TIMER), 1u);
}

TEST_F(SimVectorTest, KeyboardBreaksCallVectors1BhAnd23h) {
    sim_ctrl_break();
    sim_ctrl_c();
    sim_ctrl_c();
    EXPECT_EQ(sim_vector_calls(VEC_CTRL_BREAK), 1u);
    EXPECT_EQ(sim_vector_calls(VEC_CTRL_C), 2u);
    EXPECT_EQ(sim_eoi_count(), 0u);  // those defaults only count

    vector_set(VEC_CTRL_BREAK, entry_address(note_entry));
    sim_ctrl_break();
    EXPECT_EQ(g_calls, 1);
    EXPECT_FALSE(g_if_inside);
    EXPECT_EQ(sim_vector_calls(VEC_CTRL_BREAK), 1u);
    vector_set(VEC_CTRL_C, entry_address(note_entry));
    sim_ctrl_c();
    EXPECT_EQ(g_calls, 2);
}

TEST_F(SimVectorTest, CallThroughAnAddressThatNamesNoCodeIsCounted) {
    vector_set(VEC_CTRL_C, FarPtr{0, 0});
    sim_ctrl_c();
    call_as_interrupt(FarPtr{0x1234, 0x5678});
    // One through the null Ctrl-C vector, one from the direct call.
    EXPECT_EQ(sim_stray_calls(), 2u);
}

}  // namespace
