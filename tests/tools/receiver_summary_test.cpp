/*
 * Checks the wording and the arithmetic of the text lines that report received, sent and answered
 * traffic. Each function builds its line from the values passed in, so the cases compare whole
 * strings.
 */
#include <gtest/gtest.h>

#include "tools/receiver/summary.h"

using namespace receiver;

// The second number is left out of the rate: 9696 less 96 over 10 s is 960 B/s, the full rate of
// 9600 baud at 10 bits a byte. With two stop bits a byte takes 11 bits, so 873 B/s is already
// 100%.
TEST(Summary, GivesARateOnlyWhenTheTimeIsLongEnoughToMeasure) {
    struct Case {
        Arrivals arrivals;
        uint32_t baud;
        int stop_bits;
        const char* line;
    } cases[] = {
        {{0, 0, 0.0}, 9600, 1, "received 0 bytes in 0.00 s, rate n/a (9600 8N1)"},
        {{100, 100, 0.0}, 9600, 1, "received 100 bytes in 0.00 s, rate n/a (9600 8N1)"},
        {{8192, 4096, 0.002}, 115200, 1, "received 8192 bytes in 0.00 s, rate n/a (115200 8N1)"},
        {{9696, 96, 10.0}, 9600, 1, "received 9696 bytes in 10.00 s, 960 B/s, 100.0% of 9600 8N1"},
        {{4460, 96, 5.0}, 9600, 2, "received 4460 bytes in 5.00 s, 873 B/s, 100.0% of 9600 8N2"},
        {{1138, 138, 2.0}, 115200, 1, "received 1138 bytes in 2.00 s, 500 B/s, 4.3% of 115200 8N1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(received_line(c.arrivals, c.baud, c.stop_bits), c.line);
    }
}

// The rate divides by the arrivals' own time, not by the time shown at the end: 5000 bytes over
// 2.0 s give 2500 B/s although the line says 2.5 s.
TEST(Summary, ProgressShowsTheRateAndTheSending) {
    struct Case {
        Progress progress;
        const char* line;
    } cases[] = {
        {{{100, 100, 0.0}, 0.4, {}}, "received 100 bytes, rate n/a, 0.4 s"},
        {{{5096, 96, 2.0}, 2.5, {}}, "received 5096 bytes, 2500 B/s, 2.5 s"},
        {{{0, 0, 0.0}, 1.0, {true, 300, 1000, false}},
         "received 0 bytes, rate n/a, sent 300 of 1000 bytes, 1.0 s"},
        {{{0, 0, 0.0}, 3.0, {true, 300, 1000, true}},
         "received 0 bytes, rate n/a, sent 300 of 1000 bytes (held), 3.0 s"},
    };
    for (const Case& c : cases) EXPECT_EQ(progress_line(c.progress), c.line);
}

// The flag alone decides whether holds are mentioned, so zero holds can still be reported, whereas
// dropped replies appear only when there are some.
TEST(Summary, SentAndAnsweredLinesSayWhatWasHeldOrDropped) {
    EXPECT_EQ(sent_line(10, 20, false, 0), "sent 10 of 20 bytes");
    EXPECT_EQ(sent_line(20, 20, true, 1), "sent 20 of 20 bytes, held 1 time");
    EXPECT_EQ(sent_line(20, 20, true, 0), "sent 20 of 20 bytes, held 0 times");
    EXPECT_EQ(answered_line(5, 0), "answered 5 command lines");
    EXPECT_EQ(answered_line(5, 2),
              "answered 5 command lines, dropped 2 replies the other end did not read");
}
