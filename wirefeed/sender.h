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
constexpr char SENDER_PARITY = 'N';         // unless the settings say otherwise
constexpr int16_t SENDER_DATA_BITS = 8;
// The flow-control characters the program and its devices use.
constexpr int16_t XON_CHAR = 0x11;   // DC1
constexpr int16_t XOFF_CHAR = 0x13;  // DC3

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
// The port as the settings wrote it, for the messages (set by port_setup).
extern const char* port_shown;

// Looks for a Ctrl-C typed on the keyboard, a few times a second however
// often it is called (see typed_break.cpp); one there is taken and sets
// abort_requested, as the break vectors' handlers do. Called by every wait
// and once a block.
void notice_typed_ctrl_c();

PLATFORM_DECLARE_INTERRUPT_ENTRY(on_ctrl_c);
PLATFORM_DECLARE_INTERRUPT_ENTRY(on_ctrl_break);
// Saves the Ctrl-C and Ctrl-Break vectors and points them at the handlers
// above; restore_break_vectors puts the saved ones back.
void take_break_vectors();
void restore_break_vectors();

// The progress line on the console (standard error, when that is the
// console). Start before the first read of the file; end before any other
// text is printed.
void progress_start(FILE* f);
void progress_show(uint32_t queued);
// Adds what the send waits for to the line, its ", " from the fields before
// included (null: nothing); the end of a wait before the first byte starts
// the clock of the rate again.
void progress_status(const char* what);
void progress_held(int16_t held);  // a TRANSMIT_HELD_* reason
void progress_end();
// Total bytes, time and rate on standard error, when that is the console.
void progress_summary(uint32_t sent);

// Progress of the transmitter, for the waits that must not outlast a port
// that stopped sending.
enum TransmitHeld : int16_t { TRANSMIT_FREE = 0, TRANSMIT_HELD_BY_XOFF = 1, TRANSMIT_HELD_BY_CTS = 2 };
struct TransmitWatch {
    uint16_t tx_count;   // as last seen
    uint32_t since;      // tick count when it last moved (or was last held)
    uint32_t looked_at;  // tick count at the last look at hold, stall and keyboard
};
void transmit_watch_start(TransmitWatch* watch);
// True once the transmit ring has not moved for about 2 seconds while no
// flow control held the transmitter. A hold shows on the progress line;
// also where a wait notices a typed Ctrl-C (notice_typed_ctrl_c), once a
// tick while the ring is still.
bool transmit_stalled(TransmitWatch* watch);

// Prints a refusal on standard output (a printf format, with at most one %s
// for value) and ends the program with exit status 1.
[[noreturn]] void exit_refusing(const char* message, const char* value);

// What the settings file says (or the command line instead of it).
struct Settings {
    int32_t baud_rate;
    int16_t stop_selector;  // 0 for one stop bit, 1 for two
    char parity;            // N E O M S; 0: as the line-format word says
    int16_t data_bits;      // 7 or 8; 0: as the line-format word says
    char port_spec[SENDER_TEXT_SIZE];
    char flow_word[SENDER_TEXT_SIZE];
    char format_word[SENDER_TEXT_SIZE];  // "7E"...; empty: 8N
};

// Reads the settings file into `s`. Without one, ends the program with its
// message when `required`, else leaves `s` as a file of no values would.
// `program_path` (argv[0]) names the last place looked in.
int load_settings(Settings* s, bool required, const char* program_path);
// Fills the parity and data bits still unset from the line-format word, or
// else with 8N. Ends the program on a word that is no line format.
void resolve_line_format(Settings* s);
int16_t link_write(int16_t handle, const uint8_t* bytes, int16_t count);
int16_t link_read(int16_t handle, uint8_t* buffer, int16_t count);
// With flow control on, empties the receive ring: see link.cpp.
void discard_received();
int16_t port_setup(Settings* s);
// The port's XON/XOFF mode, with XOFF_CHAR as the XOFF and the receive
// side's water marks for the modes that use them.
void port_set_xonxoff(int16_t mode, int16_t xon, uint16_t high_water, uint16_t low_water);
// Empties the port's rings (COM_FLUSH_* flags).
void port_flush(int16_t flags);
void port_shutdown();
// Says why com_open answered `result` and ends the program with status 1.
[[noreturn]] void refuse_port_creation(int16_t result, const Settings& s);
// Waits until the transmit ring is empty or a Ctrl-C. False when the
// transmitter stalled; that has been reported and the ring emptied.
bool port_drain();
// Before the close: waits while the device holds the sender by XOFF, until
// its XON or a Ctrl-C (see release_wait.cpp).
void wait_for_release();
// Reports a transmitter that stopped sending and discards what it still holds.
void report_stall();

// ---- Receiving: WIREFEED /R FILE ---------------------------------------------

// The receive ring's whole content goes to the file in one write, so a disk
// that takes long per write still keeps up; a quarter of the ring is enough
// to start one.
constexpr uint16_t RECEIVE_BLOCK_SIZE = SENDER_RING_SIZE;
constexpr uint16_t RECEIVE_WRITE_AT = SENDER_RING_SIZE / 4;
// The peer is held once the ring is three quarters full: the last quarter
// takes what is still on its way (the peer's reaction, an emulator's
// buffering), and released once a read has taken it to a quarter.
constexpr uint16_t RECEIVE_HIGH_WATER = SENDER_RING_SIZE - SENDER_RING_SIZE / 4;
constexpr uint16_t RECEIVE_LOW_WATER = SENDER_RING_SIZE / 4;
constexpr uint32_t RECEIVE_QUIET_SECONDS = 5;
static_assert(RECEIVE_WRITE_AT < RECEIVE_HIGH_WATER, "a fast disk never holds the peer");

struct ReceiveOptions {
    uint32_t quiet_seconds;  // after the first byte, a line quiet this long ends the run
    uint32_t limit;          // bytes; 0: no limit
};

// Bytes the receive ring dropped that the program has counted and cleared
// from its 16-bit counter; the line-error report adds them.
extern uint32_t dropped_counted;
// Moves the receive ring's 16-bit dropped count into dropped_counted; with
// interrupts off.
void carry_dropped_count();

// With the port set up: sets the receive side's flow control to the
// program's water marks, then receives into f (opened "wb") until the line
// has been quiet, the limit is reached, a Ctrl-C or a write failure; prints
// the final line and returns the exit status.
int receive_file(FILE* f, const char* name, const ReceiveOptions* options);
// The progress line while receiving: bytes, rate and time since the first,
// drawn by progress_show.
void progress_start_receiving(uint32_t first_byte_at);
