// The serial port driver: interrupt-driven 8250/16450/16550A ports with
// receive and transmit rings, flow control, line gating, shared-IRQ boards,
// waits and a command/reply exchange.
//
// Every operation on a port takes its ComPort last. Results are signed
// 16-bit: 0 or a count for success, small negative codes for refusals; the
// one exception is com_read, which answers 1 for a whole read (it takes all
// n units or none, so there is no count to give).
// Bit-update operations take an operation code first: COM_SET sets the given
// bits, any other value clears them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/pc_hw.h"
#include "platform/platform.h"

constexpr int16_t COM_MAX_PORTS = 32;
constexpr int16_t COM_DEDICATED_ENTRIES = 4;
constexpr int16_t COM_SET = 1;
constexpr int16_t COM_CLEAR = 0;

// The columns of a row of com_port_regs. Every row is one base address plus
// the fixed offsets in com_reg_offset (COM_RBR and COM_THR are both the data
// register, COM_IIR and COM_FCR both offset 2, COM_DLL and COM_DLM reuse
// offsets 0 and 1 while LCR's DLAB is set); the driver itself addresses the
// registers as base + UartOffset and reads nothing else of a row.
enum ComReg : uint8_t {
    COM_RBR = 0,  // the base: RBR read / THR write
    COM_THR = 1,  // the same address as COM_RBR
    COM_IER = 2,
    COM_IIR = 3,  // IIR read / FCR write
    COM_FCR = 3,
    COM_LCR = 4,
    COM_MCR = 5,
    COM_LSR = 6,
    COM_MSR = 7,
    COM_DLL = 8,
    COM_DLM = 9,
    COM_SCR = 10,
    COM_REG_COUNT = 11,
};

enum ComUartType : int16_t {
    CHIP_NONE = 0,
    CHIP_8250 = 1,
    CHIP_16450 = 2,
    CHIP_16550A = 3,
};

// What the driver relies on of each UART type.
struct ComUartChip {
    uint8_t burst : 5;        // bytes moved per receive or transmit step
    uint8_t has_fifo : 1;     // 16-byte FIFOs, switched by FCR
    uint8_t has_scratch : 1;  // SCR is saved and restored with the other registers
};
static_assert(sizeof(ComUartChip) == 1, "a row is one byte");

// By ComUartType. A 16550A runs with its FIFOs on, so one THR-empty or
// data-ready test covers 16 bytes. CHIP_NONE stands for a record whose
// UART is not detected yet: the open saves the registers before it knows
// the type, and takes SCR along in case there is one.
inline constexpr ComUartChip COM_UART_CHIPS[] = {
    {1, 0, 1},   // CHIP_NONE
    {1, 0, 0},   // CHIP_8250: no scratch register
    {1, 0, 1},   // CHIP_16450
    {16, 1, 1},  // CHIP_16550A
};
static_assert(sizeof COM_UART_CHIPS / sizeof COM_UART_CHIPS[0] == CHIP_16550A + 1,
              "one row per UART type");

// Values of ComPort::rts_mode.
enum ComRtsMode : int16_t {
    COM_RTS_OFF = 0,
    // CTS gates sending in both modes.
    COM_RTS_REQUEST = 1,  // RTS raised to ask for clearance, dropped once the transmit ring is empty
    COM_RTS_CTS = 2,      // RTS dropped at receive high water, raised again at low water
    // DSR gates sending instead of CTS: the peer holds the transmitter by
    // dropping DSR (its DTR), as plotters, controllers and tape readers on a
    // DTR/DSR cable do. RTS stays as the line setup raised it, CTS is not
    // looked at, and the DSR receive gate (com_set_dsr_gate) is separate.
    COM_RTS_DSR = 3,
};

// Values of ComPort::xonxoff.
// COM_XONXOFF_HOLD_PEER is for a port that only receives binary data: the
// driver still holds the peer off with XOFF at high water and releases it
// with XON at low water, but every byte that arrives is data, DC1 and DC3
// included, and none of them holds or releases our transmitter.
enum ComXonXoffMode : int16_t { COM_XONXOFF_OFF = 0, COM_XONXOFF_ON = 1, COM_XONXOFF_HOLD_PEER = 3 };

// ComPort::xon_char for "any character": whatever byte arrives releases a
// transmitter held by XOFF, and is kept as data.
constexpr int16_t COM_XON_ANY = 256;

// Codes of ComPort::flow_event.
enum ComFlowEvent : int16_t {
    FLOW_XON_RECEIVED = 1,
    FLOW_XOFF_RECEIVED = 2,
    FLOW_XON_SENT = 3,
    FLOW_XOFF_SENT = 4,
};

// Result codes of com_open.
enum : int16_t {
    COM_OPEN_OK = 0,
    COM_OPEN_NO_UART = -1,
    COM_OPEN_NO_RX_RING = -2,
    COM_OPEN_NO_TX_RING = -3,
    COM_OPEN_BAD_LINE = -4,
    COM_OPEN_BAD_INDEX = -5,
};

// The rates com_set_line takes: the 115200 Hz divisor clock over a 16-bit
// divisor of at least 1, and only where the divisor makes the rate closely
// enough.
constexpr int32_t COM_BAUD_MIN = 2;
constexpr int32_t COM_BAUD_MAX = 115200;
constexpr int32_t COM_DIVISOR_CLOCK = 115200;
// The divisor com_set_line programs for `baud` (within the range above).
inline uint16_t com_divisor_for(int32_t baud) { return static_cast<uint16_t>(COM_DIVISOR_CLOCK / baud); }

// Result codes of com_set_line.
enum : int16_t {
    COM_LINE_OK = 0,
    COM_LINE_BAD_BAUD = -1,
    COM_LINE_BAD_PARITY = -2,
    COM_LINE_BAD_DATA_BITS = -3,
    COM_LINE_BAD_STOP_BITS = -4,
};

// The state of one open port. The caller owns the record; it must stay at
// one address from open to close. Fields written by the interrupt service
// are volatile.
struct ComPort {
    // Register save area: com_save_regs/com_restore_regs use these six bytes.
    uint8_t saved_ier;
    uint8_t saved_lcr;
    uint8_t saved_mcr;
    uint8_t saved_dll;
    uint8_t saved_dlm;
    uint8_t saved_scr;

    volatile int16_t rx_enabled;
    volatile uint16_t rx_tail;
    volatile uint16_t rx_head;
    volatile uint16_t rx_count;
    uint16_t rx_size;
    volatile int16_t rx_dropped;
    volatile uint32_t rx_total;
    uint8_t* rx_buf;
    volatile int16_t parity_errors;
    volatile int16_t framing_errors;
    volatile int16_t overrun_errors;
    volatile int16_t break_count;
    int16_t status_words;
    volatile int16_t match_count;
    int16_t match_char;

    volatile int16_t tx_active;
    volatile uint16_t tx_tail;
    volatile uint16_t tx_head;
    volatile uint16_t tx_count;
    uint16_t tx_size;
    volatile int16_t tx_rejected;
    volatile uint32_t tx_total;
    uint8_t* tx_buf;

    int16_t uart_type;
    int16_t fifo_enabled;
    int16_t fifo_trigger;
    int16_t port_index;
    const uint16_t* regs;  // row port_index of com_port_regs
    int32_t baud;
    int16_t data_bits;
    int16_t stop_bits;
    int16_t parity;
    int16_t is_open;
    FarPtr saved_vector;
    uint16_t saved_pic_mask;
    uint16_t ier_at_install;
    int16_t irq_vector;
    uint16_t pic_enable_mask;

    volatile int16_t xonxoff;
    volatile int16_t flow_event;
    volatile int16_t xoff_sent;
    volatile int16_t tx_held;
    volatile int16_t xon_char;
    volatile int16_t xoff_char;
    volatile uint16_t rx_high_water;
    volatile uint16_t rx_low_water;
    volatile int16_t rts_mode;
    volatile int16_t rts_raised;
    volatile int16_t dcd_gate;
    volatile int16_t dcd_present;
    volatile int16_t dsr_gate;
    volatile int16_t dsr_present;
    volatile uint16_t lsr_seen;
    volatile uint16_t msr_seen;
    int16_t ier_rearm;
};
static_assert(offsetof(ComPort, saved_ier) == 0 && offsetof(ComPort, saved_scr) == 5,
              "the register save area is the record's first six bytes");
static_assert(sizeof(ComPort::rx_total) == 4 && sizeof(ComPort::tx_total) == 4,
              "byte totals are 32-bit");
static_assert(sizeof(ComPort::baud) == 4, "the baud rate is 32-bit");

// The row of the port's UART type. uart_type holds a ComUartType, like the
// record's pointers only ever set by the open (or a test standing in for it).
// A type outside the table (a record filled in by hand) reads as no UART
// rather than past the table's end.
inline const ComUartChip& com_uart_chip(const ComPort* port) {
    uint16_t type = static_cast<uint16_t>(port->uart_type);
    return COM_UART_CHIPS[type <= CHIP_16550A ? type : uint16_t{CHIP_NONE}];
}

// com_uart_chip(port).has_fifo, .has_scratch and .burst as one compare of
// the type, for the steps outside the service routine: one row of the table
// has FIFOs (and the long burst) and one lacks the scratch register, and a
// type outside the table (no UART) answers as the CHIP_NONE row.
constexpr uint8_t COM_FIFO_BURST = 16;
inline bool com_uart_has_fifo(const ComPort* port) { return port->uart_type == CHIP_16550A; }
inline bool com_uart_has_scratch(const ComPort* port) { return port->uart_type != CHIP_8250; }
inline uint8_t com_uart_burst(const ComPort* port) {
    return com_uart_has_fifo(port) ? COM_FIFO_BURST : 1;
}
constexpr bool chip_tests_match_table() {
    for (int16_t type = CHIP_NONE; type <= CHIP_16550A; ++type) {
        const ComUartChip& chip = COM_UART_CHIPS[type];
        bool fifo = type == CHIP_16550A;
        if ((chip.has_fifo != 0) != fifo || (chip.has_scratch != 0) != (type != CHIP_8250) ||
            chip.burst != (fifo ? COM_FIFO_BURST : 1))
            return false;
    }
    return true;
}
static_assert(chip_tests_match_table(),
              "com_uart_has_fifo, com_uart_has_scratch and com_uart_burst follow COM_UART_CHIPS");

// ---- Tables, registry and shared-interrupt settings ----------------------

// Row p holds port index p's register addresses: its base plus
// com_reg_offset[role] in each column. com_set_address is the one writer of
// the rows, and writes a whole row at once; the driver takes a port's base
// from column COM_RBR when it needs it and the offsets from UartOffset, so a
// row written any other way would not be followed.
extern const uint8_t com_reg_offset[COM_REG_COUNT];
extern uint16_t com_port_regs[COM_MAX_PORTS][COM_REG_COUNT];
extern int16_t com_irq_vector[COM_MAX_PORTS];
extern uint16_t com_pic_mask[COM_MAX_PORTS];
extern const uint8_t irq_pic_mask[8];

extern ComPort* volatile com_ports[COM_MAX_PORTS];
extern ComPort* volatile com_isr_slot[COM_DEDICATED_ENTRIES];
extern ComPort* volatile com_shared_slot;

extern int16_t shared_irq_type;
extern uint16_t shared_irq_port;
extern volatile uint16_t shared_irq_status;

// Interrupt service statistics.
extern volatile uint32_t isr_entries;
extern volatile uint32_t isr_idle_count;
extern volatile uint32_t isr_unknown_count;

// ---- Register access -----------------------------------------------------

// The I/O address in column `reg` of the port's row of com_port_regs.
inline uint16_t com_reg(const ComPort* port, ComReg reg) { return port->regs[reg]; }

// Whether LSR says the transmitter is empty: THR, the shift register and
// (on a 16550A) the FIFO hold nothing more to send.
inline bool com_transmitter_empty(const ComPort* port) {
    return (port_in(static_cast<uint16_t>(com_reg(port, COM_RBR) + UART_LSR)) & UART_LSR_TEMT) != 0;
}

int16_t com_ier_update(int16_t op, uint8_t bits, ComPort* port);
int16_t com_mcr_update(int16_t op, uint8_t bits, ComPort* port);
int16_t com_fcr_update(int16_t op, uint8_t bits, ComPort* port);
int16_t com_set_fifo_trigger(uint8_t trigger_bits, ComPort* port);
// On a UART with FIFOs: FCR bit 0 set (com_fcr_update), fifo_enabled 1, then
// the receive trigger (com_set_fifo_trigger). -1 and no register access on
// one without.
int16_t com_fifo_on(uint8_t trigger_bits, ComPort* port);
int16_t com_set_address(int16_t port_index, uint16_t base, int16_t irq);
int16_t com_set_shared_irq(uint16_t status_port, int16_t board_type);

// ---- Rings ----------------------------------------------------------------

enum : int16_t { COM_FLUSH_RX = 1, COM_FLUSH_TX = 2, COM_FLUSH_BOTH = 3 };

void com_flush(int16_t flags, ComPort* port);
// The receive ring's dropped count, then zeroed, and the rings of `flags`
// (COM_FLUSH_*, 0: none) emptied, all with interrupts off, so that no drop
// falls between the read and the clear.
uint16_t com_take_dropped(int16_t flags, ComPort* port);
int16_t com_getc(ComPort* port);
int16_t com_read(uint8_t* buffer, uint16_t n, ComPort* port);
int16_t com_read_until(uint8_t* buffer, uint8_t terminator, uint16_t max, ComPort* port);
int16_t com_puts(const char* s, ComPort* port);
int16_t com_write(const uint8_t* buffer, uint16_t n, ComPort* port);
int16_t com_unget(uint16_t unit, ComPort* port);
int16_t com_inject(uint16_t unit, ComPort* port);
void com_kick_tx(ComPort* port);

// Starts the transmitter: marks it active, then has the UART ask for its
// first byte. Inline, because the service routine restarts it this way too.
inline void com_start_tx(ComPort* port) {
    port->tx_active = 1;
    com_kick_tx(port);
}

// The single-byte puts are always inline: a program queues a whole file
// through com_putc, one byte at a time, and a call would cost more than the
// put. A plain `inline` is not enough once the whole program is optimised
// at the link, where one shared copy is smaller.

// Whether n more bytes fit the transmit ring, where one slot always stays
// free. Computed without 16-bit wrap, so a ring of size 0 (a record that is
// not open) refuses everything.
inline bool com_tx_fits(const ComPort* port, uint32_t n) {
    return static_cast<uint32_t>(port->tx_count) + n < port->tx_size;
}

// How many bytes com_write takes now: the free slots but the one that stays
// free, 0 for a record that is not open. Only grows while the service
// routine runs, so a block of this size or less is never refused.
inline uint16_t com_tx_room(const ComPort* port) {
    uint16_t count = port->tx_count;
    return count < port->tx_size ? static_cast<uint16_t>(port->tx_size - 1 - count) : 0;
}

// Data first, count second: the service routine never sees a counted byte
// that is not there yet. The count grows by one add the service routine
// cannot split.
// The room test is com_tx_fits for one byte, in 16 bits: the count stays
// below the size, so count + 1 cannot wrap, and a size of 0 still refuses.
[[gnu::always_inline]] inline int16_t com_queue_byte(uint8_t c, ComPort* port) {
    if (static_cast<uint16_t>(port->tx_count + 1) >= port->tx_size) {
        port->tx_rejected = static_cast<int16_t>(port->tx_rejected + 1);
        return -1;
    }
    uint16_t head = port->tx_head;
    port->tx_buf[head] = c;
    if (++head == port->tx_size) head = 0;
    port->tx_head = head;
    count_add(&port->tx_count, 1);
    return 0;
}

// Arms transmission unless it is armed. Runs after the count has grown:
// either the service routine still sees the new bytes before it stops, or
// it has already stopped and the kick restarts it.
[[gnu::always_inline]] inline void com_arm_tx(ComPort* port) {
    if (port->tx_active == 0) com_start_tx(port);
}

[[gnu::always_inline]] inline int16_t com_putc(uint8_t c, ComPort* port) {
    if (com_queue_byte(c, port) != 0) return -1;
    com_arm_tx(port);
    return 0;
}

// ---- Open, line setup, close ---------------------------------------------

int16_t com_open(int16_t port_index, int32_t baud, int16_t parity, int16_t data_bits, int16_t stop_bits,
                 uint16_t rx_size, uint16_t tx_size, ComPort* port);
int16_t com_set_line(int32_t baud, int16_t parity, int16_t data_bits, int16_t stop_bits, ComPort* port);
void com_close(ComPort* port);
ComPort* com_install_isr(FarPtr entry, ComPort* port);
void com_save_regs(uint8_t* save_area, ComPort* port);
void com_restore_regs(const uint8_t* save_area, ComPort* port);
void com_send_break(int16_t ticks, ComPort* port);

// ---- Interrupt service -----------------------------------------------------

void com_isr(ComPort* port);
PLATFORM_DECLARE_INTERRUPT_ENTRY(com_isr_port0);
PLATFORM_DECLARE_INTERRUPT_ENTRY(com_isr_port1);
PLATFORM_DECLARE_INTERRUPT_ENTRY(com_isr_port2);
PLATFORM_DECLARE_INTERRUPT_ENTRY(com_isr_port3);
PLATFORM_DECLARE_INTERRUPT_ENTRY(com_isr_shared);

// ---- Flow control and line gating ------------------------------------------

int16_t com_set_xonxoff(int16_t mode, int16_t xon, int16_t xoff, uint16_t high_water, uint16_t low_water,
                        ComPort* port);
// Sets ComPort::rts_mode on a port whose line setup raised RTS (com_open and
// com_set_line do), so both modes start from RTS up; touches no register.
int16_t com_set_rts_mode(int16_t mode, ComPort* port);
int16_t com_set_dcd_gate(int16_t on, ComPort* port);
int16_t com_set_dsr_gate(int16_t on, ComPort* port);
// The receive ring's water marks without a change of mode, for RTS/CTS
// (com_set_xonxoff sets them for XON/XOFF); touches no register.
void com_set_rx_water(uint16_t high_water, uint16_t low_water, ComPort* port);
// Holds the transmitter as a received XOFF does, until `release` arrives:
// an XON character, or COM_XON_ANY for any byte. XON/XOFF is on for that
// (the water marks stay as they are); the caller's own mode comes back with
// com_set_xonxoff, which also ends the hold. Touches no register.
void com_hold_tx_until(int16_t release, int16_t xoff, ComPort* port);
// Whether CTS is low now, whatever the RTS mode. Reads MSR, which clears
// its CTS delta: a rise seen here restarts the transmitter, as the service
// routine's modem-status step would have (an idle one only stops again).
bool com_cts_low(ComPort* port);
int16_t com_resume_xon(ComPort* port);
int16_t com_resume_rts(ComPort* port);
int16_t com_send_direct(int16_t c, ComPort* port);
// Whether CTS holds the transmitter now: RTS/CTS on (either mode) and CTS
// low. Reads MSR. Always false under COM_RTS_DSR.
bool com_cts_holds(ComPort* port);
// Whether DSR holds the transmitter now: COM_RTS_DSR and DSR low. Reads MSR,
// and does what the modem-status step would have done with a DSR change it
// finds (the DSR receive gate, the restart on a rise).
bool com_dsr_holds(ComPort* port);
// The receive-resume checks that every take from the receive ring ends with:
// com_resume_rts in COM_RTS_CTS mode, then com_resume_xon when xonxoff is on.
void com_rx_resume_checks(ComPort* port);

// ---- Waits and command exchange ---------------------------------------------

constexpr uint16_t COM_REPLY_SIZE = 80;
extern char com_reply[COM_REPLY_SIZE];
extern uint8_t cmd_pause_char;
extern uint8_t cmd_flush_rx_char;
extern uint8_t cmd_flush_tx_char;

int16_t com_wait_rx(int16_t ticks, uint16_t n, ComPort* port);
uint16_t com_wait_quiet(int16_t ticks, ComPort* port);
char* com_command(const char* command, int16_t number, int16_t ticks, ComPort* port);
