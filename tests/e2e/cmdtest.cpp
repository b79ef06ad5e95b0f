// CMDTEST.COM: talks to a modem-like peer on COM1 through the command
// exchange: a command with a pause in it, then one with a number appended,
// and prints each reply with its control bytes spelled out.
#include <stdint.h>

#include "platform/platform.h"
#include "platform/runtime.h"
#include "serial/serial.h"
#include "tick/tick.h"

namespace {

constexpr int32_t BAUD = 19200;
constexpr uint16_t RING_SIZE = 1024;
constexpr uint16_t SENDER_DIVISOR = 13107;  // about 91 ticks a second
constexpr int16_t NO_NUMBER = -1;
constexpr int16_t REPLY_TIMEOUT_TICKS = 182;  // two seconds for the first byte
constexpr int16_t FLUSH_TICKS = 20;           // DOSBox sends to TCP every 12 ms

ComPort port;

// CR and LF as \r and \n, other control bytes as \xHH, so that the reply is
// one line of the program's output.
void print_spelled(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        uint8_t c = static_cast<uint8_t>(*p);
        if (c == '\r')
            printf("\\r");
        else if (c == '\n')
            printf("\\n");
        else if (c < 0x20 || c >= 0x7F)
            printf("\\x%x", c);
        else
            printf("%c", c);
    }
}

bool exchange(int16_t index, const char* command, int16_t number) {
    char* reply = com_command(command, number, REPLY_TIMEOUT_TICKS, &port);
    printf("reply%d [", index);
    if (reply) print_spelled(reply);
    printf("]\n");
    return reply != nullptr;
}

}  // namespace

int main(int, char**) {
    int16_t result = com_open(0, BAUD, 'N', 8, 1, RING_SIZE, RING_SIZE, &port);
    printf("open %d type %d\n", result, port.uart_type);
    if (result != 0) return 1;
    tick_start(SENDER_DIVISOR);
    printf("ticks per second %d\n", ticks_per_second);
    bool ok = exchange(1, "AT~Z", NO_NUMBER);
    ok = exchange(2, "ATS", 7) && ok;
    ok = exchange(3, "AT&V", -2) && ok;
    tick_wait(FLUSH_TICKS);
    com_close(&port);
    tick_stop();
    return ok ? 0 : 1;
}
