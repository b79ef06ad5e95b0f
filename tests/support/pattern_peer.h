// The far end of a streaming test: it sends the bytes of one pattern and
// checks what it receives against another, so that a lost, repeated or
// stale byte shows as a mismatch at its position. It runs inside the
// simulation, in the signal handler when the machine runs free: fixed
// storage and lock-free atomics only, no allocation, no locks. Peers with
// flow control of their own derive from it.
#pragma once

#include <stdint.h>

#include <atomic>

#include "platform/sim/sim.h"

namespace wf_test {

struct PatternPeer : SimPeer {
    using Pattern = uint8_t (*)(uint32_t index);
    static constexpr uint32_t ENDLESS = UINT32_MAX;

    // `to_send` bytes of `sends` (ENDLESS: it never stops); every byte
    // received is compared with `expects` at its position.
    PatternPeer(Pattern sends, Pattern expects, uint32_t to_send)
        : sends(sends), expects(expects), to_send(to_send) {}

    void on_byte(uint8_t value, uint64_t time_ns) override;
    int next_byte(uint64_t time_ns) override;

    Pattern sends;
    Pattern expects;
    uint32_t to_send;  // may be changed before the stream starts
    std::atomic<uint32_t> sent{0};
    std::atomic<uint32_t> received{0};
    std::atomic<uint32_t> mismatches{0};
    std::atomic<uint32_t> first_mismatch{0};
};

}  // namespace wf_test
