// The run's configuration: the command line over the settings file, the
// line format, the port choice and the file name, resolved once into what
// the port, the send and the receive need, or into the refusal that main
// prints. Nothing here ends the program, and nothing touches a port.
#pragma once

#include <stdint.h>

#include "wirefeed/port.h"
#include "wirefeed/receive.h"
#include "wirefeed/send.h"

// Text buffers: 255 characters and a terminator.
constexpr uint16_t CONFIG_TEXT_SIZE = 256;
constexpr int16_t SETTINGS_WORDS = 9;     // one of each kind the file may hold
constexpr int16_t OPTIONS_SWITCHES = 21;  // letters the command line knows

// What main prints on standard output, printf(format, value, reason),
// before it ends with status 1.
struct Refusal {
    const char* format;
    const char* value;
    const char* reason;
    // A line of its own after the refusal, printf(hint, hint_value), when
    // there is more to say: where the value came from, how to give it.
    const char* hint;
    const char* hint_value;
};
// Set by the step that answered false.
extern Refusal config_refusal;

// What the settings file says, the command line's values over it.
struct Settings {
    // Baud and stop bits (0: what the file gave is no stop selector) as
    // given; parity and data bits 0 until configure_line takes them from
    // the line-format word; index and flow control set by configure_line.
    PortLine line;
    char port_spec[CONFIG_TEXT_SIZE];
    char flow_word[CONFIG_TEXT_SIZE];
    char format_word[CONFIG_TEXT_SIZE];  // "7E"...; empty: 8N
    // Where they came from, for the refusals: the file read (empty: none),
    // the baud and stop words that were no numbers (empty: none such), and
    // the SETTING_* words the command line gave instead.
    char source[CONFIG_TEXT_SIZE];
    char bad_baud[CONFIG_TEXT_SIZE];
    char bad_stop[CONFIG_TEXT_SIZE];
    uint8_t from_command_line;
    // The words for the send and the receive after flow and format
    // (options.h), as read.
    char setting_words[SETTINGS_WORDS][CONFIG_TEXT_SIZE];
    int16_t setting_word_count;
};
enum SettingWord : uint8_t { SETTING_PORT = 1, SETTING_FLOW = 2 };

// The command line. A field that was not given keeps its "not given"
// value: null, 0.
struct Options {
    const char* file_name;           // the first argument that is no switch
    const char* port;                // /P
    const char* flow;                // /F
    int32_t baud;                    // /L, 0: not given
    char parity;                     // /L, 0: not given
    int16_t data_bits;               // /L, 0: not given
    int16_t stop_bits;               // /L, 0: not given
    bool receive;                    // /R
    bool help;                       // /? /H
    SendOptions send;                // /W, /D, /E, /T, /O, /Z, /G, /S, /X
    ReceiveOptions receive_options;  // /I, /N, /Y, /U, /C, /B, with /R; limit 0: none
    // The last switch given that belongs to one direction, as typed, by
    // that direction: [1] a send's, [2] a receive's ([0] unused); null:
    // none. A send refuses [2], a receive [1].
    const char* one_way[3];
    uint8_t given[OPTIONS_SWITCHES];  // the switches given, 1 by place in the switch letters
};

// The resolved value: the command line (its values for the line also in
// `settings`, over the file's), and the settings, whose `line` is what the
// port opens with.
struct Config {
    Options options;
    Settings settings;
};

// The command line, and the settings file unless the command line gives
// baud, stop bits and port. `argv[0]` names the program's path. False with
// config_refusal set when refused.
bool configure(int argc, char** argv, Config* c);
// The port word, the flow word and the line format made the line: the port
// index (the address form placed through port_place_at), flow control,
// data bits and parity; baud and stop bits are checked by the open. False
// with config_refusal set when refused.
bool configure_line(Config* c);

// The file a receive is to create (null: a name too long, which the create
// refuses), checked before the port is touched: no mistyped switch, no
// serial device, and no stored file unless `overwrite` (/Y). *exists tells
// whether a stored file has that name. False with config_refusal set.
bool check_receive_target(const char* name, bool overwrite, bool* exists);

// Sets config_refusal (out of line: one copy for every refusal); refuse
// answers false for the step, where the compiler sees it.
void note_refusal(const char* format, const char* value, const char* reason);
inline bool refuse(const char* format, const char* value, const char* reason = nullptr) {
    note_refusal(format, value, reason);
    return false;
}
// Adds the hint line to the refusal just noted; false, as refuse.
bool add_hint(const char* hint, const char* value);

extern const char* const HELP_TEXT;
