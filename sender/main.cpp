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
    "Example: 9600 0 com1 xon\n";

// Returns the name as the user gave it, or null when it does not fit the
// buffer (then `file_name` holds what fitted, for the message). End of input
// at the prompt leaves the name empty, which the open then refuses.
const char* take_file_name(int argc, char** argv) {
    if (argc >= 2) {
        if (copy_fitting(file_name, argv[1], sizeof file_name)) return file_name;
        return nullptr;
    }
    printf("Enter file name to send\n");
    fflush(stdout);
    return read_word(stdin, file_name, sizeof file_name) == WORD_TOO_LONG ? nullptr : file_name;
}

FILE* open_file_to_send(const char* name, const char* shown) {
    FILE* f = nullptr;
    if (name) {
        f = fopen(name, "rb");
    } else {
        errno = ENAMETOOLONG;
    }
    if (!f) {
        fprintf(stderr, "On file %s ", shown);
        perror("open failed");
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
    load_settings(&baud_rate, &stop_selector, port_spec, flow_word);
    const char* name = take_file_name(argc, argv);
    FILE* f = open_file_to_send(name, name ? name : argc >= 2 ? argv[1] : file_name);
    int16_t handle = port_setup(port_spec, baud_rate, stop_selector, flow_word);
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
