/*
 * Formats the receiver's report lines as strings, without printing them or keeping state. The
 * final and the live line share one rate calculation: rate_known must hold before rate_of is
 * called, otherwise the text says "rate n/a".
 */
#include "tools/receiver/summary.h"

#include <cstdio>

namespace receiver {

namespace {

// The second test keeps the unsigned subtraction in rate_of above zero; the first keeps its
// divisor from being zero.
bool rate_known(const Arrivals& a) {
    return a.span_seconds >= MIN_RATE_SPAN_SECONDS && a.received > a.first_chunk;
}

// With 1000 bytes received, 40 of them in the first arrival, over 2 s, this gives 480 B/s.
double rate_of(const Arrivals& a) { return double(a.received - a.first_chunk) / a.span_seconds; }

}  // namespace

std::string received_line(const Arrivals& a, const LineFormat& line, bool assumed) {
    char text[200];
    std::string name = format_name(line);
    const char* note = assumed ? ", assumed: --line-baud sets it" : "";
    if (!rate_known(a)) {
        std::snprintf(text, sizeof text, "received %llu bytes in %.2f s, rate n/a (%s%s)",
                      (unsigned long long)a.received, a.span_seconds, name.c_str(), note);
        return text;
    }
    double rate = rate_of(a);
    double line_rate = double(line.baud) / bits_per_character(line);
    // Here the note gets its own parentheses, so note + 2 skips its leading comma and space;
    // without an assumed line the note is empty and nothing is skipped.
    std::snprintf(text, sizeof text, "received %llu bytes in %.2f s, %.0f B/s, %.1f%% of %s%s%s%s",
                  (unsigned long long)a.received, a.span_seconds, rate, 100.0 * rate / line_rate,
                  name.c_str(), assumed ? " (" : "", note + (assumed ? 2 : 0), assumed ? ")" : "");
    return text;
}

std::string sent_line(uint64_t sent, uint64_t size, bool flow_control, uint64_t holds) {
    std::string line = "sent " + std::to_string(sent) + " of " + std::to_string(size) + " bytes";
    // Zero holds are still reported, as "held 0 times".
    if (flow_control) line += ", held " + std::to_string(holds) + (holds == 1 ? " time" : " times");
    return line;
}

std::string answered_line(uint64_t lines, uint64_t dropped) {
    std::string line = "answered " + std::to_string(lines) + " command lines";
    if (dropped) line += ", dropped " + std::to_string(dropped) + " replies the other end did not read";
    return line;
}

std::string progress_line(const Progress& p) {
    char text[200];
    // n is the offset where the next piece goes. Even with 20-digit counts the pieces before the
    // elapsed time take at most 126 characters, so n stays inside the buffer; longer pieces need a
    // larger one.
    int n = std::snprintf(text, sizeof text, "received %llu bytes, ",
                          (unsigned long long)p.arrivals.received);
    if (rate_known(p.arrivals))
        n += std::snprintf(text + n, sizeof text - size_t(n), "%.0f B/s", rate_of(p.arrivals));
    else
        n += std::snprintf(text + n, sizeof text - size_t(n), "rate n/a");
    if (p.sending.shown)
        n += std::snprintf(text + n, sizeof text - size_t(n), ", sent %llu of %llu bytes%s",
                           (unsigned long long)p.sending.sent, (unsigned long long)p.sending.size,
                           p.sending.held ? " (held)" : "");
    std::snprintf(text + n, sizeof text - size_t(n), ", %.1f s", p.elapsed_seconds);
    return text;
}

}  // namespace receiver
