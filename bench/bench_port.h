// A port record set up by hand on the simulated PC, as a successful open
// leaves it (the open itself is not what the benchmarks measure): COM1 with
// 4096-byte rings, 115200 8N1, DTR, RTS and OUT2 raised, IER 0Dh. The
// interrupt entry is not put on the vector: the benchmarks call the service
// routine themselves.
#pragma once

#include <stdint.h>

#include "platform/sim/sim.h"
#include "serial/serial.h"

constexpr uint16_t BENCH_BASE = 0x3F8;
constexpr uint16_t BENCH_RING_SIZE = 4096;

void bench_open(ComPort* port, SimUartModel model);
void bench_release(ComPort* port);
