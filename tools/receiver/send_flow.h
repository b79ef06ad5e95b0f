// How the other end holds what the receiver sends it: XOFF and XON in the
// bytes it sends (then those two bytes are flow control, not data), or its
// RTS line, carried in an emulator's line-state escapes. While held, the
// receiver puts no data on the line; it paces what it sends to the line
// rate, as a UART does, so little is under way when the hold comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/receiver/line_escape.h"
#include "tools/receiver/line_format.h"

namespace receiver {

enum class SendFlowMethod { None, Xon, Rts };

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

struct SendFlow {
    SendFlowMethod method = SendFlowMethod::None;
    bool held = false;
    uint64_t holds = 0;       // how often the other end held the sending
    uint64_t flow_bytes = 0;  // XOFF and XON taken out of the data
    uint64_t seen = 0;        // data bytes looked at, flow bytes included
};

// RTS over the escapes starts low, as a UART's does before its program
// raises it: nothing goes until the other end says it is ready.
SendFlow make_send_flow(SendFlowMethod method);

// Takes XOFF and XON out of a piece of decoded data, following them, and
// moves the line events of the same piece back by the flow bytes before
// them, so their positions count data bytes only.
void take_flow_bytes(SendFlow& f, std::vector<uint8_t>& data, std::vector<LineEvent>& events);

// A line state the other end sent: its RTS holds or releases the sending.
void follow_line_state(SendFlow& f, uint8_t state);

// Sending at a line rate: credit for bytes builds up with time, to a few
// milliseconds' worth, so a hold stops the line as a UART's would.
struct LinePacer {
    double rate = 0;  // bytes per second; 0 sends as fast as the link takes
    double credit = 0;
};

LinePacer make_line_pacer(const LineFormat& line);

// `seconds` have passed: how many bytes may go now.
size_t pacer_allowance(LinePacer& p, double seconds);

// `n` bytes went.
void pacer_spend(LinePacer& p, size_t n);

// How long until one more byte may go.
double pacer_wait_seconds(const LinePacer& p);

}  // namespace receiver
