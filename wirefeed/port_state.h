// The port's own state, shared by its files (port_*.cpp, transmit_watch.cpp,
// drain.cpp, open_reason.cpp, typed_break.cpp, break_handlers.cpp) and by
// nothing else of the program.
#pragma once

#include "platform/platform.h"
#include "serial/serial.h"
#include "wirefeed/port.h"

// The flow-control characters the program and its devices use.
constexpr int16_t XON_CHAR = 0x11;   // DC1
constexpr int16_t XOFF_CHAR = 0x13;  // DC3

// The count never reaches 65535 in a ring of PORT_RING_SIZE bytes; a full
// ring only drops bytes.
constexpr uint16_t RX_WATER_NEVER_REACHED = 0xFFFF;
static_assert(PORT_RING_SIZE < RX_WATER_NEVER_REACHED, "the receive count stays below the mark");

// The program's one port record; bench/com_replay.py finds it by this name.
extern ComPort sender_port;
// The configuration's choice, kept for every later decision.
extern FlowControl port_flow;
// Bytes the receive ring dropped that the program has counted and cleared
// from its 16-bit counter; the line-error report adds them.
extern uint32_t dropped_counted;
// Adds the ring's dropped count to dropped_counted, zeroing it, and empties
// the rings of `flush_flags` (COM_FLUSH_*) in the same stretch.
void carry_drops(int16_t flush_flags);
// Set by port_end_receive: what the ring drops from then on is not the run's.
extern bool receive_over;
// Waits until the transmitter is empty, bounded by what a full FIFO takes
// at the port's rate; a Ctrl-C cuts the wait short unless `past_ctrl_c`.
void wait_transmitter_empty(bool past_ctrl_c);
// The port as the settings wrote it, for the messages.
extern const char* port_shown;

// Saves the Ctrl-C and Ctrl-Break vectors and points them at the program's
// handlers (break_handlers.cpp); restore_break_vectors puts the saved ones
// back.
void take_break_vectors();
void restore_break_vectors();

// The port's XON/XOFF mode, with XOFF_CHAR as the XOFF.
void port_set_xonxoff(int16_t mode, uint16_t high_water, uint16_t low_water);
// Prints why com_open refused (its result `code`).
void port_print_refusal(int16_t code, const PortLine& line);

// Flow control as the configuration chose it, for sending or receiving
// (see port_flow.cpp).
void start_flow_control(bool receiving);
// Before the close: waits while the device holds the sender by XOFF, until
// its XON or a Ctrl-C (see port_flow.cpp).
void wait_for_release();
