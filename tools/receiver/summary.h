// The receiver's report of what arrived and how fast.
#pragma once

#include <cstdint>
#include <string>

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
// the rate when the time is too short to measure.
std::string received_line(const Arrivals& a, uint32_t line_baud, int stop_bits);

// "sent N of M bytes" for --send, and ", held H times" when the other end
// may hold the sending.
std::string sent_line(uint64_t sent, uint64_t size, bool flow_control, uint64_t holds);

}  // namespace receiver
