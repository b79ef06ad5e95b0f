// The send's writers, shared by its files (send.cpp, link.cpp, pacing.cpp).
#pragma once

#include <stdint.h>

#include "wirefeed/send.h"

// Queues `count` bytes, waiting while the ring is full, but not past a
// Ctrl-C nor past a transmitter that stopped: then fewer are queued.
int16_t link_write(int16_t handle, const uint8_t* bytes, int16_t count);

// As link_write, with the pacing of `sender_pacing`: the count of `bytes`
// sent, fewer after a Ctrl-C or when the transmitter stopped.
extern Pacing sender_pacing;
// A file starts with no byte before it, for /T and /O.
void pacing_restart();
int16_t paced_write(int16_t handle, const uint8_t* bytes, int16_t count);

// With /O: each block's line ends converted (sender_pacing.line_end), then
// written by `line_end_inner`, the writer the send would use without it;
// with /T and no pauses (LINE_END_AS_IS), each bare LF as CR LF, then
// written by link_write.
extern int16_t (*line_end_inner)(int16_t handle, const uint8_t* bytes, int16_t count);
int16_t line_end_write(int16_t handle, const uint8_t* bytes, int16_t count);
