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
#include "sender/sender.h"
#include "tick/tick.h"

namespace {

constexpr uint16_t REDRAWS_PER_SECOND = 4;
constexpr uint32_t PERCENT_SAFE = 0x1000000;  // below this, n * 100 fits 32 bits
constexpr uint32_t SECONDS_PER_MINUTE = 60;

bool shown = false;
long file_size = -1;  // -1: a device, whose size nobody knows
uint32_t started_at;
uint32_t drawn_at;
int drawn_width = 0;  // columns of the line on the screen now

constexpr int WIDEST_LINE = 70;             // 4294967295 of 4294967295 bytes, 100%, ...
constexpr int LINE_SIZE = WIDEST_LINE + 2;  // a CR and a terminator too
constexpr uint16_t DEFAULT_COLUMNS = 80;
char line[LINE_SIZE];

// One column less than the screen's width, which the BIOS keeps at
// 0040:004Ah: a character in the last column moves the cursor to the next
// row. A width of 0 or 1 (a BIOS that never set it) counts as 80.
int line_room() {
    uint16_t columns = bios_data_read16(BDA_SCREEN_COLUMNS);
    if (columns < 2) columns = DEFAULT_COLUMNS;
    return columns - 1;
}

// Cuts the line's text of `length` characters (after its CR) to the
// fields (joined by ", ") that fit `room` columns, or to `room` when not
// even the first fits.
int fit_line(int length, int room) {
    if (length <= room) return length;
    char* text = line + 1;
    int cut = room;
    while (cut > 0 && text[cut] != ',') --cut;
    if (cut == 0) cut = room;
    text[cut] = '\0';
    return cut;
}

// n per `ticks` ticks, as a rate per second, without overflowing n * 91.
uint32_t per_second(uint32_t n, uint32_t ticks) {
    uint32_t tps = ticks_per_second;
    return n / ticks * tps + n % ticks * tps / ticks;
}

uint32_t percent_of(uint32_t part, uint32_t whole) {
    if (part >= whole) return 100;
    return whole >= PERCENT_SAFE ? part / (whole / 100) : part * 100 / whole;
}

// Writes the line (its format starts with a CR) and returns its columns:
// straight to standard error when every line fits the screen, as on an
// 80-column one, so a redraw costs no more there; else formatted into
// `line` first and cut to the fields that fit.
[[gnu::format(printf, 1, 2)]] int show(const char* format, ...) {
    int room = line_room();
    va_list args;
    va_start(args, format);
    int width;
    if (room >= WIDEST_LINE) {
        width = vfprintf(stderr, format, args) - 1;
    } else {
        width = fit_line(vsnprintf(line, sizeof line, format, args) - 1, room);
        fputs(line, stderr);
    }
    va_end(args);
    return width;
}

void draw(uint32_t sent, uint32_t ticks) {
    uint32_t rate = per_second(sent, ticks);
    int width;
    if (file_size < 0) {
        width = show("\r%lu bytes, %lu B/s", (unsigned long)sent, (unsigned long)rate);
    } else {
        uint32_t size = static_cast<uint32_t>(file_size);
        uint32_t left = sent < size && rate > 0 ? (size - sent) / rate : 0;
        width =
            show("\r%lu of %lu bytes, %lu%%, %lu B/s, %lu:%02lu left", (unsigned long)sent,
                 (unsigned long)size, (unsigned long)percent_of(sent, size), (unsigned long)rate,
                 (unsigned long)(left / SECONDS_PER_MINUTE), (unsigned long)(left % SECONDS_PER_MINUTE));
    }
    // Blanks over what a longer line before left.
    if (drawn_width > width) fprintf(stderr, "%*s", drawn_width - width, "");
    if (width > drawn_width) drawn_width = width;
}

}  // namespace

void progress_start(FILE* f) {
    shown = wf_is_console_output(stderr) != 0;
    if (!shown) return;
    file_size = wf_file_size(f);
    started_at = drawn_at = tick_read_count();
}

void progress_show(uint32_t queued) {
    if (!shown) return;
    uint32_t now = tick_read_count();
    if (now - drawn_at < ticks_per_second / REDRAWS_PER_SECOND) return;
    drawn_at = now;
    uint16_t in_ring = sender_port.tx_count;
    draw(queued > in_ring ? queued - in_ring : 0, now - started_at);
}

void progress_end() {
    if (drawn_width == 0) return;
    fprintf(stderr, "\r%*s\r", drawn_width, "");
    drawn_width = 0;
}
