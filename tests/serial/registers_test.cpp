// The IER, MCR and FCR bit updates: exact accesses, values and the
// interrupt flag at each access (the trace records it).
#include "tests/support/serial_fixture.h"

namespace wf_test {
namespace {

class RegisterTest : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        port = open_port();
    }
    // Every access of the trace made with interrupts disabled.
    static bool all_with_interrupts_off() {
        for (const SimIo& io : sim_trace())
            if (io.iflag) return false;
        return true;
    }
    static bool all_with_interrupts_on() {
        for (const SimIo& io : sim_trace())
            if (!io.iflag) return false;
        return true;
    }
    ComPort* port = nullptr;
    Uart u{COM1};
};

struct BitCase {
    int16_t op;
    uint8_t bits;
    uint8_t before;
    uint8_t after;
};
// Operation 1 sets; any other value clears.
constexpr BitCase BIT_CASES[] = {
    {COM_SET, 0x02, 0x0D, 0x0F}, {COM_CLEAR, 0x0F, 0x0D, 0x00}, {COM_SET, 0x00, 0x0D, 0x0D},
    {2, 0x01, 0x0D, 0x0C},       {-1, 0x08, 0x0F, 0x07},        {COM_CLEAR, 0x02, 0x0D, 0x0D},
    {COM_SET, 0xF0, 0x0F, 0xFF},
};

// IER is written twice with the same byte, MCR once.
struct UpdateCase {
    const char* name;
    int16_t (*update)(int16_t op, uint8_t bits, ComPort* port);
    UartOffset reg;
    int writes;
};
const UpdateCase UPDATES[] = {
    {"IER", com_ier_update, UART_IER, 2},
    {"MCR", com_mcr_update, UART_MCR, 1},
};

TEST_F(RegisterTest, UpdateReadsOnceAndWritesWithInterruptsOff) {
    for (const UpdateCase& up : UPDATES) {
        const uint16_t reg = u.base + up.reg;
        for (const BitCase& c : BIT_CASES) {
            for (bool if_before : {true, false}) {
                SCOPED_TRACE(testing::Message() << up.name << " op " << c.op << " bits " << int(c.bits)
                                                << (if_before ? ", IF set" : ", IF clear"));
                sim_trace_clear();
                sim_script_reads(reg, {c.before});
                if (!if_before) irq_disable();
                EXPECT_EQ(up.update(c.op, c.bits, port), c.after);
                std::vector<Access> expected = {rd(reg, c.before)};
                for (int i = 0; i < up.writes; ++i) expected.push_back(wr(reg, c.after));
                EXPECT_TRUE(trace_is(expected));
                EXPECT_TRUE(all_with_interrupts_off()) << describe_trace(sim_trace());
                EXPECT_TRUE(sim_interrupt_flag()) << "enabled at the end, whatever it was before";
            }
        }
    }
}

// A real IER keeps what the update wrote: the result is the register's new
// contents, and the THR-empty source comes with setting bit 1.
TEST_F(RegisterTest, IerUpdateReachesTheUart) {
    EXPECT_EQ(com_ier_update(COM_SET, UART_IER_THRI, port), 0x0F);
    EXPECT_EQ(ier_of(port), 0x0F);
    EXPECT_EQ(com_ier_update(COM_CLEAR, UART_IER_THRI | UART_IER_MSI, port), 0x05);
    EXPECT_EQ(ier_of(port), 0x05);
}

// FCR is write-only: the read returns IIR, and its bits go into the write.
TEST_F(RegisterTest, FcrUpdateBuildsTheValueFromTheIir) {
    struct Case {
        int16_t op;
        uint8_t bits;
        uint8_t iir;
        uint8_t written;
    };
    const Case cases[] = {
        {COM_SET, UART_FCR_ENABLE_FIFO, 0xC1, 0xC1},
        {COM_CLEAR, UART_FCR_ENABLE_FIFO, 0xC1, 0xC0},
        {COM_SET, UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT, 0xC1, 0xC7},
        {COM_SET, UART_FCR_ENABLE_FIFO, 0x01, 0x01},
        {7, UART_FCR_TRIGGER_MASK, 0xCC, 0x0C},
    };
    for (const Case& c : cases) {
        for (bool if_before : {true, false}) {
            sim_trace_clear();
            sim_script_reads(u.iir(), {c.iir});
            if (!if_before) irq_disable();
            EXPECT_EQ(com_fcr_update(c.op, c.bits, port), c.written);
            EXPECT_TRUE(trace_is({rd(u.iir(), c.iir), wr(u.fcr(), c.written)}));
            EXPECT_EQ(sim_interrupt_flag(), if_before) << "the interrupt state is left alone";
            EXPECT_TRUE(if_before ? all_with_interrupts_on() : all_with_interrupts_off());
            irq_enable();
        }
    }
}

TEST_F(RegisterTest, FifoTriggerReplacesBitsSixAndSevenAndRecordsTheLevel) {
    struct Case {
        uint8_t trigger;
        uint8_t iir;
        uint8_t written;
        int16_t level;  // fifo_trigger afterwards; starts at 8
    };
    const Case
        cases[] =
            {
                {0x40, 0xC1, 0x41, 4}, {0x20, 0xC1, 0x21, 8},  {0x00, 0xC1, 0x01, 1},
                {0x80, 0xC1, 0x81, 8}, {0xC0, 0xC1, 0xC1, 14}, {0xC0, 0xCC, 0xCC, 14},
                {0x41, 0xC1, 0x41, 8},  // not a bare trigger selection: written, level kept
            };
    for (const Case& c : cases) {
        for (bool if_before : {true, false}) {
            port->fifo_trigger = 8;
            sim_trace_clear();
            sim_script_reads(u.iir(), {c.iir});
            if (!if_before) irq_disable();
            EXPECT_EQ(com_set_fifo_trigger(c.trigger, port), c.written) << int(c.trigger);
            EXPECT_TRUE(trace_is({rd(u.iir(), c.iir), wr(u.fcr(), c.written)})) << int(c.trigger);
            EXPECT_EQ(port->fifo_trigger, c.level) << int(c.trigger);
            EXPECT_EQ(sim_interrupt_flag(), if_before);
            irq_enable();
        }
    }
}

// The UART itself takes the trigger: four bytes raise the received-data
// interrupt, three do not.
TEST_F(RegisterTest, FourByteTriggerReachesTheFifo) {
    ASSERT_EQ(com_set_fifo_trigger(UART_FCR_TRIGGER_4, port), 0x41);
    sim_trace_enable(false);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    sim_uart_peer_send(u.base, bytes, 3);
    sim_advance(3 * 90000);
    EXPECT_EQ(port_in(u.iir()) & UART_IIR_ID, UART_IIR_NO_INT);
    sim_uart_peer_send(u.base, bytes + 3, 1);
    sim_advance(90000);
    EXPECT_EQ(port_in(u.iir()) & UART_IIR_ID, UART_IIR_RDI);
}

// The FIFO switched on with a trigger: FCR bit 0 by its update, the record
// told, then the trigger; on a UART without FIFOs nothing at all.
TEST_F(RegisterTest, FifoOnSetsTheEnableBitRecordsItThenTheTrigger) {
    port->fifo_enabled = 0;
    sim_trace_clear();
    sim_script_reads(u.iir(), {0xC1, 0xC1});
    EXPECT_EQ(com_fifo_on(UART_FCR_TRIGGER_4, port), 0x41);
    EXPECT_TRUE(trace_is({rd(u.iir(), 0xC1), wr(u.fcr(), 0xC1), rd(u.iir(), 0xC1), wr(u.fcr(), 0x41)}));
    EXPECT_EQ(port->fifo_enabled, 1);
    EXPECT_EQ(port->fifo_trigger, 4);

    for (SimUartModel model : {SimUartModel::U8250, SimUartModel::U16450}) {
        ComPort* plain = open_port(PortSpec{.index = 1, .model = model});
        sim_trace_clear();
        EXPECT_EQ(com_fifo_on(UART_FCR_TRIGGER_4, plain), -1);
        EXPECT_TRUE(trace_is({}));
        EXPECT_EQ(plain->fifo_enabled, 0);
    }
}

}  // namespace
}  // namespace wf_test
