// The simulated PC's internal records, shared by the device models, the bus
// and the interrupt delivery. One record per device; each device file owns
// the functions that read, write and advance its record.
//
// Everything reachable from the interrupt signal lives in fixed arrays or in
// vectors whose capacity was reserved beforehand: the signal path never
// allocates, never frees and never takes a lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "platform/pc_hw.h"
#include "platform/sim/sim.h"

namespace simpc {

constexpr uint32_t UART_CLOCK_HZ = 115200;  // 1.8432 MHz / 16
constexpr int MAX_UARTS = 32;
constexpr int UART_FIFO_DEPTH = 16;
constexpr int IRQ_LINES = 8;
constexpr uint8_t IRQ_VECTOR_BASE = 0x08;
constexpr int MAX_ENTRIES = 64;
constexpr int MAX_SCRIPTS = 32;
constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr uint64_t NEVER = ~0ull;
constexpr uint64_t PORT_ACCESS_NS = 1000;  // one ISA I/O cycle, free-running only
constexpr int MAX_DELIVERIES_PER_CALL = 1 << 16;
constexpr uint64_t PEER_POLL_NS = 10000;  // an attached, idle peer is asked this often

// ---- UART -------------------------------------------------------------------

struct RxSlot {
    uint8_t value;
    uint8_t errors;  // OE/PE/FE/BI reported when this byte reaches the top
};

static_assert(sizeof(RxSlot) == 2, "a received byte and its error bits");
static_assert(UART_FIFO_DEPTH <= 255, "FIFO indices are 8-bit");

struct Uart {
    bool present;
    SimUartModel model;
    uint16_t base;
    int irq;

    uint8_t ier, lcr, mcr, scr, fcr;
    uint8_t dll, dlm;
    bool fifo_on;

    uint8_t lsr_errors;  // sticky OE/PE/FE/BI, cleared by an LSR read
    uint8_t msr_lines;   // CTS/DSR/RI/DCD as last seen by the MSR
    uint8_t msr_deltas;  // cleared by an MSR read
    bool thr_ipending;   // THR-empty source, see read_iir
    bool timeout_ipending;
    uint64_t timeout_at;  // NEVER when not armed
    // The emulator's received-data source (sim_uart_latch_rx_source): set
    // when data reaches the trigger level, cleared only by an RBR read that
    // leaves less; clearing or switching the FIFO leaves it as it was.
    bool rx_latching;
    bool rx_ipending;
    bool intr;  // the UART's interrupt output before the OUT2 gate

    // Peer-driven modem inputs.
    bool cts, dsr, dcd, ri;

    // Receiver: FIFO (depth 1 while FIFOs are off) and the shift register.
    RxSlot rx[UART_FIFO_DEPTH];
    uint8_t rx_head, rx_count;
    uint8_t rbr_last;
    bool rx_busy;
    RxSlot rx_shift;
    uint64_t rx_done_at;

    // Transmitter: THR/FIFO and the shift register.
    uint8_t tx[UART_FIFO_DEPTH];
    uint8_t tx_head, tx_count;
    bool tsr_busy;
    uint8_t tsr_value, tsr_lcr;
    uint16_t tsr_divisor;
    uint64_t tsr_done_at;
    bool stalled;
    size_t tx_lost;  // THR writes that found THR (or the FIFO) full

    // Line side.
    std::vector<SimTxByte> sent;
    size_t sent_overflow;
    std::vector<RxSlot> peer_queue;  // consumed from peer_head, never freed
    size_t peer_head;
    size_t peer_dropped;
    SimPeer* peer;
};

Uart* uart_at(uint16_t port);  // the UART whose 8 ports hold `port`
Uart* uart_by_base(uint16_t base);
void uart_init(Uart& u, uint16_t base, SimUartModel model, int irq);
uint8_t uart_read(Uart& u, uint8_t offset);
void uart_write(Uart& u, uint8_t offset, uint8_t value);
uint64_t uart_char_time_ns(uint8_t lcr, uint16_t divisor);
uint16_t uart_divisor(const Uart& u);
// Starts receiving the next byte from the peer if the receiver is idle.
void uart_poll_line(Uart& u, uint64_t now);
uint64_t uart_next_event(const Uart& u);
void uart_advance_to(Uart& u, uint64_t t);
void uart_set_modem_input(Uart& u, uint8_t msr_bit, bool on);
void uart_peer_enqueue(Uart& u, uint8_t value, uint8_t errors);
bool uart_tx_reported_empty(const Uart& u);
void uart_set_stalled(Uart& u, bool stalled);

// ---- 8259 PIC ----------------------------------------------------------------

struct Pic {
    uint8_t irr, imr, isr;
    uint8_t lines;  // current request line levels (for edge detection)
    bool read_isr;  // OCW3 selected the ISR for reads of 20h
    uint32_t eoi_count;
};

static_assert(IRQ_LINES == 8 && sizeof(Pic::irr) == 1, "one bit per request line of the master PIC");

void pic_reset(Pic& p);
void pic_set_line(int irq, bool level);
void pic_pulse(int irq);  // a rising and falling edge (the PIT output)
uint8_t pic_read(uint16_t port);
void pic_write(uint16_t port, uint8_t value);
int pic_next_request();  // the IRQ the CPU would be given now, or -1
int pic_acknowledge();   // INTA: moves it from IRR to ISR; -1 if none
void pic_refresh_pending();
bool pic_request_pending();  // cheap: kept up to date by every PIC change

// ---- 8253 PIT and port 61h ----------------------------------------------------

struct PitChannel {
    uint16_t count;  // reload value, 0 means 65536
    uint8_t access;  // control word bits 4-5
    uint8_t mode;
    bool write_hi_next;
    uint8_t write_lo;
    bool read_hi_next;
    bool latched;
    uint16_t latch;
    uint64_t loaded_at;  // time the count was loaded
};

struct Pit {
    PitChannel ch[3];
    uint64_t ch0_ticks;  // IRQ 0 pulses since channel 0 was loaded
    uint64_t ch0_next;   // time of the next IRQ 0 pulse
    uint8_t port61;
};

void pit_reset(Pit& p);
uint8_t pit_read(uint16_t port);
void pit_write(uint16_t port, uint8_t value);
uint64_t pit_next_event();
void pit_advance_to(uint64_t t);

// ---- Vector table and code ----------------------------------------------------

void vectors_reset();
void invoke(FarPtr handler);  // runs the code a far address names

// ---- BIOS data area ------------------------------------------------------------

void bios_data_reset();  // keyboard buffer empty at 1Eh-3Eh, 80 columns

// ---- Bus and trace -------------------------------------------------------------

void bus_reset();
uint8_t bus_read(uint16_t port);
void bus_write(uint16_t port, uint8_t value);
void update_irq_line(int irq);
void bus_script_reads(uint16_t port, const std::vector<uint8_t>& values);

// ---- CPU: interrupt flag, time, delivery ------------------------------------------

struct Cpu {
    std::atomic<bool> iflag;
    std::atomic<int> busy;   // > 0 while sim state is being changed
    std::atomic<bool> work;  // a signal found the sim busy
    std::atomic<bool> free_running;
    std::atomic<uint64_t> target_ns;  // free-running: time the signals granted
    std::atomic<int> in_service;
    std::atomic<int> in_signal;
    int delivering;  // depth of handlers run by delivery
    uint64_t now_ns;
    uint64_t delivered;
};

struct Machine {
    Cpu cpu;
    Uart uarts[MAX_UARTS];
    Pic pic;
    Pit pit;
    FarPtr vectors[256];
    uint32_t default_calls[256];
    uint32_t bios_ticks;
    uint32_t stray_calls;
    std::vector<SimIo> trace;
    bool trace_on;
    size_t trace_dropped;
};

extern Machine machine_state;

// Brackets a change of sim state from outside the signal path: a signal that
// lands meanwhile only marks work, which the end of the bracket performs.
void enter();
void leave();
void leave_port();  // leave() after an I/O instruction
struct Section {
    Section() { enter(); }
    ~Section() { leave(); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
};

// Appends; inside the signal only into reserved capacity (false when full).
// Outside it the caller holds a Section, so a reallocation cannot be
// preempted by a signal that touches the same vector.
template <typename T>
bool bounded_push(std::vector<T>& v, const T& item) {
    if (machine_state.cpu.in_signal.load(std::memory_order_relaxed) > 0 && v.size() >= v.capacity())
        return false;
    v.push_back(item);
    return true;
}

void advance_devices_to(uint64_t t);
uint64_t next_device_event();
void run_until(uint64_t target, bool deliver, uint64_t max_step);
int deliver_all();
void service();
void free_run_stop_timer();
void reserve_uart_storage(Uart& u);  // what the signal path may fill

}  // namespace simpc
