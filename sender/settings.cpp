// The settings file: baud rate, stop-bit selector, port word and
// optionally flow control, in the current directory or else in $HOME.
#include "platform/runtime.h"
#include "sender/sender.h"
#include "sender/words.h"

namespace {

constexpr const char* LOCAL_SETTINGS = "wirefeed.cfg";
constexpr const char* HOME_SETTINGS = ".wirefeed.cfg";

FILE* open_settings() {
    FILE* f = fopen(LOCAL_SETTINGS, "r");
    if (f) return f;
    const char* home = getenv("HOME");
    if (!home) return nullptr;
    // A HOME too long for the path buffer names no file we could open.
    char path[SENDER_TEXT_SIZE];
    if (!join_fitting(path, sizeof path, home, "/", HOME_SETTINGS)) return nullptr;
    return fopen(path, "r");
}

}  // namespace

// Values that are missing or do not convert keep starting values that the
// port setup refuses (baud 0, selector -1, empty port), so a broken file
// gets the port's own error message instead of a run with stale values. No
// fourth word leaves `flow_word` empty: no flow control.
int load_settings(int32_t* baud_rate, int16_t* stop_selector, char* port_spec, char* flow_word) {
    FILE* f = open_settings();
    if (!f) exit_refusing("Unable to open wirefeed.cfg or $HOME/.wirefeed.cfg\n", "");
    *baud_rate = 0;
    *stop_selector = -1;
    port_spec[0] = '\0';
    read_decimal(f, INT32_MIN, INT32_MAX, baud_rate);
    int32_t selector = 0;
    if (read_decimal(f, INT16_MIN, INT16_MAX, &selector))
        *stop_selector = static_cast<int16_t>(selector);
    if (read_word(f, port_spec, SENDER_TEXT_SIZE) == WORD_TOO_LONG) port_spec[0] = '\0';
    // A word too long keeps what fitted: no flow control has a name that long.
    read_word(f, flow_word, SENDER_TEXT_SIZE);
    return fclose(f);
}
