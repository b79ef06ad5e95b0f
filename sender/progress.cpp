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
#include "platform/pc_hw.h"
#include "platform/runtime.h"
#include "sender/sender.h"
#include "tick/tick.h"

namespace {

constexpr uint16_t REDRAWS_PER_SECOND = 4;
constexpr uint32_t PERCENT_SAFE = 0x1000000;  // below this, n * 100 fits 32 bits
constexpr uint32_t SECONDS_PER_MINUTE = 60;

bool shown = false;
bool receiving = false;
long file_size = -1;  // -1: a device, whose size nobody knows
uint32_t started_at;
uint32_t drawn_at;
int drawn_width = 0;  // columns of the line on the screen now

constexpr int LINE_SIZE = 96;  // the widest line, 70 characters, and a terminator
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

// Cuts the line of `length` characters to the fields (joined by ", ")
// that fit `room` columns, or to `room` when not even the first fits.
int fit_line(int length, int room) {
    if (length <= room) return length;
    int cut = room;
    while (cut > 0 && line[cut] != ',') --cut;
    if (cut == 0) cut = room;
    line[cut] = '\0';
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

void draw(uint32_t sent, uint32_t ticks) {
    uint32_t rate = per_second(sent, ticks);
    int width;
    if (file_size < 0) {
        width =
            snprintf(line, sizeof line, "%lu bytes, %lu B/s", (unsigned long)sent, (unsigned long)rate);
        // Received bytes: the time since the first, where a device to send
        // to has no more to show.
        uint32_t seconds = ticks / ticks_per_second;
        if (receiving && width > 0 && width < static_cast<int>(sizeof line))
            width += snprintf(line + width, sizeof line - width, ", %lu:%02lu",
                              (unsigned long)(seconds / SECONDS_PER_MINUTE),
                              (unsigned long)(seconds % SECONDS_PER_MINUTE));
    } else {
        uint32_t size = static_cast<uint32_t>(file_size);
        uint32_t left = sent < size && rate > 0 ? (size - sent) / rate : 0;
        width = snprintf(line, sizeof line, "%lu of %lu bytes, %lu%%, %lu B/s, %lu:%02lu left",
                         (unsigned long)sent, (unsigned long)size, (unsigned long)percent_of(sent, size),
                         (unsigned long)rate, (unsigned long)(left / SECONDS_PER_MINUTE),
                         (unsigned long)(left % SECONDS_PER_MINUTE));
    }
    width = fit_line(width, line_room());
    fprintf(stderr, "\r%s", line);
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

void progress_start_receiving(uint32_t first_byte_at) {
    shown = wf_is_console_output(stderr) != 0;
    receiving = true;
    started_at = drawn_at = first_byte_at;
}

void progress_end() {
    if (drawn_width == 0) return;
    fprintf(stderr, "\r%*s\r", drawn_width, "");
    drawn_width = 0;
}
