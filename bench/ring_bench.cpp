// Foreground ring operations per byte on this host: com_putc and com_getc one
// byte at a time, com_write and com_read in 256-byte blocks (the sender's
// read size). The simulated PC is deterministic and no interrupt runs; the
// benchmark itself plays the service routine by emptying the transmit ring
// or refilling the receive ring when it runs out, once per ring's worth.
#include <benchmark/benchmark.h>

#include "bench/bench_port.h"

namespace {

constexpr uint16_t BLOCK = 256;

// The transmitter is running during a send, so a put never has to kick it;
// that keeps the UART (and the simulator) out of the measured path.
struct TxPort {
    ComPort port;
    TxPort() {
        sim_reset();
        bench_open(&port, SimUartModel::U16550A);
        port.tx_active = 1;
    }
    ~TxPort() { bench_release(&port); }
    void empty_if_no_room(uint16_t n) {
        if (port.tx_count + n >= port.tx_size) {
            port.tx_tail = port.tx_head;
            port.tx_count = 0;
        }
    }
};

struct RxPort {
    ComPort port;
    RxPort() {
        sim_reset();
        bench_open(&port, SimUartModel::U16550A);
    }
    ~RxPort() { bench_release(&port); }
    void fill_if_short_of(uint16_t n) {
        if (port.rx_count < n) {
            port.rx_head = port.rx_tail;
            port.rx_count = port.rx_size;
        }
    }
};

void BM_com_putc(benchmark::State& state) {
    TxPort tx;
    uint8_t c = 0;
    for (auto _ : state) {
        tx.empty_if_no_room(1);
        benchmark::DoNotOptimize(com_putc(c++, &tx.port));
    }
    state.SetBytesProcessed(state.iterations());
}

void BM_com_getc(benchmark::State& state) {
    RxPort rx;
    for (auto _ : state) {
        rx.fill_if_short_of(1);
        benchmark::DoNotOptimize(com_getc(&rx.port));
    }
    state.SetBytesProcessed(state.iterations());
}

void BM_com_write_256(benchmark::State& state) {
    TxPort tx;
    uint8_t block[BLOCK];
    for (uint16_t i = 0; i < BLOCK; ++i) block[i] = static_cast<uint8_t>(i);
    for (auto _ : state) {
        tx.empty_if_no_room(BLOCK);
        benchmark::DoNotOptimize(com_write(block, BLOCK, &tx.port));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BLOCK);
}

void BM_com_read_256(benchmark::State& state) {
    RxPort rx;
    uint8_t block[BLOCK];
    for (auto _ : state) {
        rx.fill_if_short_of(BLOCK);
        benchmark::DoNotOptimize(com_read(block, BLOCK, &rx.port));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BLOCK);
}

}  // namespace

BENCHMARK(BM_com_putc);
BENCHMARK(BM_com_getc);
BENCHMARK(BM_com_write_256);
BENCHMARK(BM_com_read_256);

BENCHMARK_MAIN();
