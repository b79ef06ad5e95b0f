// The far end of a streaming test.
#include "tests/support/pattern_peer.h"

namespace wf_test {

// Checks each incoming byte against the pattern at its position and deals out the outgoing
// pattern, with the running counts serving as positions.
void PatternPeer::on_byte(uint8_t value, uint64_t) {
    uint32_t i = received.load(std::memory_order_relaxed);
    if (value != expects(i)) {
        // Only the first mismatch stores its position, so first_mismatch means something only once
        // mismatches is above 0.
        if (mismatches.load(std::memory_order_relaxed) == 0)
            first_mismatch.store(i, std::memory_order_relaxed);
        mismatches.fetch_add(1, std::memory_order_relaxed);
    }
    received.store(i + 1, std::memory_order_relaxed);
}

int PatternPeer::next_byte(uint64_t) {
    uint32_t i = sent.load(std::memory_order_relaxed);
    if (to_send != ENDLESS && i >= to_send) return -1;
    sent.store(i + 1, std::memory_order_relaxed);
    return sends(i);
}

}  // namespace wf_test
