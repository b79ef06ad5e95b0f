// The byte-by-byte send for devices without flow control: each bare LF as
// CR LF, and pauses after every byte and every line end, timed from when
// the byte has left the transmitter.
#pragma once

#include <stdint.h>

struct Pacing {
    bool lf_as_crlf;
    uint32_t byte_delay_ms;
    uint32_t line_delay_ms;
};

extern Pacing sender_pacing;

// As link_write, with sender_pacing: the count of `bytes` sent, fewer after
// a Ctrl-C or when the transmitter stopped.
int16_t paced_write(int16_t handle, const uint8_t* bytes, int16_t count);
