// Checks on the simulated PC's I/O trace: the exact accesses in order, or
// the accesses to one port.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/sim/sim.h"

namespace wf_test {

constexpr int ANY = -1;

struct Access {
    uint16_t port;
    bool write;
    int value;  // ANY: an access whose value the test does not fix
};
inline Access rd(uint16_t port, int value = ANY) { return {port, false, value}; }
inline Access wr(uint16_t port, int value) { return {port, true, value}; }

std::string describe_trace(const std::vector<SimIo>& trace);
// `got` is exactly `expected`, access by access.
testing::AssertionResult trace_is(const std::vector<SimIo>& got, const std::vector<Access>& expected);
// The trace since the last sim_trace_clear() is exactly `expected`.
testing::AssertionResult trace_is(const std::vector<Access>& expected);
// Accesses to one port, in order.
std::vector<SimIo> accesses_to(uint16_t port);
std::vector<uint8_t> writes_to(uint16_t port);
size_t reads_of(uint16_t port);

}  // namespace wf_test
