// wirefeed: sends a file, or each file a pattern matches, byte for byte,
// out of a serial port, or with /R receives one. Every ending of the
// program is here: the parts below answer with what happened, and main
// prints a refusal and ends.
#include "platform/runtime.h"
#include "wirefeed/config.h"
#include "wirefeed/messages.h"
#include "wirefeed/named_file.h"
#include "wirefeed/port.h"
#include "wirefeed/receive.h"
#include "wirefeed/send.h"
#include "wirefeed/text_input.h"

namespace {

Config config;
// Room after the longest name for a found name (8.3) after a pattern's
// directory.
constexpr uint16_t FOUND_NAME_ROOM = 12;
char file_name[CONFIG_TEXT_SIZE + FOUND_NAME_ROOM];
char* found_at = file_name;  // after the name's directory

// Returns the name as the user gave it, or null when it does not fit the
// buffer: a name from the command line then leaves `file_name` empty (the
// message shows it as given), one typed at the prompt leaves there what
// fitted, which the message shows. End of input at the prompt leaves the
// name empty, which the open then refuses.
const char* take_file_name(const char* given, const char* prompt) {
    if (given) {
        if (copy_fitting(file_name, given, CONFIG_TEXT_SIZE)) return file_name;
        return nullptr;
    }
    // Standard output is line-buffered: the prompt is out before the read.
    printf("%s\n", prompt);
    return read_word(stdin, file_name, CONFIG_TEXT_SIZE) == WORD_TOO_LONG ? nullptr : file_name;
}

[[noreturn]] void end_refusing() {
    const Refusal& r = config_refusal;
    printf(r.format, r.value, r.reason);
    if (r.hint) printf(r.hint, r.hint_value);
    exit(1);
}

// Out of line: the line is resolved at one of two moments, as below.
[[gnu::noinline]] void resolve_line() {
    if (!configure_line(&config)) end_refusing();
}

// A receive checks all it can before it creates the file: the settings and
// the name first, then the port (its UART, the line, the IRQ) is opened. A
// stored file (/Y) is replaced only once the first byte is there, so a run
// that ends before one leaves it as it was.
[[noreturn]] void receive(const char* name, const char* shown) {
    resolve_line();
    const ReceiveOptions& options = config.options.receive_options;
    bool exists = false;
    if (!check_receive_target(name, options.overwrite, &exists)) end_refusing();
    port_open(config.settings.line, true);
    FILE* f = nullptr;
    if (!exists) {
        f = open_named_file(name, shown, true);
        if (!f) {
            port_close_unused();
            exit(1);
        }
    }
    exit(receive_file(f, name, &options));
}

// A * or ? makes the name a pattern, its directory kept for the names
// found.
bool name_is_pattern() {
    bool wild = false;
    for (char* p = file_name; *p; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') found_at = p + 1;
        if (*p == '*' || *p == '?') wild = true;
    }
    return wild;
}

// The file comes first: a name that cannot be opened costs nothing. A
// pattern's files go one after the other, each as a run of its own sends
// it, on the port opened once; the first that does not end well ends the
// run. Out of line: inside main the loop's values cost main's registers,
// some 100 bytes.
[[noreturn, gnu::noinline]] void send(const char* name, const char* shown, bool wild) {
    for (bool first = true;; first = false) {
        if (wild) {
            const char* found = wf_find_file(first ? file_name : nullptr);
            if (!found) {
                if (first) printf(MSG_NO_MATCH, shown);
                exit(first);  // the pattern found nothing, or no more
            }
            copy_fitting(found_at, found, FOUND_NAME_ROOM + 1);  // an 8.3 name and its terminator
        }
        FILE* f = open_named_file(name, shown, false);
        if (!f) exit(1);
        if (first) {
            resolve_line();
            port_open(config.settings.line, false);
        }
        int status = send_file(f, &config.options.send);
        if (status != 0 || abort_requested || !wild) exit(status);
        fclose(f);
    }
}

}  // namespace

// Out of line from the runtime's entry: 8 bytes.
[[gnu::noinline]] int main(int argc, char** argv) {
    if (!configure(argc, argv, &config)) end_refusing();
    const Options& o = config.options;
    if (o.help) {
        printf("%s", HELP_TEXT);
        exit(0);
    }
    const char* given = o.file_name;
    bool receiving = o.receive;
    const char* name = take_file_name(given, receiving ? MSG_PROMPT_RECEIVE : MSG_PROMPT_SEND);
    const char* shown = name ? name : given ? given : file_name;
    bool wild = name_is_pattern();
    if (receiving) {
        if (wild) {
            refuse(MSG_WILD_RECEIVE, shown);
            end_refusing();
        }
        receive(name, shown);
    }
    send(name, shown, wild);
}
