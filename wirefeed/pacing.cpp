// The byte-by-byte send for devices without flow control: each bare LF as
// CR LF, and pauses after every byte and every line end, timed from when
// the byte has left the transmitter.
#include "tick/fine.h"
#include "wirefeed/console.h"
#include "wirefeed/port.h"
#include "wirefeed/send_internal.h"

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

uint8_t previous = 0;  // the last byte of the file sent, across blocks

bool waited_on(TransmitWatch* watch) {
    port_discard_received();
    return !abort_requested && !transmit_watch_look(watch);
}

bool queue_one(uint8_t c, TransmitWatch* watch) {
    while (port_put(c) != 0) {
        if (!waited_on(watch)) return false;
    }
    return true;
}

// The byte is gone once the ring, THR and the shift register are all empty.
bool wait_sent(TransmitWatch* watch) {
    while (!port_all_sent()) {
        if (!waited_on(watch)) return false;
    }
    return true;
}

void pause_ms(uint32_t ms) {
    uint32_t counts = tick_fine_counts(ms);
    TickStopwatch w;
    tick_stopwatch_start(&w);
    while (!abort_requested && tick_stopwatch_read(&w) < counts) {
        port_discard_received();
        notice_typed_ctrl_c();
    }
}

// Sends one byte and the pause after it.
bool send_one(uint8_t c, uint32_t delay_ms, TransmitWatch* watch) {
    if (!queue_one(c, watch)) return false;
    if (delay_ms == 0) return true;
    if (!wait_sent(watch)) return false;
    pause_ms(delay_ms);
    transmit_watch_start(watch);
    return !abort_requested;
}

// Each bare LF of `bytes` as CR LF, into `out` (room for twice `count`);
// returns the bytes written there.
uint16_t expand_line_ends(const uint8_t* bytes, uint16_t count, uint8_t last, uint8_t* out) {
    uint16_t n = 0;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t c = bytes[i];
        if (c == LF && last != CR) out[n++] = CR;
        out[n++] = c;
        last = c;
    }
    return n;
}

// Of `bytes` expanded to `out`, how many went whole into the `queued`
// bytes of `out` that were sent (fewer than all); `previous` becomes the
// last one sent.
int16_t whole_bytes_sent(const uint8_t* bytes, const uint8_t* out, uint16_t queued) {
    int16_t i = 0;
    for (uint16_t at = 0;; ++i) {
        uint16_t length = out[at] == bytes[i] ? 1 : 2;  // a bare LF went out as CR LF
        if (at + length > queued) break;
        at = static_cast<uint16_t>(at + length);
    }
    if (queued != 0) previous = out[queued - 1];
    return i;
}

// With /T and no pause to time, nothing needs a byte at a time: the block,
// its line ends expanded, is queued as the plain send queues one.
int16_t expanded_write(int16_t handle, const uint8_t* bytes, int16_t count) {
    static uint8_t out[2 * SEND_BLOCK_SIZE];
    for (int16_t done = 0; done < count;) {
        uint16_t piece = static_cast<uint16_t>(count - done);
        if (piece > SEND_BLOCK_SIZE) piece = SEND_BLOCK_SIZE;
        uint16_t n = expand_line_ends(bytes + done, piece, previous, out);
        int16_t queued = link_write(handle, out, static_cast<int16_t>(n));
        if (queued != static_cast<int16_t>(n))
            return static_cast<int16_t>(done + whole_bytes_sent(bytes + done, out, static_cast<uint16_t>(queued)));
        previous = out[n - 1];
        done = static_cast<int16_t>(done + piece);
    }
    return count;
}

}  // namespace

Pacing sender_pacing;

int16_t paced_write(int16_t handle, const uint8_t* bytes, int16_t count) {
    const Pacing& p = sender_pacing;
    if (p.lf_as_crlf && p.byte_delay_ms == 0 && p.line_delay_ms == 0) return expanded_write(handle, bytes, count);
    TransmitWatch watch;
    watch.on_hold = progress_held;
    transmit_watch_start(&watch);
    for (int16_t i = 0; i < count;) {
        uint8_t c = bytes[i];
        // A bare LF goes out as a CR first, and the LF on the next round.
        bool bare_lf = c == LF && p.lf_as_crlf && previous != CR;
        if (bare_lf) c = CR;
        uint32_t delay = p.byte_delay_ms;
        if (c == LF) delay += p.line_delay_ms;
        if (!send_one(c, delay, &watch)) return i;
        previous = c;
        if (!bare_lf) ++i;
    }
    return count;
}
