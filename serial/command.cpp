// The command exchange with a modem-like peer: a command line with pause and
// flush escapes, ended by CR, and the reply collected into com_reply.
#include "serial/serial.h"
#include "tick/tick.h"

char com_reply[COM_REPLY_SIZE];
uint8_t cmd_pause_char = '~';
uint8_t cmd_flush_rx_char = '<';
uint8_t cmd_flush_tx_char = '>';

namespace {

constexpr uint16_t WORKING_COPY_SIZE = 82;
constexpr uint16_t WORKING_COPY_MAX_CHARS = WORKING_COPY_SIZE - 1;
constexpr uint16_t REPLY_MAX_BYTES = COM_REPLY_SIZE - 1;
constexpr int16_t NO_NUMBER = -1;
constexpr uint8_t CR = 0x0D;
constexpr uint16_t INT16_DIGITS_MAX = 6;  // "-32768"

static_assert(REPLY_MAX_BYTES == 79, "the reply keeps room for its 00h");

struct WorkingCopy {
    char text[WORKING_COPY_SIZE];
    uint16_t length;
};

// Appends s; false (and the copy unchanged past its old end) when it would
// not fit with its NUL.
bool append_text(const char* s, WorkingCopy* copy) {
    uint16_t length = copy->length;
    for (; *s != '\0'; ++s) {
        if (length >= WORKING_COPY_MAX_CHARS) return false;
        copy->text[length++] = *s;
    }
    copy->text[length] = '\0';
    copy->length = length;
    return true;
}

// The decimal form of a signed 16-bit value, written without division of a
// 64-bit value.
void format_decimal(int16_t number, char out[INT16_DIGITS_MAX + 1]) {
    char digits[INT16_DIGITS_MAX];
    uint16_t count = 0;
    int32_t value = number;
    bool negative = value < 0;
    uint16_t magnitude = static_cast<uint16_t>(negative ? -value : value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude = static_cast<uint16_t>(magnitude / 10);
    } while (magnitude != 0);
    uint16_t pos = 0;
    if (negative) out[pos++] = '-';
    while (count > 0) out[pos++] = digits[--count];
    out[pos] = '\0';
}

bool build_working_copy(const char* command, int16_t number, WorkingCopy* copy) {
    copy->length = 0;
    copy->text[0] = '\0';
    if (!append_text(command, copy)) return false;
    if (number == NO_NUMBER) return true;
    char digits[INT16_DIGITS_MAX + 1];
    format_decimal(number, digits);
    return append_text(digits, copy);
}

void clear_reply() {
    for (uint16_t i = 0; i < COM_REPLY_SIZE; ++i) com_reply[i] = '\0';
}

// The first matching selector wins when two of them hold the same value.
void send_command_byte(uint8_t c, ComPort* port) {
    if (c == cmd_pause_char) {
        tick_wait(static_cast<int16_t>(ticks_per_second / 2));
    } else if (c == cmd_flush_rx_char) {
        com_flush(COM_FLUSH_RX, port);
    } else if (c == cmd_flush_tx_char) {
        com_flush(COM_FLUSH_TX, port);
    } else {
        com_putc(c, port);
    }
}

void send_command(const WorkingCopy& copy, ComPort* port) {
    for (uint16_t i = 0; i < copy.length; ++i)
        send_command_byte(static_cast<uint8_t>(copy.text[i]), port);
    com_putc(CR, port);
}

// Units to take so that the reply fits the buffer with its 00h and never asks
// for more than the ring holds: in status-words mode a unit is two bytes.
uint16_t reply_units_to_take(const ComPort* port) {
    uint16_t held = port->rx_count;
    uint16_t unit_bytes = port->status_words != 0 ? 2 : 1;
    uint16_t units = static_cast<uint16_t>(held / unit_bytes);
    uint16_t max_units = static_cast<uint16_t>(REPLY_MAX_BYTES / unit_bytes);
    return units < max_units ? units : max_units;
}

// Read even when nothing came: the read's resume checks are what releases a
// peer that an XOFF or a lowered RTS still holds, and a held peer is the
// likeliest reason for a missing reply.
void take_reply(ComPort* port) {
    com_read(reinterpret_cast<uint8_t*>(com_reply), reply_units_to_take(port), port);
}

}  // namespace

char* com_command(const char* command, int16_t number, int16_t ticks, ComPort* port) {
    WorkingCopy copy;
    // A command that does not fit is refused whole: sending it cut short
    // would make the peer act on a different command.
    if (!build_working_copy(command, number, &copy)) return nullptr;
    clear_reply();
    com_flush(COM_FLUSH_RX, port);
    send_command(copy, port);
    com_wait_rx(ticks, 1, port);
    com_wait_quiet(static_cast<int16_t>(ticks_per_second), port);
    take_reply(port);
    return com_reply[0] != '\0' ? com_reply : nullptr;
}
