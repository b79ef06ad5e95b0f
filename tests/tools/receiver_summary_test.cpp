/*
 * Checks the lines of text that report a transfer: the closing summary, the progress line and the
 * counts sent and answered. The numbers go in as plain values and the whole line is compared, so
 * wording, rounding and the choice of what to leave out are all fixed here. Rates come from the
 * arrivals, and the share sets that rate against what the line format can carry.
 */
#include <gtest/gtest.h>

#include "tools/receiver/summary.h"

using namespace receiver;

TEST(Summary, GivesARateOnlyWhenTheTimeIsLongEnoughToMeasure) {
    const LineFormat l9600{9600, 8, Parity::None, 1}, l9600_2{9600, 8, Parity::None, 2};
    const LineFormat l115200{};
    // The rate is the total less the second figure, over the seconds: (4460 - 96) / 5.0 = 872.8,
    // shown as 873, against 9600 / 11 = 872.7 characters a second at 8N2. With 0.002 s the time is
    // too short and no rate is given.
    struct Case {
        Arrivals arrivals;
        LineFormat line;
        const char* text;
    } cases[] = {
        {{0, 0, 0.0}, l9600, "received 0 bytes in 0.00 s, rate n/a (9600 8N1)"},
        {{100, 100, 0.0}, l9600, "received 100 bytes in 0.00 s, rate n/a (9600 8N1)"},
        {{8192, 4096, 0.002}, l115200, "received 8192 bytes in 0.00 s, rate n/a (115200 8N1)"},
        {{9696, 96, 10.0}, l9600, "received 9696 bytes in 10.00 s, 960 B/s, 100.0% of 9600 8N1"},
        {{4460, 96, 5.0}, l9600_2, "received 4460 bytes in 5.00 s, 873 B/s, 100.0% of 9600 8N2"},
        {{1138, 138, 2.0}, l115200, "received 1138 bytes in 2.00 s, 500 B/s, 4.3% of 115200 8N1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(received_line(c.arrivals, c.line, false), c.text);
    }
}

// 7E2 and 8N1 both take 11 bits a character, 7N1 9, 8O1 11, 8N2 11.
TEST(Summary, MeasuresTheShareAgainstTheLineFormat) {
    // Every row measures (8823 - 96) / 10.0 = 872.7 B/s. 7N1 could carry 9600 / 9 = 1066.7, hence
    // 81.8%. 8S2 takes 12 bits, 800 a second, hence 109.1%: a share past 100 is not capped.
    struct Case {
        LineFormat line;
        const char* text;
    } cases[] = {
        {{9600, 7, Parity::Even, 2}, "received 8823 bytes in 10.00 s, 873 B/s, 100.0% of 9600 7E2"},
        {{9600, 7, Parity::None, 1}, "received 8823 bytes in 10.00 s, 873 B/s, 81.8% of 9600 7N1"},
        {{9600, 8, Parity::Odd, 1}, "received 8823 bytes in 10.00 s, 873 B/s, 100.0% of 9600 8O1"},
        {{9600, 8, Parity::Mark, 1}, "received 8823 bytes in 10.00 s, 873 B/s, 100.0% of 9600 8M1"},
        {{9600, 8, Parity::Space, 2}, "received 8823 bytes in 10.00 s, 873 B/s, 109.1% of 9600 8S2"},
    };
    for (const Case& c : cases) EXPECT_EQ(received_line({8823, 96, 10.0}, c.line, false), c.text);
}

TEST(Summary, SaysWhenTheLineWasAssumed) {
    EXPECT_EQ(
        received_line({1138, 138, 2.0}, LineFormat{}, true),
        "received 1138 bytes in 2.00 s, 500 B/s, 4.3% of 115200 8N1 (assumed: --line-baud sets it)");
    EXPECT_EQ(received_line({0, 0, 0.0}, LineFormat{}, true),
              "received 0 bytes in 0.00 s, rate n/a (115200 8N1, assumed: --line-baud sets it)");
}

TEST(Summary, ProgressShowsTheRateAndTheSending) {
    // The rate has its own seconds: (5096 - 96) / 2.0 = 2500 B/s, though the line ends with the
    // 2.5 s that have passed.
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

TEST(Summary, SentAndAnsweredLinesSayWhatWasHeldOrDropped) {
    // The third argument decides whether holds are mentioned, so a count of 0 is still printed
    // when it is true. Dropped replies are mentioned only when there are some.
    EXPECT_EQ(sent_line(10, 20, false, 0), "sent 10 of 20 bytes");
    EXPECT_EQ(sent_line(20, 20, true, 1), "sent 20 of 20 bytes, held 1 time");
    EXPECT_EQ(sent_line(20, 20, true, 0), "sent 20 of 20 bytes, held 0 times");
    EXPECT_EQ(answered_line(5, 0), "answered 5 command lines");
    EXPECT_EQ(answered_line(5, 2),
              "answered 5 command lines, dropped 2 replies the other end did not read");
}
