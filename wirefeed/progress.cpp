// The progress line: bytes sent, file size, percent, rate and time left,
// redrawn a few times a second while the send runs, on standard error and
// only when that is the console: redirected to a file it would only fill
// the file with redraws. The send loop calls it once a block, and a call
// between redraws reads the tick count and returns.
//
// The line must fit the screen: a line that wraps leaves its first row
// behind at every redraw, since the CR only returns to the start of the
// row the cursor is on. On a narrow screen (40 columns) it ends after the
// last field that fits.
#include <stdarg.h>

#include "platform/pc_hw.h"
#include "platform/runtime.h"
#include "tick/tick.h"
#include "wirefeed/console.h"
#include "wirefeed/port.h"

namespace {

constexpr uint16_t REDRAWS_PER_SECOND = 4;
constexpr uint32_t PERCENT_SAFE = 0x1000000;  // below this, n * 100 fits 32 bits
constexpr uint32_t SECONDS_PER_MINUTE = 60;

bool shown = false;
bool drawing = false;    // from a send's start to the end of its line
bool receiving = false;  // the time since the first byte instead of the time left
long file_size = -1;     // -1: a device, whose size nobody knows
uint32_t started_at;
uint32_t drawn_at;
uint32_t first_byte_at;  // the send's clock for the summary
uint32_t tx_base;        // the port's transmitted count when the send started
int drawn_width = 0;     // columns of the line on the screen now
uint32_t last_queued = 0;
// What holds the send: 0 nothing, a StartSignal or PROGRESS_HELD and a
// TransmitHeld.
int16_t status = 0;

// 4294967295 of 4294967295 bytes, 100%, ... left; then the longest status
// (", waiting for the device (any byte)").
constexpr int WIDEST_PLAIN_LINE = 70;
constexpr int WIDEST_LINE = WIDEST_PLAIN_LINE + 35;
constexpr int LINE_SIZE = WIDEST_LINE + 2;  // a CR and a terminator too
constexpr uint16_t DEFAULT_COLUMNS = 80;
char line[LINE_SIZE];

// A status's text at the end of the line, its ", " included: the words of
// its kind, then its cause.
constexpr const char* WAITING = ", waiting for the device (";
constexpr const char* HELD = ", held by device (";
constexpr const char* STATUS_CAUSES[] = {"", "XON)", "any byte)", "CTS)", "XOFF)", "CTS)", "DSR)"};
static_assert(START_XON == 1 && START_ANY == 2 && START_CTS == 3 && PROGRESS_HELD == START_CTS &&
                  TRANSMIT_HELD_BY_XOFF == 1 && TRANSMIT_HELD_BY_DSR == 3,
              "STATUS_CAUSES order");

// One column less than the screen's width, which the BIOS keeps at
// 0040:004Ah: a character in the last column moves the cursor to the next
// row. A width of 0 or 1 (a BIOS that never set it) counts as 80.
[[gnu::noinline]] int line_room() {
    uint16_t columns = bios_data_read16(BDA_SCREEN_COLUMNS);
    if (columns < 2) columns = DEFAULT_COLUMNS;
    return columns - 1;
}

// Cuts the line's text of `length` characters (after its CR) to the
// fields (joined by ", ") that fit `room` columns, or to `room` when not
// even the first fits.
[[gnu::noinline]] int fit_line(int length, int room) {
    if (length <= room) return length;
    char* text = line + 1;
    int cut = room;
    while (cut > 0 && text[cut] != ',') --cut;
    if (cut == 0) cut = room;
    text[cut] = '\0';
    return cut;
}

// n per `ticks` ticks, as a rate per second, without overflowing n * 91.
[[gnu::noinline]] uint32_t per_second(uint32_t n, uint32_t ticks) {
    if (ticks == 0) return 0;  // a status shown at once, before the first tick
    uint32_t tps = ticks_per_second;
    return n / ticks * tps + n % ticks * tps / ticks;
}

uint32_t percent_of(uint32_t part, uint32_t whole) {
    if (part >= whole) return 100;
    return whole >= PERCENT_SAFE ? part / (whole / 100) : part * 100 / whole;
}

// Writes the line (its format starts with a CR) and returns its columns:
// straight to standard error when every line fits the screen, as on an
// 80-column one, so a redraw costs no more there (a status makes the
// line longer); else formatted into
// `line` first and cut to the fields that fit.
[[gnu::format(printf, 1, 2)]] int show(const char* format, ...) {
    int room = line_room();
    va_list args;
    va_start(args, format);
    int width;
    if (room >= (status ? WIDEST_LINE : WIDEST_PLAIN_LINE)) {
        width = vfprintf(stderr, format, args) - 1;
    } else {
        width = fit_line(vsnprintf(line, sizeof line, format, args) - 1, room);
        fprintf(stderr, "%s", line);
    }
    va_end(args);
    return width;
}

void draw(uint32_t sent, uint32_t ticks) {
    uint32_t rate = per_second(sent, ticks);
    const char* kind = status == 0 ? "" : status <= START_CTS ? WAITING : HELD;
    const char* cause = STATUS_CAUSES[status];
    int width;
    if (receiving) {
        uint32_t seconds = ticks / ticks_per_second;
        width = show("\r%lu bytes, %lu B/s, %lu:%02lu", (unsigned long)sent, (unsigned long)rate,
                     (unsigned long)(seconds / SECONDS_PER_MINUTE),
                     (unsigned long)(seconds % SECONDS_PER_MINUTE));
    } else if (file_size < 0) {
        width = show("\r%lu bytes, %lu B/s%s%s", (unsigned long)sent, (unsigned long)rate, kind, cause);
    } else {
        uint32_t size = static_cast<uint32_t>(file_size);
        uint32_t left = sent < size && rate > 0 ? (size - sent) / rate : 0;
        width = show("\r%lu of %lu bytes, %lu%%, %lu B/s, %lu:%02lu left%s%s", (unsigned long)sent,
                     (unsigned long)size, (unsigned long)percent_of(sent, size), (unsigned long)rate,
                     (unsigned long)(left / SECONDS_PER_MINUTE),
                     (unsigned long)(left % SECONDS_PER_MINUTE), kind, cause);
    }
    // Blanks over what a longer line before left.
    if (drawn_width > width) fprintf(stderr, "%*s", drawn_width - width, "");
    if (width > drawn_width) drawn_width = width;
}

// A send counts what left the port, whatever the file's blocks are:
// pacing, CRs added and text around the data included.
uint32_t left_the_port() { return port_tx_total() - tx_base; }

void redraw_when_due(uint32_t queued) {
    uint32_t now = tick_read_count();
    if (now - drawn_at < ticks_per_second / REDRAWS_PER_SECOND) return;
    drawn_at = now;
    draw(receiving ? queued : left_the_port(), now - started_at);
}

// Both starts: whether the line is shown, and its clock from `at`.
bool start_at(uint32_t at) {
    shown = wf_is_console_output(stderr) != 0;
    started_at = drawn_at = at;
    return shown;
}

}  // namespace

void progress_start(FILE* f) {
    if (!start_at(tick_read_count())) return;
    drawing = true;
    file_size = wf_file_size(f);
    first_byte_at = started_at;
    tx_base = port_tx_total();
}

void progress_first_byte() { first_byte_at = tick_read_count(); }

// Not through progress_show, which the receive loop calls on every pass:
// a second caller would take it out of line there.
void progress_moving() {
    if (status == 0) return;
    status = 0;
    drawn_at -= ticks_per_second;  // the end of a hold shows at once, as its start did
    redraw_when_due(last_queued);
}

// Only a send draws while `drawing`: the receive's line is drawn by its
// progress_show alone.
bool progress_resume() {
    drawing = shown;
    return drawing;
}

void progress_poll() {
    if (drawing) redraw_when_due(last_queued);
}

void progress_start_receiving(uint32_t first_byte_at) {
    start_at(first_byte_at);
    receiving = true;
}

void progress_show(uint32_t queued) {
    if (!shown) return;
    last_queued = queued;
    status = 0;
    redraw_when_due(queued);
}

// The redraw comes at its usual time; a change of status shows at once.
void progress_status(int16_t what) {
    if (!drawing) return;
    if (what != status) drawn_at -= ticks_per_second;
    status = what;
    redraw_when_due(last_queued);
    if (what == 0) started_at = tick_read_count();
}

void progress_held(int16_t held) { progress_status(static_cast<int16_t>(PROGRESS_HELD + held)); }

// Out of line: 4 bytes.
[[gnu::noinline]] void progress_summary() {
    if (!shown) return;
    uint32_t sent = left_the_port();
    uint32_t ticks = tick_read_count() - first_byte_at;
    uint32_t tenths = ticks * 10 / ticks_per_second;
    // Under a second the UART's FIFO and the tick's grain are most of the
    // time measured: no rate then. Cut to the screen's width as the
    // progress line is, so that it stays on one row.
    // The rate is the last field: cut off at its comma when it has none.
    int length = snprintf(line + 1, sizeof line - 1, "%lu bytes in %lu.%lu s, %lu B/s",
                          (unsigned long)sent, (unsigned long)(tenths / 10),
                          (unsigned long)(tenths % 10), (unsigned long)per_second(sent, ticks));
    if (ticks < ticks_per_second) length = fit_line(length, length - 1);
    fit_line(length, line_room());
    fprintf(stderr, "%s\n", line + 1);
}

void progress_end() {
    drawing = false;
    if (drawn_width == 0) return;
    fprintf(stderr, "\r%*s\r", drawn_width, "");
    drawn_width = 0;
}
