// wirefeed: sends one file, byte for byte, out of a serial port.
#include "platform/runtime.h"
#include "wirefeed/options.h"
#include "wirefeed/pacing.h"
#include "wirefeed/port_choice.h"
#include "wirefeed/sender.h"
#include "wirefeed/start_signal.h"
#include "wirefeed/text_input.h"

namespace {

Options options;
Settings settings;
// link_write, or the byte-by-byte send when an option asks for one: chosen
// once, so the plain send pays nothing per block for the choice.
int16_t (*write_block)(int16_t handle, const uint8_t* bytes, int16_t count) = link_write;
char file_name[SENDER_TEXT_SIZE];
uint8_t block[SENDER_BLOCK_SIZE];

// Returns the name as the user gave it, or null when it does not fit the
// buffer (then `file_name` holds what fitted, for the message). End of input
// at the prompt leaves the name empty, which the open then refuses.
const char* take_file_name(const char* given, const char* prompt) {
    if (given) {
        if (copy_fitting(file_name, given, sizeof file_name)) return file_name;
        return nullptr;
    }
    // Standard output is line-buffered: the prompt is out before the read.
    printf("%s\n", prompt);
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
        int16_t queued = write_block(handle, block, static_cast<int16_t>(n));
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

// The command line's values over the file's. Words from the command line
// that do not fit are cut to nothing, which the port setup refuses.
void apply_options(const Options& o, Settings* s) {
    if (o.baud != 0) s->baud_rate = o.baud;
    if (o.stop_selector >= 0) s->stop_selector = o.stop_selector;
    if (o.parity != 0) s->parity = o.parity;
    if (o.data_bits != 0) s->data_bits = o.data_bits;
    if (o.port) copy_fitting(s->port_spec, o.port, SENDER_TEXT_SIZE);
    if (o.flow) copy_fitting(s->flow_word, o.flow, SENDER_TEXT_SIZE);
}

// What the file is for: its prompt, its open mode and the word of its
// failure message.
struct FileRole {
    const char* prompt;
    const char* mode;
    const char* failure;
};
constexpr FileRole FILE_ROLES[] = {{"Enter file name to send", "rb", "open failed"},
                                   {"Enter file name to receive", "wb", "create failed"}};

}  // namespace

int main(int argc, char** argv) {
    parse_command_line(argc, argv, &options);
    if (options.help) {
        printf("%s", OPTIONS_HELP_TEXT);
        exit(0);
    }
    bool file_needed = options.baud == 0 || options.stop_selector < 0 || !options.port;
    // argv[0] is the program's path; null without one, as argv[argc] always is.
    load_settings(&settings, file_needed, argv[0]);
    apply_options(options, &settings);
    const char* given = options.file_name;
    bool receiving = options.receive;
    const FileRole& role = FILE_ROLES[receiving];
    const char* name = take_file_name(given, role.prompt);
    const char* shown = name ? name : given ? given : file_name;
    // The file comes first: a name that cannot be opened costs nothing. A
    // file to receive into is created only once the settings are known to
    // name a port, so a mistyped port word leaves an existing file as it was.
    if (receiving) choose_port(&settings);
    FILE* f = open_named_file(name, shown, role.mode, role.failure);
    int16_t handle = port_setup(&settings);
    if (receiving) {
        ReceiveOptions receive{options.quiet_seconds, options.receive_count};
        exit(receive_file(f, name, &receive));
    }
    if (options_pace_bytes(options)) {
        sender_pacing = {options.lf_as_crlf, options.byte_delay_ms, options.line_delay_ms};
        write_block = paced_write;
    }
    progress_start(f);
    await_start_signal(options.start);
    uint32_t total_sent = send_file(f, handle);
    if (abort_requested)
        printf("Send aborted, %lu bytes sent\n", static_cast<unsigned long>(total_sent));
    else
        printf("Done, sent %lu bytes\n", static_cast<unsigned long>(total_sent));
    // Drained here rather than only at exit, so that a stall can still
    // change the exit code.
    bool drained = port_drain();
    progress_summary(total_sent);
    exit(drained ? 0 : 1);
}
