// wirefeed: sends one file, byte for byte, out of a serial port.
#include "platform/runtime.h"
#include "sender/sender.h"
#include "sender/words.h"

namespace {

int32_t baud_rate;
int16_t stop_selector;
char port_spec[SENDER_TEXT_SIZE];
char flow_word[SENDER_TEXT_SIZE];
char file_name[SENDER_TEXT_SIZE];
uint8_t block[SENDER_BLOCK_SIZE];

// "?" cannot be part of a DOS file name, so no file is lost to this switch.
constexpr const char* HELP_SWITCH = "/?";
constexpr const char* HELP_TEXT =
    "WIREFEED [file]   sends a file out of a serial port, byte for byte\n"
    "Settings in wirefeed.cfg or $HOME/.wirefeed.cfg: baud stop port [flow]\n"
    "  baud  2 to 115200\n"
    "  stop  0 for 1 stop bit, 1 for 2\n"
    "  port  com1 to com4, or base,irq in hexadecimal (2f8,3)\n"
    "  flow  none (default), xon or rts\n"
    "Example: 9600 0 com1 xon\n"
    "WIREFEED /R [/I:s] [/N:count] [file]   writes what arrives into a file\n"
    "  it ends after s seconds of quiet line (default 5), count bytes or Ctrl-C\n";

// ---- Receive switches -------------------------------------------------------
// /R, /I:seconds and /N:count, read here until the general command-line
// parser takes them over. Without /R the command line is read as before.

constexpr uint32_t MAX_QUIET_SECONDS = 3600;
constexpr uint32_t MAX_COUNT = 0x7FFFFFFF;

struct ReceiveRequest {
    bool on;
    const char* name;  // the file argument, or null: asked for
    ReceiveOptions options;
};

bool is_switch(const char* arg, char letter) {
    return arg[0] == '/' && (arg[1] == letter || arg[1] == letter + ('a' - 'A'));
}

// A whole decimal number from 1 to max and nothing after it.
bool scan_count(const char* text, uint32_t max, uint32_t* value) {
    uint32_t n = 0;
    if (*text == '\0') return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        uint32_t digit = static_cast<uint32_t>(*text - '0');
        if (n > (max - digit) / 10) return false;
        n = n * 10 + digit;
    }
    if (n == 0) return false;
    *value = n;
    return true;
}

void take_receive_switch(const char* arg, ReceiveRequest* r) {
    if (is_switch(arg, 'R') && arg[2] == '\0') return;
    if (is_switch(arg, 'I') && arg[2] == ':') {
        if (!scan_count(arg + 3, MAX_QUIET_SECONDS, &r->options.quiet_seconds))
            exit_refusing("Illegal quiet time %s, must be 1 to 3600 seconds\n", arg + 3);
        return;
    }
    if (is_switch(arg, 'N') && arg[2] == ':') {
        if (!scan_count(arg + 3, MAX_COUNT, &r->options.limit))
            exit_refusing("Illegal count %s, must be 1 to 2147483647\n", arg + 3);
        return;
    }
    if (arg[0] == '/') exit_refusing("Illegal switch %s\n", arg);
    if (r->name) exit_refusing("One file name only, not also %s\n", arg);
    r->name = arg;
}

ReceiveRequest read_receive_switches(int argc, char** argv) {
    ReceiveRequest r{false, nullptr, {RECEIVE_QUIET_SECONDS, 0}};
    for (int i = 1; i < argc; ++i) {
        if (is_switch(argv[i], 'R') && argv[i][2] == '\0') r.on = true;
    }
    if (!r.on) return r;
    for (int i = 1; i < argc; ++i) take_receive_switch(argv[i], &r);
    return r;
}

// -------------------------------------------------------------------------------

// Returns the name as the user gave it, or null when it does not fit the
// buffer (then `file_name` holds what fitted, for the message). End of input
// at the prompt leaves the name empty, which the open then refuses.
const char* take_file_name(const char* arg, const char* prompt) {
    if (arg) {
        if (copy_fitting(file_name, arg, sizeof file_name)) return file_name;
        return nullptr;
    }
    printf("%s\n", prompt);
    fflush(stdout);
    return read_word(stdin, file_name, sizeof file_name) == WORD_TOO_LONG ? nullptr : file_name;
}

// Opens the file to send ("rb") or creates the file to receive into ("wb").
FILE* open_named_file(const char* name, const char* shown, const char* mode, const char* failure) {
    FILE* f = nullptr;
    if (name) {
        f = fopen(name, mode);
    } else {
        errno = ENAMETOOLONG;
    }
    if (!f) {
        fprintf(stderr, "On file %s ", shown);
        perror(failure);
        exit(1);
    }
    return f;
}

uint32_t send_file(FILE* f, int16_t handle) {
    uint32_t total_sent = 0;
    while (!abort_requested && !feof(f)) {
        size_t n = fread(block, 1, sizeof block, f);
        if (ferror(f)) {
            progress_end();
            perror("\nfile read failed\n");
            exit(1);
        }
        total_sent += static_cast<uint32_t>(n);
        int16_t queued = link_write(handle, block, static_cast<int16_t>(n));
        if (queued != static_cast<int16_t>(n) && !abort_requested) {
            progress_end();
            report_stall();
            exit(1);
        }
        progress_show(total_sent);
    }
    progress_end();
    return total_sent;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], HELP_SWITCH) == 0) {
        fputs(HELP_TEXT, stdout);
        exit(0);
    }
    ReceiveRequest receive = read_receive_switches(argc, argv);
    load_settings(&baud_rate, &stop_selector, port_spec, flow_word);
    const char* arg = receive.on ? receive.name : argc >= 2 ? argv[1] : nullptr;
    const char* name =
        take_file_name(arg, receive.on ? "Enter file name to receive" : "Enter file name to send");
    // The file comes first: a name that cannot be opened costs nothing.
    FILE* f = open_named_file(name,
                              name  ? name
                              : arg ? arg
                                    : file_name,
                              receive.on ? "wb" : "rb", receive.on ? "create failed" : "open failed");
    int16_t handle = port_setup(port_spec, baud_rate, stop_selector, flow_word);
    if (receive.on) exit(receive_file(f, name, &receive.options));
    progress_start(f);
    uint32_t total_sent = send_file(f, handle);
    if (abort_requested)
        printf("Send aborted, %lu bytes sent\n", static_cast<unsigned long>(total_sent));
    else
        printf("Done, sent %lu bytes\n", static_cast<unsigned long>(total_sent));
    // Drained here rather than only at exit, so that a stall can still
    // change the exit code.
    exit(port_drain() ? 0 : 1);
}
