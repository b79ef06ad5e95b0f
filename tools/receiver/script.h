// Timed actions of the receiver: what it sends to the sender, and when.
//
//   at MS send-hex HH HH ...     data bytes, MS milliseconds after connecting
//   at MS send-text TEXT         the rest of the line as bytes
//   at MS cts 0|1                line state (non-transparent links only)
//   after-bytes N <action>       once N data bytes have been received
//
// Blank lines and lines starting with '#' are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace receiver {

enum class ActionKind { SendBytes, SetCts };

struct ScriptAction {
    enum class Trigger { AtTime, AfterBytes } trigger;
    uint64_t threshold;  // milliseconds or bytes
    ActionKind kind;
    std::vector<uint8_t> bytes;
    bool cts = true;
    bool done = false;
};

// Parses a script; on a malformed line returns false with a message naming it.
bool parse_script(const std::string& text, std::vector<ScriptAction>& actions, std::string& error);

}  // namespace receiver
