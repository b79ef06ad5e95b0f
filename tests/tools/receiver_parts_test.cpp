/*
 * Checks the escape coding of the data stream and the script parser. In the stream FFh introduces
 * a line state, and a doubled FFh stands for one data byte FFh; the decoder keeps its state
 * between calls, so a pair may be split. The parser turns text lines into actions and, on failure,
 * names the line in its error string.
 */
#include <gtest/gtest.h>

#include "tools/receiver/line_escape.h"
#include "tools/receiver/script.h"

using namespace receiver;

TEST(EscapeDecoder, SplitsDataFromLineStatesAcrossChunks) {
    EscapeDecoder d;
    std::vector<uint8_t> data;
    std::vector<LineEvent> events;
    const uint8_t first[] = {0x41, 0xFF};  // escape split over two reads
    const uint8_t second[] = {0xFF, 0x42, 0xFF, 0x03, 0x43};
    decode_escaped(d, first, sizeof first, data, events);
    decode_escaped(d, second, sizeof second, data, events);
    EXPECT_EQ(data, (std::vector<uint8_t>{0x41, 0xFF, 0x42, 0x43}));
    ASSERT_EQ(events.size(), 1u);
    // The position counts decoded bytes, not raw ones: 41h, FFh and 42h come before the line
    // state.
    EXPECT_EQ(events[0].at_byte, 3u);
    EXPECT_EQ(events[0].state, LINE_FROM_PC_RTS | LINE_FROM_PC_DTR);
}

TEST(EscapeData, DoublesOnlyFF) {
    const uint8_t in[] = {0x00, 0xFF, 0xFE};
    EXPECT_EQ(escape_data(in, sizeof in), (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFE}));
}

// The comment and the blank line yield no action, and the actions keep the script's order, not
// that of their times: 500 comes before 10.
TEST(Script, ParsesEveryActionKind) {
    std::vector<ScriptAction> a;
    std::string error;
    ASSERT_TRUE(
        parse_script("# comment\n\nat 500 cts 0\nafter-bytes 2000 send-hex 13 11\n"
                     "at 10 send-text AT Z\r\n",
                     a, error))
        << error;
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].trigger, ScriptAction::Trigger::AtTime);
    EXPECT_EQ(a[0].threshold, 500u);
    EXPECT_EQ(a[0].kind, ActionKind::SetCts);
    EXPECT_FALSE(a[0].cts);
    EXPECT_EQ(a[1].trigger, ScriptAction::Trigger::AfterBytes);
    EXPECT_EQ(a[1].bytes, (std::vector<uint8_t>{0x13, 0x11}));
    // The space inside the text belongs to it, while the carriage return before the line feed does
    // not.
    EXPECT_EQ(std::string(a[2].bytes.begin(), a[2].bytes.end()), "AT Z");
}

TEST(Script, NamesTheBadLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"at x cts 1\n", "script line 1: expected a number after 'at'"},
        {"\nwhen 5 cts 1\n", "script line 2: expected 'at' or 'after-bytes'"},
        {"at 5 cts 2\n", "script line 1: cts needs 0 or 1"},
        {"at 5 send-hex 1G\n", "script line 1: bad hex byte '1G'"},
        {"at 5 send-hex 100\n", "script line 1: bad hex byte '100'"},
        {"at 5 jump\n", "script line 1: unknown action 'jump'"},
    };
    for (const Case& c : cases) {
        std::vector<ScriptAction> a;
        std::string error;
        EXPECT_FALSE(parse_script(c.text, a, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}
