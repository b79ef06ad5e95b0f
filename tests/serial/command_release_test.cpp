// A command sent while the port still holds its peer off: the reply's read
// must release the peer even when nothing came back, or the link stays dead.
#include "tests/serial/flow_fixture.h"

namespace flow_test {
namespace {

struct SilentPeer : SimPeer {
    std::vector<uint8_t> seen;
    SilentPeer() { seen.reserve(256); }
    void on_byte(uint8_t value, uint64_t) override { seen.push_back(value); }
    int next_byte(uint64_t) override { return -1; }
};

class CommandRelease : public FlowFixture {
protected:
    void TearDown() override {
        sim_uart_attach_peer(COM1, nullptr);
        FlowFixture::TearDown();
    }
    SilentPeer peer;
};

TEST_F(CommandRelease, NoReplySendsTheXonAPeerHeldOffIsWaitingFor) {
    open();
    sim_uart_attach_peer(COM1, &peer);
    com_set_xonxoff(1, 0x11, 0x13, port.rx_high_water, port.rx_low_water, &port);
    port.xoff_sent = 1;  // held off at the high-water mark earlier
    EXPECT_EQ(com_command("AT", -1, 5, &port), nullptr);
    sim_run(20 * MS);
    EXPECT_EQ(std::string(peer.seen.begin(), peer.seen.end()), "AT\r\x11");
    EXPECT_EQ(port.xoff_sent, 0);
    EXPECT_EQ(port.flow_event, FLOW_XON_SENT);
}

TEST_F(CommandRelease, NoReplyRaisesTheRtsThatTheHighWaterMarkLowered) {
    open();
    port.rts_mode = 2;
    port.rts_raised = 0;
    com_mcr_update(COM_CLEAR, UART_MCR_RTS, &port);
    EXPECT_EQ(com_command("AT", -1, 5, &port), nullptr);
    EXPECT_EQ(port.rts_raised, 1);
    EXPECT_TRUE(sim_uart_rts(COM1));
}

}  // namespace
}  // namespace flow_test
