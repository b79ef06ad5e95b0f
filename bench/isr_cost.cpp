// Runs one interrupt service many times over the same situation and prints
// how many port accesses it made, from the simulated PC's I/O trace. On a
// real 8250-family UART each in or out costs about a microsecond, so this is
// the figure that bounds the service's speed there. isr_instructions.sh runs
// this program under callgrind, collecting only inside the service, for the
// instruction counts.
//
//   bench_isr com16550a [N]  a 16550A with 16 bytes in its receive FIFO and
//                            16 bytes queued to send
//   bench_isr com16450 [N]   a 16450 with 1 byte received and 1 queued
//   bench_isr tick [N]       a fast tick that does not chain to the BIOS
//
// Prints: <scenario> invocations <N> bytes_each <B> port_accesses <total>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/bench_port.h"
#include "platform/pc_hw.h"
#include "tick/tick.h"

namespace {

// Long enough for 16 characters at 115200 8N1 (87 us each) to arrive and
// for the previous burst to leave the transmit FIFO.
constexpr uint64_t SETTLE_NS = 2000000;

[[noreturn]] void fail(const char* scenario, const char* what) {
    fprintf(stderr, "bench_isr %s: %s\n", scenario, what);
    exit(1);
}

size_t thr_writes() {
    size_t n = 0;
    for (const SimIo& io : sim_trace())
        if (io.write && io.port == BENCH_BASE + UART_TX) ++n;
    return n;
}

// Each invocation finds `per_side` bytes received and `per_side` queued,
// and must leave with all of them moved.
int run_com(const char* scenario, SimUartModel model, uint16_t per_side, long invocations) {
    sim_reset();
    ComPort port;
    bench_open(&port, model);
    uint8_t data[16];
    for (uint16_t i = 0; i < per_side; ++i) data[i] = static_cast<uint8_t>('A' + i);

    uint64_t accesses = 0;
    for (long n = 0; n < invocations; ++n) {
        port.rx_head = 0;
        port.rx_tail = 0;
        port.rx_count = 0;
        if (com_write(data, per_side, &port) != 0) fail(scenario, "com_write refused");
        sim_uart_peer_send(BENCH_BASE, data, per_side);
        sim_advance(SETTLE_NS);
        sim_uart_sent_clear(BENCH_BASE);
        sim_trace_clear();

        // Entered as from an interrupt entry: interrupts disabled.
        irq_disable();
        com_isr(&port);
        irq_enable();

        accesses += sim_trace().size();
        if (port.rx_count != per_side) fail(scenario, "not every received byte was taken");
        if (port.tx_count != 0 || thr_writes() != per_side)
            fail(scenario, "not every queued byte was sent");
    }
    bench_release(&port);
    printf("%s invocations %ld bytes_each %u port_accesses %llu\n", scenario, invocations, 2u * per_side,
           static_cast<unsigned long long>(accesses));
    return 0;
}

int run_tick(long invocations) {
    sim_reset();
    tick_start(13107);  // the sender's divisor: every 5th tick chains
    uint64_t accesses = 0;
    for (long n = 0; n < invocations; ++n) {
        tick_chain_count = 0;  // keeps every measured tick on the non-chaining path
        sim_trace_clear();
        irq_disable();
        tick_isr.body();
        irq_enable();
        accesses += sim_trace().size();
    }
    if (tick_count != static_cast<uint32_t>(invocations)) fail("tick", "ticks were lost");
    tick_stop();
    printf("tick invocations %ld bytes_each 0 port_accesses %llu\n", invocations,
           static_cast<unsigned long long>(accesses));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_isr com16550a|com16450|tick [invocations]\n");
        return 2;
    }
    long invocations = argc > 2 ? atol(argv[2]) : 1000;
    if (invocations <= 0) invocations = 1000;
    if (strcmp(argv[1], "com16550a") == 0)
        return run_com(argv[1], SimUartModel::U16550A, 16, invocations);
    if (strcmp(argv[1], "com16450") == 0) return run_com(argv[1], SimUartModel::U16450, 1, invocations);
    if (strcmp(argv[1], "tick") == 0) return run_tick(invocations);
    fprintf(stderr, "bench_isr: unknown scenario %s\n", argv[1]);
    return 2;
}
