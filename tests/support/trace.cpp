// Checks on the simulated PC's I/O trace.
#include "tests/support/trace.h"

#include <stdio.h>

namespace wf_test {

namespace {

// Compares the simulator's I/O trace with a list of expected accesses and filters it by port.
// trace_is stops at the first difference and puts the whole trace into the failure text through
// describe_trace, which formats each access with describe. writes_to and reads_of both work on
// what accesses_to picks out, so they too see only what came after the last clear.
std::string describe(uint16_t port, bool write, int value) {
    char text[32];
    if (value == ANY)
        snprintf(text, sizeof text, "%s %03Xh", write ? "W" : "R", port);
    else
        snprintf(text, sizeof text, "%s %03Xh=%02Xh", write ? "W" : "R", port, value);
    return text;
}

}  // namespace

std::string describe_trace(const std::vector<SimIo>& trace) {
    std::string text;
    for (const SimIo& io : trace) text += describe(io.port, io.write, io.value) + "  ";
    return text;
}

testing::AssertionResult trace_is(const std::vector<SimIo>& got, const std::vector<Access>& expected) {
    // The common part is compared first, so a wrong access is reported by its index before any
    // difference in length. With 3 accesses got and 2 expected that agree, the loop passes and the
    // size check fails.
    size_t n = got.size() < expected.size() ? got.size() : expected.size();
    for (size_t i = 0; i < n; ++i) {
        const Access& e = expected[i];
        const SimIo& g = got[i];
        // ANY waives the value only; port and direction must still match.
        bool same = g.port == e.port && g.write == e.write && (e.value == ANY || g.value == e.value);
        if (!same)
            return testing::AssertionFailure()
                   << "access " << i << ": expected " << describe(e.port, e.write, e.value) << ", got "
                   << describe(g.port, g.write, g.value) << "\ntrace: " << describe_trace(got);
    }
    if (got.size() != expected.size())
        return testing::AssertionFailure() << "expected " << expected.size() << " accesses, got "
                                           << got.size() << "\ntrace: " << describe_trace(got);
    return testing::AssertionSuccess();
}

testing::AssertionResult trace_is(const std::vector<Access>& expected) {
    return trace_is(sim_trace(), expected);
}

std::vector<SimIo> accesses_to(uint16_t port) {
    std::vector<SimIo> out;
    for (const SimIo& io : sim_trace())
        if (io.port == port) out.push_back(io);
    return out;
}

std::vector<uint8_t> writes_to(uint16_t port) {
    std::vector<uint8_t> values;
    for (const SimIo& io : accesses_to(port))
        if (io.write) values.push_back(io.value);
    return values;
}

size_t reads_of(uint16_t port) {
    size_t n = 0;
    // Adds 1 for a read and 0 for a write.
    for (const SimIo& io : accesses_to(port)) n += !io.write;
    return n;
}

}  // namespace wf_test
