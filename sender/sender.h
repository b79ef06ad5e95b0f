// The file sender: reads the line settings, opens the file to send, sets the
// port up, streams the file into the transmit ring and, at exit, drains the
// port, reports its line errors and puts the machine back as it found it.
#pragma once

#include <stdint.h>

#include "platform/platform.h"
#include "platform/runtime.h"
#include "serial/serial.h"

// Fixed choices of the program.
constexpr uint16_t SENDER_RING_SIZE = 4096;
constexpr uint16_t SENDER_TICK_DIVISOR = 13107;  // about 91 ticks per second
constexpr int16_t SENDER_CLOSE_PAUSE_TICKS = 10;
constexpr uint16_t SENDER_BLOCK_SIZE = 256;
constexpr uint16_t SENDER_TEXT_SIZE = 256;  // 255 characters and a terminator
constexpr char SENDER_PARITY = 'N';
constexpr int16_t SENDER_DATA_BITS = 8;

// The optional fourth settings value: how the peer holds the sender.
enum SenderFlow : int16_t {
    SENDER_FLOW_NONE = 0,
    SENDER_FLOW_XON = 1,  // XON/XOFF (DC1/DC3) from the peer
    SENDER_FLOW_RTS = 2,  // CTS from the peer gates the transmitter
};

extern volatile int16_t abort_requested;
extern ComPort sender_port;
extern FarPtr saved_int23_vector;
extern FarPtr saved_int1b_vector;

// Looks for a Ctrl-C typed on the keyboard, a few times a second however
// often it is called (see typed_break.cpp); one there is taken and sets
// abort_requested, as the break vectors' handlers do. Called by every wait
// and once a block.
void notice_typed_ctrl_c();

PLATFORM_DECLARE_INTERRUPT_ENTRY(on_ctrl_c);
PLATFORM_DECLARE_INTERRUPT_ENTRY(on_ctrl_break);

// The progress line on the console (standard error, when that is the
// console). Start before the first read of the file; end before any other
// text is printed.
void progress_start(FILE* f);
void progress_show(uint32_t queued);
void progress_end();

// Progress of the transmitter, for the waits that must not outlast a port
// that stopped sending.
struct TransmitWatch {
    uint16_t tx_count;   // as last seen
    uint32_t since;      // tick count when it last moved (or was last held)
    uint32_t looked_at;  // tick count at the last look at hold, stall and keyboard
};
void transmit_watch_start(TransmitWatch* watch);
// True once the transmit ring has not moved for about 2 seconds while no
// flow control held the transmitter. Also where a wait notices a typed
// Ctrl-C (notice_typed_ctrl_c), once a tick while the ring is still.
bool transmit_stalled(TransmitWatch* watch);

// Prints a refusal on standard output (a printf format, with at most one %s
// for value) and ends the program with exit status 1.
[[noreturn]] void exit_refusing(const char* message, const char* value);

int load_settings(int32_t* baud_rate, int16_t* stop_selector, char* port_spec, char* flow_word);
int16_t link_write(int16_t handle, const uint8_t* bytes, int16_t count);
int16_t link_read(int16_t handle, uint8_t* buffer, int16_t count);
// With flow control on, empties the receive ring: see link.cpp.
void discard_received();
int16_t port_setup(const char* port_spec, int32_t baud_rate, int16_t stop_selector,
                   const char* flow_word);
void port_shutdown();
// Waits until the transmit ring is empty or a Ctrl-C. False when the
// transmitter stalled; that has been reported and the ring emptied.
bool port_drain();
// Before the close: waits while the device holds the sender by XOFF, until
// its XON or a Ctrl-C (see release_wait.cpp).
void wait_for_release();
// Reports a transmitter that stopped sending and discards what it still holds.
void report_stall();
