// FLOWTEST.COM: sends a pattern out of COM1 under flow control, so that a
// host receiver can stop and release the transmitter: "FLOWTEST RTS" with
// RTS/CTS (the receiver drops and raises CTS), "FLOWTEST XON" with XON/XOFF
// (the receiver sends XOFF and XON). It starts once the receiver has sent a
// 'G', so the receiver's timed actions fall inside the transfer, and prints
// what it queued and sent and how long the transmitter stood still.
#include <stdint.h>

#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "serial/serial.h"
#include "tests/e2e/dos_bios.h"

namespace {

constexpr int32_t BAUD = 19200;
constexpr uint16_t RING_SIZE = 4096;
constexpr uint16_t PATTERN_LENGTH = 4000;
constexpr uint8_t GO = 'G';
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint32_t GO_TIMEOUT_BIOS_TICKS = 182;     // about 10 s
constexpr uint32_t DRAIN_TIMEOUT_BIOS_TICKS = 273;  // about 15 s
constexpr uint32_t FLUSH_BIOS_TICKS = 4;            // DOSBox sends to TCP every 12 ms

ComPort port;

void wait_bios_ticks(uint32_t n) {
    uint32_t start = bios_ticks();
    while (bios_ticks() - start < n) {
    }
}

uint32_t read_tx_total() {
    irq_disable();
    uint32_t total = port.tx_total;
    irq_enable();
    return total;
}

uint8_t pattern_byte(uint16_t i) { return static_cast<uint8_t>(i * 7 + (i >> 8) + 3); }

bool wait_for_go() {
    uint32_t start = bios_ticks();
    while (bios_ticks() - start < GO_TIMEOUT_BIOS_TICKS) {
        int16_t c = com_getc(&port);
        if (c == GO) return true;
    }
    return false;
}

struct SendReport {
    uint16_t queued;
    uint32_t longest_stall;  // BIOS ticks without a byte leaving while some were queued
    bool held_seen;
    bool drained;
};

// Queues the pattern as fast as the ring takes it and watches the transmitter
// until everything has left; MSR is never read here, so the service routine
// sees every CTS change.
SendReport send_pattern() {
    SendReport r{0, 0, false, false};
    uint32_t start = bios_ticks();
    uint32_t last_total = read_tx_total();
    uint32_t last_change = start;
    for (;;) {
        uint32_t now = bios_ticks();
        if (r.queued < PATTERN_LENGTH && com_putc(pattern_byte(r.queued), &port) == 0) ++r.queued;
        if (port.tx_held != 0) r.held_seen = true;
        uint32_t total = read_tx_total();
        if (total != last_total || port.tx_count == 0) {
            last_total = total;
            last_change = now;
        } else if (now - last_change > r.longest_stall) {
            r.longest_stall = now - last_change;
        }
        bool shifted_out = (port_in(com_reg(&port, COM_LSR)) & UART_LSR_TEMT) != 0;
        if (r.queued == PATTERN_LENGTH && port.tx_count == 0 && shifted_out) {
            r.drained = true;
            return r;
        }
        if (now - start > DRAIN_TIMEOUT_BIOS_TICKS) return r;
    }
}

bool rts_wanted(int argc, char** argv) { return argc > 1 && (argv[1][0] == 'R' || argv[1][0] == 'r'); }

}  // namespace

int main(int argc, char** argv) {
    bool rts = rts_wanted(argc, argv);
    int16_t result = com_open(0, BAUD, 'N', 8, 1, RING_SIZE, RING_SIZE, &port);
    printf("open %d type %d mode %s\n", result, port.uart_type, rts ? "rts" : "xon");
    if (result != 0) return 1;
    if (rts)
        port.rts_mode = COM_RTS_CTS;
    else
        com_set_xonxoff(1, XON, XOFF, port.rx_high_water, port.rx_low_water, &port);

    bool go = wait_for_go();
    SendReport r = send_pattern();
    printf("go %d queued %d sent %ld drained %d\n", go ? 1 : 0, r.queued,
           static_cast<long>(read_tx_total()), r.drained ? 1 : 0);
    printf("stall %ld held %d msr %x event %d\n", static_cast<long>(r.longest_stall),
           r.held_seen ? 1 : 0, port.msr_seen, port.flow_event);
    wait_bios_ticks(FLUSH_BIOS_TICKS);
    com_close(&port);
    return go && r.drained ? 0 : 1;
}
