// The receiver's report of what arrived and how fast.
#pragma once

#include <cstdint>
#include <string>

#include "tools/receiver/line_format.h"

namespace receiver {

struct Arrivals {
    uint64_t received = 0;
    uint64_t first_chunk = 0;  // bytes of the first arrival
    double span_seconds = 0;   // from the first arrival to the last
};

// The first arrival's bytes came before the clock started, so the rate counts
// only the later ones; a span of a few chunks says nothing about the line.
constexpr double MIN_RATE_SPAN_SECONDS = 0.05;

// "received N bytes in S s, R B/s, P% of BAUD 8N1", or "rate n/a" in place of
// the rate when the time is too short to measure; an `assumed` line (no
// line rate given over TCP) is said to be one.
std::string received_line(const Arrivals& a, const LineFormat& line, bool assumed);

// "sent N of M bytes" for --send, and ", held H times" when the other end
// may hold the sending.
std::string sent_line(uint64_t sent, uint64_t size, bool flow_control, uint64_t holds);

// "answered N command lines", and ", dropped M replies the other end did
// not read" when the reply queue was full.
std::string answered_line(uint64_t lines, uint64_t dropped);

// The live line: "received N bytes, R B/s" (or "rate n/a"), with --send
// "sent N of M bytes" and "(held)" while the other end holds it, then the
// time since the link came up.
struct Progress {
    Arrivals arrivals;  // span up to now
    double elapsed_seconds = 0;
    struct Sending {
        bool shown = false;
        uint64_t sent = 0;
        uint64_t size = 0;
        bool held = false;
    } sending;
};

std::string progress_line(const Progress& p);

}  // namespace receiver
