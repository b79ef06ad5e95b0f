/*
 * Checks what holds a sender back: flow control from the other end, and a pacer that keeps to the
 * line's own rate. A SendFlow is made for one method and then fed received bytes, out of which XON
 * and XOFF are taken, or line states, of which RTS counts. Both paths set the same held flag and
 * count of holds. The pacer stands apart: bytes are allowed, then spent, and the unspent part is
 * carried on.
 */
#include <gtest/gtest.h>

#include "tools/receiver/send_flow.h"

using namespace receiver;

TEST(SendFlow, XoffAndXonHoldAndReleaseAndLeaveTheData) {
    struct Case {
        std::vector<uint8_t> in, data;
        bool held;
        uint64_t holds;
    } cases[] = {
        {{'a', XOFF, 'b'}, {'a', 'b'}, true, 1},
        {{XOFF, XON, 'c'}, {'c'}, false, 1},
        {{XOFF, XOFF, XON, XOFF}, {}, true, 2},
        {{'d', 0xFF}, {'d', 0xFF}, false, 0},
    };
    // A hold counts when sending goes from free to held, so a second XOFF in a row adds nothing:
    // XOFF XOFF XON XOFF gives 2.
    for (const Case& c : cases) {
        SendFlow f = make_send_flow(SendFlowMethod::Xon);
        std::vector<uint8_t> data = c.in;
        std::vector<LineEvent> events;
        take_flow_bytes(f, data, events);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(f.held, c.held);
        EXPECT_EQ(f.holds, c.holds);
    }
}

TEST(SendFlow, LineEventsCountDataBytesOnlyAcrossPieces) {
    SendFlow f = make_send_flow(SendFlowMethod::Xon);
    // Positions as the escape decoder gives them: flow bytes counted.
    std::vector<uint8_t> first = {'a', XOFF, 'b'}, second = {XON, 'c'};
    // Positions run on over both pieces. Each loses the flow bytes before it: 3 loses the XOFF and
    // becomes 2, 4 loses XOFF and XON and is 2 as well.
    std::vector<LineEvent> first_events = {{0, 1}, {2, 2}, {3, 3}}, second_events = {{3, 4}, {4, 5}};
    take_flow_bytes(f, first, first_events);
    take_flow_bytes(f, second, second_events);
    EXPECT_EQ(first_events[0].at_byte, 0u);
    EXPECT_EQ(first_events[1].at_byte, 1u);
    EXPECT_EQ(first_events[2].at_byte, 2u);
    EXPECT_EQ(second_events[0].at_byte, 2u);
    EXPECT_EQ(second_events[1].at_byte, 2u);
}

TEST(SendFlow, OnlyXonModeTakesFlowBytes) {
    for (SendFlowMethod m : {SendFlowMethod::None, SendFlowMethod::Rts}) {
        SendFlow f = make_send_flow(m);
        std::vector<uint8_t> data = {XOFF, XON};
        std::vector<LineEvent> events;
        take_flow_bytes(f, data, events);
        EXPECT_EQ(data.size(), 2u);
    }
}

TEST(SendFlow, RtsStartsLowAndFollowsTheLineStates) {
    SendFlow f = make_send_flow(SendFlowMethod::Rts);
    // Held from the start, but not counted: holds is 1 only after RTS has risen and dropped.
    EXPECT_TRUE(f.held);
    follow_line_state(f, LINE_FROM_PC_RTS | LINE_FROM_PC_DTR);
    EXPECT_FALSE(f.held);
    follow_line_state(f, LINE_FROM_PC_DTR);
    EXPECT_TRUE(f.held);
    EXPECT_EQ(f.holds, 1u);
    SendFlow none = make_send_flow(SendFlowMethod::None);
    follow_line_state(none, 0);
    EXPECT_FALSE(none.held);
}

TEST(LinePacer, KeepsToTheLineRateWithASmallBurst) {
    LinePacer p = make_line_pacer(LineFormat{});  // 115200 8N1: 11520 bytes per second
    EXPECT_EQ(pacer_allowance(p, 0.001), 11u);
    pacer_spend(p, 11);
    // A long wait earns only a few milliseconds' worth.
    EXPECT_EQ(pacer_allowance(p, 10.0), 46u);
    pacer_spend(p, 46);
    // Credit stops at 4 ms of line time, 0.004 * 11520 = 46.08 bytes. The 0.08 left counts towards
    // the next byte, so the wait is 0.92 of a byte's time.
    EXPECT_NEAR(pacer_wait_seconds(p), (1 - (46.08 - 46)) / 11520, 1e-9);
    LinePacer free_running;
    EXPECT_GT(pacer_allowance(free_running, 0), 1u << 30);
}
