// The receiver's script parser: any text either parses, every action with
// its trigger and a kind whose fields fit it, or is refused with a message
// naming a line of the text; never a crash, a hang or an escaping
// exception.
//
// Input: the script text.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/receiver/script.h"

using namespace receiver;

namespace {

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "%s\n", what);
    abort();
}

size_t count_lines(const std::string &text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines + (!text.empty() && text.back() != '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    std::vector<ScriptAction> actions;
    std::string error;
    bool ok = parse_script(text, actions, error);
    if (!ok) {
        unsigned long line = 0;
        if (sscanf(error.c_str(), "script line %lu:", &line) != 1 || line < 1 ||
            line > count_lines(text))
            fail("a refusal that names no line of the text");
        return 0;
    }
    if (!error.empty()) fail("a message with a parsed script");
    if (actions.size() > count_lines(text)) fail("more actions than lines");
    for (const ScriptAction &a : actions) {
        if (a.trigger != ScriptAction::Trigger::AtTime && a.trigger != ScriptAction::Trigger::AfterBytes)
            fail("an action without a trigger");
        if (a.kind == ActionKind::SetCts && !a.bytes.empty()) fail("a line-state action with bytes");
        if (a.done) fail("an action already done");
    }
    return 0;
}
