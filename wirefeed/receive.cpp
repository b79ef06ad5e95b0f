// The receive loop: what arrives on the port goes into a file, byte for byte
// (with 7 data bits the eighth cleared, with /C the tape's filler left out),
// a ring's worth per write, until the line has been quiet for a while, a
// byte limit or the terminator is reached or the user presses Ctrl-C.
#include "wirefeed/receive.h"

#include "platform/runtime.h"
#include "tick/tick.h"
#include "wirefeed/console.h"
#include "wirefeed/messages.h"
#include "wirefeed/named_file.h"
#include "wirefeed/port.h"
#include "wirefeed/receive_shape.h"

namespace {

// Bytes that trickle in still reach the file (and the progress line) soon.
constexpr uint16_t WRITES_PER_SECOND = 4;
// The receive ring's whole content goes to the file in one write, so a disk
// that takes long per write still keeps up; a quarter of the ring is enough
// to start one.
constexpr uint16_t RECEIVE_BLOCK_SIZE = PORT_RING_SIZE;
constexpr uint16_t RECEIVE_WRITE_AT = PORT_RING_SIZE / 4;
static_assert(RECEIVE_WRITE_AT < PORT_RECEIVE_HIGH_WATER, "a fast disk never holds the peer");

uint8_t block[RECEIVE_BLOCK_SIZE];

// The run's state. One run per program, so it is a record of this file.
struct Receive {
    FILE* f;
    const char* name;
    uint32_t limit;        // bytes; all ones: no limit
    uint32_t quiet_ticks;  // a line quiet this long ends the run
    uint32_t write_ticks;  // bytes in the ring this long are written
    uint32_t taken;        // bytes of the run taken from the line: the count's
    uint32_t written;      // bytes in the file: the taken ones that were kept
    uint32_t arrived;      // taken + what the ring held when last looked at
    uint32_t arrived_at;   // tick count of the last change of `arrived`
    uint32_t written_at;   // tick count of the last write
    bool failed;           // a write failed; that has been reported
    bool timed_out;        // no first byte within the limit
    ReceiveShape shape;
};
Receive rx;

// Reports a write that failed; every byte counted is in the file.
void fail_write() {
    if (errno == 0) errno = EIO;
    progress_end();
    printf(MSG_WRITE_FAILED, errno == ENOSPC ? MSG_DISK_FULL : strerror(errno),
           static_cast<unsigned long>(rx.written), rx.name);
    rx.failed = true;
}

// The stored file that /Y replaces, created now that a byte is there.
bool create_file() {
    progress_end();
    rx.f = open_named_file(rx.name, rx.name, true);
    if (rx.f) {
        setvbuf(rx.f, nullptr, _IONBF, 0);
        return true;
    }
    rx.failed = true;
    return false;
}

// The run's bytes of the n taken (up to the terminator), shaped; returns
// how many of them go to the file.
uint16_t shape_block(uint16_t* n, bool* ended) {
    *n = shape_run_bytes(block, *n, &rx.shape, ended);
    return rx.shape.clean ? clean_block(block, *n, *ended) : *n;
}

// Takes up to n bytes from the ring (n at most what it holds) and writes
// what the run keeps of them. The stream is unbuffered, so a failure shows
// here.
void take_and_write(uint16_t n) {
    bool rest_in_ring = n >= rx.limit - rx.taken;
    if (rest_in_ring) n = static_cast<uint16_t>(rx.limit - rx.taken);
    if (n == 0) return;
    port_read(block, n);
    bool ended = false;
    uint16_t keep = shape_needed(rx.shape) ? shape_block(&n, &ended) : n;
    // A full ring drops only what comes after all it holds: once it holds
    // the rest of the run (the count, the terminator), what it dropped is
    // past the run, and port_end_receive forgets it.
    if (!rest_in_ring && !ended) port_count_drops();
    rx.taken += n;
    // The terminator makes the count: the loop's one test ends the run.
    if (ended) rx.limit = rx.taken;
    rx.written_at = tick_read_count();
    if (keep == 0 || (!rx.f && !create_file())) return;
    errno = 0;
    size_t put = fwrite(block, 1, keep, rx.f);
    bool failed = put != keep || ferror(rx.f);
    // A stream with its error set that claims every byte wrote none of them.
    if (!failed || put < keep) rx.written += static_cast<uint32_t>(put);
    if (failed) fail_write();
}

bool write_due(uint16_t in_ring, uint32_t now) {
    if (in_ring >= RECEIVE_WRITE_AT) return true;
    return in_ring != 0 && now - rx.written_at >= rx.write_ticks;
}

// Waits for the first byte for `limit_ticks` (0: as long as it takes);
// false after a Ctrl-C or at the limit.
bool wait_first_byte(uint32_t limit_ticks) {
    uint32_t since = tick_read_count();
    while (port_rx_waiting() == 0) {
        notice_typed_ctrl_c();
        if (abort_requested) return false;
        if (limit_ticks != 0 && tick_read_count() - since >= limit_ticks) {
            rx.timed_out = true;
            return false;
        }
        tick_idle();
    }
    return true;
}

// One look at the ring: writes what is due; true while the run goes on.
bool receive_step() {
    notice_typed_ctrl_c();
    uint16_t in_ring = port_rx_waiting();
    uint32_t now = tick_read_count();
    uint32_t arrived = rx.taken + in_ring;
    // While the program holds the peer, the line is quiet because it was
    // told to be: that time does not count towards the end.
    if (arrived != rx.arrived || port_holds_peer()) {
        rx.arrived = arrived;
        rx.arrived_at = now;
    }
    bool quiet = now - rx.arrived_at >= rx.quiet_ticks;
    bool ending = quiet || abort_requested || arrived >= rx.limit;
    if (ending || write_due(in_ring, now)) {
        take_and_write(in_ring);
        if (rx.failed) return false;
    }
    if (abort_requested || rx.taken >= rx.limit) return false;
    // A byte may have come since the ring was looked at: it ends the quiet.
    if (quiet && port_rx_waiting() == 0) return false;
    progress_show(rx.written);
    tick_idle();
    return true;
}

}  // namespace

int receive_file(FILE* f, const char* name, const ReceiveOptions* options) {
    if (f) setvbuf(f, nullptr, _IONBF, 0);
    rx.f = f;
    rx.name = name;
    rx.limit = options->limit != 0 ? options->limit : UINT32_MAX;
    rx.quiet_ticks = options->quiet_seconds * ticks_per_second;
    rx.write_ticks = ticks_per_second / WRITES_PER_SECOND;
    rx.shape = ReceiveShape{port_data_mask(), options->until, options->until_marks, options->clean};
    if (wait_first_byte(options->first_byte_seconds * ticks_per_second)) {
        rx.arrived_at = rx.written_at = tick_read_count();
        progress_start_receiving(rx.arrived_at);
        while (receive_step()) {
        }
        if (!rx.failed) progress_end();
    }
    port_end_receive();
    if (rx.failed) return 1;
    if (rx.timed_out) {
        printf(MSG_NOTHING_RECEIVED, static_cast<unsigned long>(options->first_byte_seconds));
        return 1;
    }
    errno = 0;
    if (rx.f && fclose(rx.f) != 0) {
        fail_write();
        return 1;
    }
    printf(abort_requested ? MSG_RECEIVE_ABORTED : MSG_RECEIVE_DONE,
           static_cast<unsigned long>(rx.written));
    return port_lost_bytes() ? 1 : 0;
}
