// The send loop: the file read in blocks and each block handed to the
// port, after the start signal; then the final line, the drain and the
// summary.
#include "platform/runtime.h"
#include "wirefeed/console.h"
#include "wirefeed/messages.h"
#include "wirefeed/port.h"
#include "wirefeed/send_internal.h"

namespace {

uint8_t block[SEND_BLOCK_SIZE];
uint32_t total_sent;  // bytes read from the file and queued
// link_write, or the byte-by-byte send when an option asks for one: chosen
// once, so the plain send pays nothing per block for the choice.
int16_t (*write_block)(int16_t handle, const uint8_t* bytes, int16_t count) = link_write;

// A device that must be ready before it is fed says so with an XON, any
// byte, or by raising CTS. Nothing is sent before it; the progress line
// says what the send waits for meanwhile.
void await_start_signal(StartSignal what) {
    if (what == START_NONE) return;
    port_await_start(what, progress_status);
    progress_status(0);
}

bool clock_started = false;

// The summary's clock runs from the first byte queued, feed data included.
void start_clock() {
    if (clock_started) return;
    clock_started = true;
    progress_first_byte();
}

// Out of line: 4 bytes.
[[gnu::noinline]] void report_stall() {
    progress_end();
    port_report_stall();
}

// Feed data, queued as written; false once a stall has been reported (a
// Ctrl-C lets the send go on to its final line).
bool queue_feed(const uint8_t* bytes, uint16_t n) {
    if (n == 0 || abort_requested) return true;
    start_clock();
    if (link_write(0, bytes, static_cast<int16_t>(n)) == static_cast<int16_t>(n) || abort_requested)
        return true;
    report_stall();
    return false;
}

bool queue_nuls(uint16_t n) {
    // Never written: zeros in .bss, which cost the image nothing.
    static uint8_t nuls[32];
    for (; n > sizeof nuls; n = static_cast<uint16_t>(n - sizeof nuls)) {
        if (!queue_feed(nuls, sizeof nuls)) return false;
    }
    return queue_feed(nuls, n);
}

// An ASCII file ends at its first Ctrl-Z, as COPY /A reads it.
constexpr uint8_t CTRL_Z = 0x1A;
size_t before_ctrl_z(size_t n, bool* ended) {
    for (size_t i = 0; i < n; ++i) {
        if (block[i] == CTRL_Z) {
            *ended = true;
            return i;
        }
    }
    return n;
}

// The file's blocks through `write_block`; false after a failed read or a
// stalled transmitter, both reported.
bool send_blocks(FILE* f, bool ends_at_ctrl_z) {
    bool ended = false;
    while (!abort_requested && !feof(f) && !ended) {
        size_t n = fread(block, 1, sizeof block, f);
        if (ferror(f)) {
            progress_end();
            perror(MSG_READ_FAILED);
            return false;
        }
        if (ends_at_ctrl_z) n = before_ctrl_z(n, &ended);
        start_clock();
        total_sent += static_cast<uint32_t>(n);
        int16_t queued = write_block(0, block, static_cast<int16_t>(n));
        if (queued != static_cast<int16_t>(n) && !abort_requested) {
            report_stall();
            return false;
        }
        progress_show(total_sent);
    }
    progress_end();
    return true;
}

// After the final line, what is still queued leaves under a progress line
// of its own, holds shown, so a device that holds the end of the data shows
// why the run waits. False once a stall has been reported.
bool drain_in_view() {
    if (!progress_resume()) return true;
    TransmitWatch watch;
    watch.on_hold = progress_held;
    transmit_watch_start(&watch);
    uint16_t waiting = port_tx_waiting();
    bool stalled = false;
    while (!abort_requested && waiting != 0 && !stalled) {
        port_discard_received();
        stalled = transmit_watch_look(&watch);
        uint16_t now = port_tx_waiting();
        if (now != waiting) progress_moving();
        waiting = now;
    }
    progress_end();
    if (stalled) port_report_stall();
    return !stalled;
}

// Leader, start text, the file, end text, trailer.
bool send_fed(FILE* f, const Feed& feed) {
    return queue_nuls(feed.leader) && queue_feed(feed.start.bytes, feed.start.length) &&
           send_blocks(f, feed.ends_at_ctrl_z) && queue_feed(feed.end.bytes, feed.end.length) &&
           queue_nuls(feed.trailer);
}

}  // namespace

int send_file(FILE* f, const SendOptions* options) {
    total_sent = 0;  // each file of a run counts and is timed as a run's
    clock_started = false;
    pacing_restart();
    Pacing& p = sender_pacing;
    p = options->pacing;
    if (p.line_end != LINE_END_AS_IS) p.lf_as_crlf = false;  // /O replaces /T
    bool pauses = p.byte_delay_ms != 0 || p.line_delay_ms != 0;
    write_block = pauses ? paced_write : link_write;
    // /O, or /T with no pause to time: each block converted whole first.
    if (p.line_end != LINE_END_AS_IS || (p.lf_as_crlf && !pauses)) {
        line_end_inner = write_block;
        write_block = line_end_write;
    }
    progress_start(f);
    await_start_signal(options->start);
    if (!send_fed(f, options->feed)) return 1;
    printf(abort_requested ? MSG_SEND_ABORTED : MSG_SEND_DONE, static_cast<unsigned long>(total_sent));
    // Drained here rather than only at exit, so that a stall can still
    // change the exit code.
    bool drained = drain_in_view() && port_drain();
    progress_summary();
    return drained ? 0 : 1;
}
