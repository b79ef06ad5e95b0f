/*
 * Turns script text into a list of actions, one per line that is neither blank nor a comment. The
 * outer parser reads the trigger and threshold, then passes the same stream to the action parser,
 * which picks up at the verb. The first bad line ends the parse, with its number in the message.
 */
#include "tools/receiver/script.h"

#include <sstream>

namespace receiver {

namespace {

bool parse_action(std::istringstream& in, ScriptAction& action, std::string& why) {
    std::string verb;
    if (!(in >> verb)) {
        why = "missing action";
        return false;
    }
    if (verb == "send-hex") {
        action.kind = ActionKind::SendBytes;
        std::string hex;
        while (in >> hex) {
            size_t used = 0;
            unsigned long v = 0;
            try {
                v = std::stoul(hex, &used, 16);
            } catch (...) {
                // Zero never equals the length of a token read by >>, so a failed conversion is
                // rejected by the check below.
                used = 0;
            }
            // The length test refuses trailing characters: "1G" converts to 1 but uses one of two
            // characters. The range test refuses "100", which is 256.
            if (used != hex.size() || v > 0xFF) {
                why = "bad hex byte '" + hex + "'";
                return false;
            }
            action.bytes.push_back(static_cast<uint8_t>(v));
        }
        if (action.bytes.empty()) {
            why = "send-hex needs bytes";
            return false;
        }
        return true;
    }
    if (verb == "send-text") {
        action.kind = ActionKind::SendBytes;
        std::string rest;
        std::getline(in, rest);
        // Only the space that separates verb and text goes; further leading spaces are sent as
        // data. Text may be empty, unlike send-hex.
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        action.bytes.assign(rest.begin(), rest.end());
        return true;
    }
    if (verb == "cts") {
        action.kind = ActionKind::SetCts;
        int level = -1;
        if (!(in >> level) || (level != 0 && level != 1)) {
            why = "cts needs 0 or 1";
            return false;
        }
        action.cts = level == 1;
        return true;
    }
    why = "unknown action '" + verb + "'";
    return false;
}

}  // namespace

bool parse_script(const std::string& text, std::vector<ScriptAction>& actions, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // A script with CRLF endings would otherwise send the carriage return as the last byte of
        // send-text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream in(line);
        std::string when;
        ScriptAction action{};
        in >> when;
        if (when == "at") {
            action.trigger = ScriptAction::Trigger::AtTime;
        } else if (when == "after-bytes") {
            action.trigger = ScriptAction::Trigger::AfterBytes;
        } else {
            error = "script line " + std::to_string(number) + ": expected 'at' or 'after-bytes'";
            return false;
        }
        // Signed, so that "-5" is seen as negative and refused; reading it into an unsigned type
        // would wrap it to a huge count.
        long long threshold = -1;
        if (!(in >> threshold) || threshold < 0) {
            error = "script line " + std::to_string(number) + ": expected a number after '" + when + "'";
            return false;
        }
        action.threshold = static_cast<uint64_t>(threshold);
        std::string why;
        if (!parse_action(in, action, why)) {
            error = "script line " + std::to_string(number) + ": " + why;
            return false;
        }
        // Actions from earlier lines stay in the vector if a later line fails.
        actions.push_back(std::move(action));
    }
    return true;
}

}  // namespace receiver
