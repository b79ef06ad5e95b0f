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
    progress_poll();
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
        progress_poll();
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

// By LineEnd from LINE_END_CR on: its one or two bytes.
constexpr uint8_t LINE_END_BYTES[][2] = {{CR, 0}, {LF, 0}, {CR, LF}};
static_assert(LINE_END_CR == 1 && LINE_END_CRLF == 3, "LINE_END_BYTES order");

uint8_t before_line_end = 0;  // the file's byte before, across blocks
uint8_t converted[2 * SEND_BLOCK_SIZE];

// A line end of the file, CR LF, a lone CR or a lone LF, as the chosen one
// (the LF of a CR LF is no line end of its own, also across blocks); or,
// LINE_END_AS_IS (/T with no pause to time, where nothing needs a byte at
// a time), each bare LF after the CR it gains.
uint16_t convert_line_ends(const uint8_t* bytes, int16_t count, LineEnd end) {
    uint8_t* out = converted;
    for (int16_t i = 0; i < count; ++i) {
        uint8_t c = bytes[i];
        bool second_of_pair = c == LF && before_line_end == CR;
        before_line_end = c;
        if (c != CR && c != LF) {
            *out++ = c;
        } else if (end == LINE_END_AS_IS) {
            if (c == LF && !second_of_pair) *out++ = CR;
            *out++ = c;
        } else if (!second_of_pair) {
            const uint8_t* with = LINE_END_BYTES[end - 1];
            *out++ = with[0];
            if (with[1] != 0) *out++ = with[1];
        }
    }
    return static_cast<uint16_t>(out - converted);
}

}  // namespace

Pacing sender_pacing;

void pacing_restart() {
    previous = 0;
    before_line_end = 0;
}
int16_t (*line_end_inner)(int16_t handle, const uint8_t* bytes, int16_t count);

// The block converted whole, then written as the send writes any: its
// pacing and its fast path stay as they are. A short write counts as none
// of the block.
int16_t line_end_write(int16_t handle, const uint8_t* bytes, int16_t count) {
    int16_t n = static_cast<int16_t>(convert_line_ends(bytes, count, sender_pacing.line_end));
    return line_end_inner(handle, converted, n) == n ? count : 0;
}

int16_t paced_write(int16_t /*handle*/, const uint8_t* bytes, int16_t count) {
    const Pacing& p = sender_pacing;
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
