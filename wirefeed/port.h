// The port: the program's one serial port, and the only part of the program
// that calls the driver. It opens the port with the line and flow control
// the configuration chose, takes over the break vectors and the timer, and
// at exit drains the port, reports its line errors and puts vectors, timer
// and UART back. The send and the receive ask it for what they need.
#pragma once

#include <stdint.h>

// Fixed choices of the program.
constexpr uint16_t PORT_RING_SIZE = 4096;
// The receive side holds the peer once its ring is three quarters full: the
// last quarter takes what is still on its way (the peer's reaction, an
// emulator's buffering), and releases it once a read has taken it to a
// quarter.
constexpr uint16_t PORT_RECEIVE_HIGH_WATER = PORT_RING_SIZE - PORT_RING_SIZE / 4;
constexpr uint16_t PORT_RECEIVE_LOW_WATER = PORT_RING_SIZE / 4;

// How the peer holds the sender: the settings' fourth value or /F.
enum FlowControl : int16_t {
    FLOW_CONTROL_NONE = 0,
    FLOW_CONTROL_XON = 1,  // XON/XOFF (DC1/DC3) from the peer
    FLOW_CONTROL_RTS = 2,  // CTS from the peer gates the transmitter
    FLOW_CONTROL_DSR = 3,  // DSR from the peer gates the transmitter; a receive holds nothing
};

// What must arrive before the first byte goes out (/W).
enum StartSignal : int16_t {
    START_NONE = 0,
    START_XON = 1,  // the device's XON (DC1)
    START_ANY = 2,  // any byte from the device
    START_CTS = 3,  // CTS high
};

// The line the configuration resolved.
struct PortLine {
    int16_t index;      // 0 to 3 for com1 to com4, or PORT_ADDRESS_FORM_INDEX
    int32_t baud;       // as given: the open refuses what the divisor cannot make
    char parity;        // N E O M S
    int16_t data_bits;  // 7 or 8
    int16_t stop_bits;  // 1 or 2; 0: what the settings gave is no stop selector
    FlowControl flow;
    const char* shown;  // the port word as written, for the messages
};

// Set by the Ctrl-C and Ctrl-Break handlers and by a Ctrl-C typed on the
// keyboard (notice_typed_ctrl_c); never set back.
extern volatile int16_t abort_requested;

// The address form's port index, which port_place_at moves to its base and
// IRQ; false when the driver refuses the IRQ (then nothing changed).
constexpr int16_t PORT_ADDRESS_FORM_INDEX = 0;
bool port_place_at(uint16_t base, uint16_t irq);

// Opens the port for sending or, `receiving`, for receiving (the receive
// side then holds the peer at its water marks). One it cannot open ends
// the program with status 1, once it has said on standard output why. Once
// it returned, the exit runs the shutdown: drain, report, everything put
// back.
void port_open(const PortLine& line, bool receiving);

// For a run that ends before it began (the file to receive into could not
// be created): the exit closes the port with nothing to drain or report.
void port_close_unused();

// Looks for a Ctrl-C typed on the keyboard, a few times a second however
// often it is called (see typed_break.cpp); one there sets
// abort_requested, as the break vectors' handlers do. Called by every wait
// and once a block.
void notice_typed_ctrl_c();

// ---- Sending --------------------------------------------------------------

// Bytes the transmit ring takes now, and the queueing of up to that many.
uint16_t port_tx_room();
void port_queue(const uint8_t* bytes, uint16_t n);
// One byte into the ring: 0, or -1 while it is full (com_putc's answer).
int16_t port_put(uint8_t c);
// Bytes queued that have not reached the UART yet.
uint16_t port_tx_waiting();
// Bytes the port has moved to the UART since it opened.
uint32_t port_tx_total();
// The ring, THR and the shift register all empty: the last byte has left.
bool port_all_sent();
// With flow control on, empties the receive ring, where every XOFF and XON
// of the peer lands as data (see port_flow.cpp).
void port_discard_received();

// The stall bound of the waits on the transmitter, and what holds it.
enum TransmitHeld : int16_t {
    TRANSMIT_HELD_BY_XOFF = 1,
    TRANSMIT_HELD_BY_CTS = 2,
    TRANSMIT_HELD_BY_DSR = 3
};
struct TransmitWatch {
    uint16_t tx_count;   // as last seen
    uint32_t since;      // tick count when it last moved (or was last held)
    uint32_t looked_at;  // tick count at the last look at hold, stall and keyboard
    // Told what holds the transmitter (a TransmitHeld), at each look while
    // something does. The caller's, kept by the restarts.
    void (*on_hold)(int16_t held);
};
// Starts the watch's clock (again), from the ring as it is now.
void transmit_watch_start(TransmitWatch* watch);
// A look at the transmitter for a wait on it, at most once a tick while
// the ring is still; each look also notices a typed Ctrl-C (the waits make
// no DOS call) and tells on_hold what holds the transmitter. True once the
// ring has not moved for about 2 seconds while nothing held it: stalled.
bool transmit_watch_look(TransmitWatch* watch);

// Waits until the device gives the start signal `what` (/W), or a Ctrl-C;
// calls show(what) on every round meanwhile (the progress line). What
// the device sent meanwhile is no data and is dropped.
void port_await_start(StartSignal what, void (*show)(int16_t what));

// Waits until the transmit ring is empty or a Ctrl-C. False when the
// transmitter stalled; that has been reported and the ring emptied.
bool port_drain();
// Reports a transmitter that stopped sending and discards what it still holds.
void port_report_stall();

// ---- Receiving ------------------------------------------------------------

uint16_t port_rx_waiting();
// Takes n bytes (at most what the ring holds) into `buffer`.
void port_read(uint8_t* buffer, uint16_t n);
// Whether the receive side holds the peer now (XOFF sent, RTS dropped).
bool port_holds_peer();
// Moves the ring's count of dropped bytes into the program's own.
void port_count_drops();
// The data bits in use as a mask: 7Fh for 7, FFh for 8.
uint8_t port_data_mask();
// Whether any received byte was lost: dropped or overrun.
bool port_lost_bytes();
// The end of a receive, however it ended: a peer that the program holds is
// let go (its XON after the program's XOFF, RTS up again) and the XON has
// left the port; what arrives from then on is not the run's, so it is
// neither kept nor counted as dropped.
void port_end_receive();
