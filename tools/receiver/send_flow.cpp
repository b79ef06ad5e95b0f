/*
 * Decides when the receiver may send and how much. SendFlow follows the other end's holds, while
 * LinePacer turns elapsed time into byte credit that pacer_allowance adds and pacer_spend takes
 * away. The two share no state, so credit builds during a hold too, up to the burst cap.
 */
#include "tools/receiver/send_flow.h"

#include <algorithm>
#include <limits>

namespace receiver {

namespace {

constexpr double BURST_SECONDS = 0.004;
constexpr double MIN_BURST_BYTES = 16;

void hold(SendFlow& f, bool held) {
    if (held && !f.held) ++f.holds;
    f.held = held;
}

}  // namespace

SendFlow make_send_flow(SendFlowMethod method) {
    SendFlow f;
    f.method = method;
    // Set directly, not through hold(), so the starting state is not counted in holds.
    f.held = method == SendFlowMethod::Rts;
    return f;
}

void take_flow_bytes(SendFlow& f, std::vector<uint8_t>& data, std::vector<LineEvent>& events) {
    if (f.method != SendFlowMethod::Xon) return;
    uint64_t base = f.seen;
    f.seen += data.size();
    size_t kept = 0, e = 0;
    // Runs one step past the last byte so events after it are moved too. With A, XOFF, B from
    // position 0, an event at 2 becomes 1. Events must come in ascending order.
    for (size_t i = 0; i <= data.size(); ++i) {
        // An event at position base + i came before data[i].
        for (; e < events.size() && events[e].at_byte <= base + i; ++e)
            events[e].at_byte -= f.flow_bytes;
        if (i == data.size()) break;
        uint8_t b = data[i];
        if (b == XOFF || b == XON) {
            hold(f, b == XOFF);
            ++f.flow_bytes;
        } else {
            data[kept++] = b;
        }
    }
    data.resize(kept);
}

void follow_line_state(SendFlow& f, uint8_t state) {
    if (f.method == SendFlowMethod::Rts) hold(f, !(state & LINE_FROM_PC_RTS));
}

LinePacer make_line_pacer(const LineFormat& line) {
    LinePacer p;
    p.rate = double(line.baud) / bits_per_character(line);
    return p;
}

size_t pacer_allowance(LinePacer& p, double seconds) {
    if (p.rate <= 0) return std::numeric_limits<size_t>::max();
    double burst = std::max(MIN_BURST_BYTES, p.rate * BURST_SECONDS);
    p.credit = std::min(burst, p.credit + p.rate * seconds);
    // Rounds down; the fraction stays in credit for the next call.
    return size_t(p.credit);
}

void pacer_spend(LinePacer& p, size_t n) {
    if (p.rate > 0) p.credit -= double(n);
}

double pacer_wait_seconds(const LinePacer& p) {
    if (p.rate <= 0 || p.credit >= 1) return 0;
    return (1 - p.credit) / p.rate;
}

}  // namespace receiver
