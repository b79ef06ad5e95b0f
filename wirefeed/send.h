// The send: WIREFEED FILE. The file goes out in blocks, after the start
// signal if one was asked for, queued whole or, with pacing, byte by byte.
#pragma once

#include <stdint.h>

#include "platform/runtime.h"
#include "wirefeed/port.h"

constexpr uint16_t SEND_BLOCK_SIZE = 256;

// The byte-by-byte send for devices without flow control: each bare LF as
// CR LF (/T), and pauses after every byte (/D) and every line end (/E),
// timed from when the byte has left the transmitter.
struct Pacing {
    bool lf_as_crlf;
    uint32_t byte_delay_ms;
    uint32_t line_delay_ms;
};

struct SendOptions {
    StartSignal start;
    Pacing pacing;
};

// With the port open: sends f (opened "rb") and prints the final line and
// the summary; returns the exit status.
int send_file(FILE* f, const SendOptions* options);
