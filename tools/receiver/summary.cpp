#include "tools/receiver/summary.h"

#include <cstdio>

namespace receiver {

std::string received_line(const Arrivals& a, uint32_t line_baud, int stop_bits) {
    char line[160];
    int bits_per_byte = 1 + 8 + stop_bits;
    if (a.span_seconds < MIN_RATE_SPAN_SECONDS || a.received <= a.first_chunk) {
        std::snprintf(line, sizeof line, "received %llu bytes in %.2f s, rate n/a (%u 8N%d)",
                      (unsigned long long)a.received, a.span_seconds, line_baud, stop_bits);
        return line;
    }
    double rate = double(a.received - a.first_chunk) / a.span_seconds;
    double line_rate = double(line_baud) / bits_per_byte;
    std::snprintf(line, sizeof line, "received %llu bytes in %.2f s, %.0f B/s, %.1f%% of %u 8N%d",
                  (unsigned long long)a.received, a.span_seconds, rate, 100.0 * rate / line_rate,
                  line_baud, stop_bits);
    return line;
}

std::string sent_line(uint64_t sent, uint64_t size, bool flow_control, uint64_t holds) {
    std::string line = "sent " + std::to_string(sent) + " of " + std::to_string(size) + " bytes";
    if (flow_control) line += ", held " + std::to_string(holds) + (holds == 1 ? " time" : " times");
    return line;
}

}  // namespace receiver
