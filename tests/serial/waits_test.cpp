// The waits on the receive ring: arrivals against a time-out, a quiet line
// restarted by every arrival, and both without the tick service. Time moves
// only through the idle hook, so each case is exact in ticks.
#include "tests/serial/flow_fixture.h"

namespace flow_test {
namespace {

// Arrivals scripted against the tick count since the wait began.
struct Arrival {
    uint32_t at_tick;
    std::vector<uint8_t> bytes;
};

std::vector<Arrival> script;
size_t script_next = 0;
uint32_t script_start = 0;
uint32_t repeat_every = 0;  // nonzero: one byte every so many ticks, forever

void play_script() {
    uint32_t elapsed = tick_read_count() - script_start;
    if (repeat_every != 0) {
        if (elapsed >= script_next * repeat_every) {
            uint8_t b = static_cast<uint8_t>('a' + script_next % 26);
            sim_uart_peer_send(COM1, &b, 1);
            ++script_next;
        }
        return;
    }
    while (script_next < script.size() && elapsed >= script[script_next].at_tick) {
        const Arrival& a = script[script_next++];
        sim_uart_peer_send(COM1, a.bytes.data(), a.bytes.size());
    }
}

// Sends one byte when the countdown shows the last tick of the wait pending.
bool sent_on_last_tick = false;
void send_on_last_tick() {
    if (!sent_on_last_tick && tick_wait_timer == 1) {
        uint8_t b = 'L';
        sim_uart_peer_send(COM1, &b, 1);
        sent_on_last_tick = true;
    }
}

class WaitTest : public FlowFixture {
protected:
    void start_script(std::vector<Arrival> arrivals, uint32_t every = 0) {
        script = std::move(arrivals);
        script_next = 0;
        repeat_every = every;
        script_start = tick_read_count();
        idle_script = play_script;
    }
    uint32_t ticks_since_start() const { return tick_read_count() - script_start; }
};

struct WaitRxCase {
    const char* name;
    int16_t timeout;
    uint16_t n;
    std::vector<Arrival> arrivals;
    int16_t expect;
    uint32_t min_ticks, max_ticks;  // elapsed
};

TEST_F(WaitTest, WaitRxReturnsTheArrivalsOrZeroOnTimeOut) {
    const WaitRxCase cases[] = {
        {"enough before the time-out", 20, 3, {{5, {'a', 'b', 'c'}}}, 3, 5, 6},
        {"more than asked in one burst", 20, 2, {{5, {'1', '2', '3', '4', '5'}}}, 5, 5, 6},
        {"spread over several ticks", 20, 3, {{2, {'a'}}, {4, {'b'}}, {8, {'c'}}}, 3, 8, 9},
        {"too few", 10, 4, {{3, {'a', 'b', 'c'}}}, 0, 10, 10},
        {"nothing at all", 10, 1, {}, 0, 10, 10},
        {"after the time-out", 10, 1, {{12, {'a'}}}, 0, 10, 10},
    };
    for (const WaitRxCase& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        fill_ring_to(7);  // arrivals are counted from what the ring held
        start_script(c.arrivals);
        EXPECT_EQ(com_wait_rx(c.timeout, c.n, &port), c.expect);
        EXPECT_GE(ticks_since_start(), c.min_ticks);
        EXPECT_LE(ticks_since_start(), c.max_ticks);
    }
}

TEST_F(WaitTest, WaitRxCountsBytesThatArriveDuringTheLastTick) {
    for (SimUartModel model : {SimUartModel::U16550A, SimUartModel::U8250}) {
        SCOPED_TRACE(model_name(model));
        open({.model = model});
        sent_on_last_tick = false;
        idle_script = send_on_last_tick;
        uint32_t start = tick_read_count();
        EXPECT_EQ(com_wait_rx(10, 1, &port), 1);
        EXPECT_TRUE(sent_on_last_tick);
        EXPECT_EQ(tick_read_count() - start, 9u) << "returned before the tenth tick";
    }
}

TEST_F(WaitTest, WaitRxWithNoTimeMakesOnePass) {
    struct Case {
        const char* name;
        int16_t timeout;
        uint16_t n;
        uint32_t expect_idle_calls;
    };
    const Case cases[] = {
        {"nothing asked", 0, 0, 0},
        {"one byte asked", 0, 1, 1},
        {"negative time-out", -5, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        // The peer's byte is on its way; one pass is too short for it.
        peer_sends({'x'});
        idle_calls = 0;
        EXPECT_EQ(com_wait_rx(c.timeout, c.n, &port), 0);
        EXPECT_EQ(idle_calls, c.expect_idle_calls);
    }
}

TEST_F(WaitTest, WaitQuietWithoutArrivalsLastsTheQuietTime) {
    open();
    start_script({});
    EXPECT_EQ(com_wait_quiet(10, &port), 0);
    EXPECT_EQ(ticks_since_start(), 10u);
}

TEST_F(WaitTest, WaitQuietRestartsOnEveryArrival) {
    open();
    fill_ring_to(3);
    start_script({{0, {'a'}}, {5, {'b'}}, {10, {'c'}}, {15, {'d', 'e'}}});
    EXPECT_EQ(com_wait_quiet(10, &port), 5) << "only the arrivals, not what the ring held";
    // The last arrival lands during tick 15; ten quiet ticks follow it.
    EXPECT_GE(ticks_since_start(), 25u);
    EXPECT_LE(ticks_since_start(), 26u);
    EXPECT_EQ(port.rx_count, 8);
}

TEST_F(WaitTest, WaitQuietEndsOnceTheRingIsFullThoughThePeerGoesOn) {
    Options o;
    o.rx_size = 16;
    open(o);
    start_script({}, 5);  // a byte every half of the quiet time
    EXPECT_EQ(com_wait_quiet(10, &port), 16);
    EXPECT_EQ(port.rx_count, 16);
    EXPECT_GE(port.rx_dropped, 1) << "the peer went on sending into the full ring";
    EXPECT_GE(ticks_since_start(), 16u * 5);
    EXPECT_LE(ticks_since_start(), 16u * 5 + 11);
}

// ---- Without the tick service ---------------------------------------------------

// Nothing counts the timer down, so each wait makes one pass and returns
// instead of spinning on.
class UntimedWaits : public FlowFixture {
protected:
    void SetUp() override {
        FlowFixture::SetUp();
        open();
        tick_stop();
        idle_calls = 0;
    }
};

TEST_F(UntimedWaits, WaitForArrivalsMakesOnePass) {
    EXPECT_EQ(com_wait_rx(500, 1, &port), 0);
    EXPECT_EQ(idle_calls, 1u);
}

TEST_F(UntimedWaits, QuietWaitMakesOnePass) {
    EXPECT_EQ(com_wait_quiet(500, &port), 0u);
    EXPECT_EQ(idle_calls, 1u);
}

}  // namespace
}  // namespace flow_test
