// The simulated PC that the host build runs on: UARTs of the 8250 family at
// any base address, the master 8259 PIC, the 8253 PIT, the speaker port 61h,
// a 256-entry vector table with default (BIOS/DOS) handlers, keyboard breaks
// and an I/O trace.
//
// Time is simulated time in nanoseconds. Two ways of delivering interrupts:
//  - deterministic (after sim_reset): nothing happens until a test calls
//    sim_advance() or sim_run(); interrupts are delivered only at those calls;
//  - free-running (sim_free_run_start): a host timer signal plays the CPU's
//    interrupt line; each signal advances simulated time and, while the
//    simulated interrupt flag is set, a pending unmasked request preempts the
//    foreground wherever it is. irq_disable()/irq_enable() hold it off.
// Port accesses are indivisible in both modes, as an in/out instruction is.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "platform/platform.h"

enum class SimUartModel { None, U8250, U16450, U16550A };

// One port access, in order; also those of the default handlers (the BIOS
// timer handler's EOI is in the trace like any other write).
struct SimIo {
    uint16_t port;
    uint8_t value;
    bool write;
    bool iflag;  // the interrupt flag at the access (critical sections show in the trace)
};

// One byte that left a UART's transmitter, with the simulated time (ns) at
// which its stop bit ended, and the line format it was sent with.
struct SimTxByte {
    uint8_t value;
    uint64_t time_ns;
    uint8_t lcr;  // LCR at the time (data bits, stop bits, parity)
    uint16_t divisor;
};

// ---- Machine -----------------------------------------------------------------

// A fresh PC in deterministic mode: no UARTs, PIC mask B8h (timer, keyboard,
// cascade unmasked as a BIOS leaves it), PIT channel 0 at 65536, speaker off
// (port 61h reads 00h), default vectors, interrupt flag set, trace on and
// empty, time 0. Stops free-running mode first. The process starts with a
// machine in this state.
// The PIC latches a request on the rising edge of its line (a UART's
// interrupt output AND its MCR OUT2; UARTs on one IRQ are OR-ed); the latch
// stays until the CPU takes the interrupt, whatever the line does meanwhile.
// Ports that no device decodes read FFh.
void sim_reset();

// Adds a UART at `base` (8 consecutive ports) wired to IRQ `irq` (2 to 7).
// Its registers start as a BIOS leaves them: LCR 03h, divisor 12 (9600),
// IER 0, MCR 0, FIFOs off. A None model reads FFh on every register. The
// peer's modem lines start off. Adding at a base that has a UART replaces it.
void sim_add_uart(uint16_t base, SimUartModel model, int irq);

// ---- Time and interrupt delivery ----------------------------------------------

uint64_t sim_now_ns();
// Advances devices by `ns` without delivering interrupts.
void sim_advance(uint64_t ns);
// Delivers every pending unmasked request now, highest priority first, if the
// interrupt flag is set (each handler runs with the flag clear, as after an
// INT, and the flag comes back at its IRET). Returns the number delivered,
// nested deliveries included.
// While a delivered handler runs, an irq_enable() or a port access with IF
// set delivers nested requests that the PIC lets through, as a CPU would; at
// the top level (the test's own code) nothing is delivered in this mode until
// sim_deliver/sim_run. A handler that raises its own request again every
// time (an interrupt storm, a hang on a PC) ends one call after 65536
// deliveries, so that the test sees a count instead of never returning.
int sim_deliver();
// Advances time in small steps (at most `step_ns`, default 10 us, and never
// past the next device event) and delivers interrupts after each step, until
// `ns` have passed.
void sim_run(uint64_t ns, uint64_t step_ns = 10000);
// Runs until pred() is true or `timeout_ns` passes; returns pred().
bool sim_run_until(const std::function<bool()>& pred, uint64_t timeout_ns, uint64_t step_ns = 10000);

// Free-running mode. Every `period_us` (of the monotonic clock: CPU-time
// timers only fire at the kernel's scheduler tick, far too coarse; and never
// sooner after a signal than that signal's work took, so the foreground
// keeps at least half of the CPU) a signal (SIGPROF) to the calling thread grants
// `advance_ns` of simulated time. The devices
// advance event by event and each request is delivered at the simulated time
// it was raised, right where the foreground was preempted, while IF is set;
// with IF clear time still advances (requests latch at the PIC) and the next
// irq_enable() delivers. A signal that lands inside a port access or another
// sim call is performed at the end of that call. In this mode each port
// access also takes 1 us of simulated time, as an ISA I/O cycle does, so time
// passes inside handlers too and a timer request can come up while a UART
// handler runs. That bus time is all the time a handler takes: a grant that
// comes while one runs waits for the foreground, however long the host takes
// to run the handler. Handlers run inside the signal handler: they must not
// allocate, lock or use stdio.
// Start reserves the sent-bytes record (4 Mi bytes per UART), 64 Ki queued
// peer bytes per UART and, if the trace is on, about a million trace
// entries; what does not fit while signals run is counted, not stored.
void sim_free_run_start(uint32_t period_us = 50, uint64_t advance_ns = 200000);
void sim_free_run_stop();
// The simulated time the signals have granted so far. The machine catches
// up with it while IF is set; while IF is clear the grants wait for the STI.
// Lets a test wait for simulated time to be granted instead of waiting a
// span of real time, however slowly the loaded host delivers the signals.
uint64_t sim_granted_ns();

bool sim_interrupt_flag();  // the simulated IF

// ---- I/O trace ------------------------------------------------------------------

const std::vector<SimIo>& sim_trace();
void sim_trace_clear();
void sim_trace_enable(bool on);  // free-running tests turn it off
// Free-running mode records into storage reserved at sim_free_run_start
// (about a million accesses) and counts what did not fit here.
size_t sim_trace_dropped();

// Scripted reads: the next reads of `port` return these values, one per read,
// instead of the device's (the device does not see those reads). Lets a test
// show what a real UART does rarely (IIR FFh, THR-empty reported with LSR
// bit 5 clear...).
void sim_script_reads(uint16_t port, const std::vector<uint8_t>& values);

// ---- UART line side ---------------------------------------------------------------

// Bytes the peer sends: each is received after one character time at the
// UART's current line format. `lsr_errors` (OE/PE/FE/BI bits) is reported with
// each byte of this call.
void sim_uart_peer_send(uint16_t base, const uint8_t* data, size_t n, uint8_t lsr_errors = 0);
// The peer's bytes that have not yet reached the UART.
size_t sim_uart_peer_pending(uint16_t base);
// Every byte that left the transmitter, in order.
const std::vector<SimTxByte>& sim_uart_sent(uint16_t base);
void sim_uart_sent_clear(uint16_t base);
// Sent bytes that found the record full while signals were running (the
// record holds at least 4 Mi bytes in free-running mode).
size_t sim_uart_sent_overflow(uint16_t base);
// THR writes that found THR (8250/16450, or FIFOs off) or the 16-byte FIFO
// full: the byte written (FIFO) or the one waiting in THR is lost.
size_t sim_uart_tx_lost(uint16_t base);

// A peer that runs inside the simulation (also in free-running mode, in the
// signal handler: it must not allocate). on_byte sees each byte that leaves
// the transmitter; it may call sim_uart_peer_send... only with preallocated
// storage. When set, sent bytes are passed to it instead of recorded.
struct SimPeer {
    virtual ~SimPeer() = default;
    virtual void on_byte(uint8_t value, uint64_t time_ns) = 0;
    // Called after every time step (at least every 10 us of simulated time)
    // while the UART's receiver is idle and nothing queued by
    // sim_uart_peer_send is waiting: the next byte to send, or -1 for none.
    // A byte given is received one character time later.
    virtual int next_byte(uint64_t time_ns) = 0;
};
void sim_uart_attach_peer(uint16_t base, SimPeer* peer);

// Modem lines as the peer drives them (seen in MSR when loopback is off).
void sim_uart_set_cts(uint16_t base, bool on);
void sim_uart_set_dsr(uint16_t base, bool on);
void sim_uart_set_dcd(uint16_t base, bool on);
void sim_uart_set_ri(uint16_t base, bool on);
// The line levels the UART drives.
bool sim_uart_rts(uint16_t base);
bool sim_uart_dtr(uint16_t base);
bool sim_uart_break(uint16_t base);  // LCR break bit set
// Raw register state, read without side effects.
struct SimUartRegs {
    uint8_t ier, lcr, mcr, scr, fcr;
    uint16_t divisor;
    bool fifo_on;
    size_t tx_fifo, rx_fifo;
};
SimUartRegs sim_uart_regs(uint16_t base);
// The received-data source as an emulated PC's UART has it: latched when data
// arrives (reaches the trigger level with the FIFOs on), cleared only by an
// RBR read that leaves less. Clearing the receive FIFO or switching the FIFOs
// on or off empties it but leaves the source pending, so IIR reports received
// data while LSR shows none. Off after sim_add_uart.
void sim_uart_latch_rx_source(uint16_t base, bool on);
// The UART's transmitter will not empty (THRE/TEMT stay clear): for time-outs.
void sim_uart_stall_tx(uint16_t base, bool stalled);

// ---- PIC, PIT, speaker, vectors, keyboard ------------------------------------------

uint8_t sim_pic_imr();
uint8_t sim_pic_isr();  // in-service bits
uint8_t sim_pic_irr();  // latched requests
uint32_t sim_eoi_count();
uint16_t sim_pit_ch0_divisor();  // 0 means 65536
uint32_t sim_bios_ticks();       // counted by the default INT 08h handler (0040:006C)
bool sim_speaker_on();           // port 61h bits 0 and 1 set
uint32_t sim_speaker_hz();       // PIT_INPUT_HZ / channel 2 count while on, else 0
// What sim_reset put there. The defaults: INT 08h counts a BIOS tick, calls
// vector 1Ch and writes its own EOI; the other IRQ vectors (09h-0Fh) write
// an EOI; every other vector (1Bh and 23h among them) only counts.
FarPtr sim_default_vector(uint8_t vector);
uint32_t sim_vector_calls(uint8_t vector);  // calls of the default handler
// Calls through an address that names no code (a vector left pointing at an
// entry that was never registered, or at 0000:0000); a real PC would crash.
uint32_t sim_stray_calls();
// Both call the vector now, as an interrupt (IF clear in the handler,
// restored after), whatever the state of IF and the PIC mask.
void sim_ctrl_break();  // the keyboard interrupt calls vector 1Bh
void sim_ctrl_c();      // DOS calls vector 23h

// ---- BIOS data area (0040:0000) ------------------------------------------------------

// A key press as the keyboard interrupt stores it: the key word (scan code
// high, ASCII low; Ctrl-C is 2E03h) at the buffer's tail. False when the
// buffer is full and the key is lost. sim_reset empties the buffer (bounds
// 1Eh and 3Eh, 15 keys) and sets 80 columns.
bool sim_key_press(uint16_t key);
// The key words waiting, from the head to the tail.
std::vector<uint16_t> sim_keys_waiting();
uint16_t sim_bios_data_word(uint16_t offset);
void sim_set_bios_data_word(uint16_t offset, uint16_t value);
