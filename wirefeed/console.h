// The console: the progress line while a file is sent or received, and the
// summary after a send. Both go to standard error, and only when that is the
// console: redirected to a file they would only fill it with redraws.
#pragma once

#include <stdint.h>

#include "platform/runtime.h"

// Start before the first read of the file; end before any other text is
// printed.
void progress_start(FILE* f);
// The progress line while receiving: bytes, rate and time since the first.
void progress_start_receiving(uint32_t first_byte_at);
// `queued`: bytes handed to the port (sending; what still waits in its ring
// is taken off) or written to the file (receiving).
void progress_show(uint32_t queued);
// Adds what the send waits for to the line: a StartSignal, or
// PROGRESS_HELD and a TransmitHeld (0: nothing); the end of a wait before
// the first byte starts the clock of the rate again.
constexpr int16_t PROGRESS_HELD = 3;
void progress_status(int16_t what);
void progress_held(int16_t held);  // a TransmitHeld: a transmit watch's on_hold
void progress_end();
// The send moves again after a hold: the line without it, at once.
void progress_moving();
// A send's summary: the bytes that left the port, the time from the first
// byte (progress_first_byte) to now and, when that is long enough to
// measure, the rate.
void progress_first_byte();
void progress_summary();
// A redraw when one is due, from a send's waits and pauses, where the
// line would otherwise stand still.
void progress_poll();
// Draws the line again after progress_end (the drain after the final
// line); false when it is not shown.
bool progress_resume();
