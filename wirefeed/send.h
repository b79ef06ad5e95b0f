// The send: WIREFEED FILE. The file goes out in blocks, after the start
// signal if one was asked for, queued whole or, with pacing, byte by byte.
#pragma once

#include <stdint.h>

#include "platform/runtime.h"
#include "wirefeed/port.h"

constexpr uint16_t SEND_BLOCK_SIZE = 256;
constexpr uint16_t SEND_TEXT_MAX = 64;  // bytes of a start or end text

enum LineEnd : int16_t { LINE_END_AS_IS = 0, LINE_END_CR = 1, LINE_END_LF = 2, LINE_END_CRLF = 3 };

// The byte-by-byte send for devices without flow control: each bare LF as
// CR LF (/T), and pauses after every byte (/D) and every line end (/E),
// timed from when the byte has left the transmitter.
struct Pacing {
    bool lf_as_crlf;
    uint32_t byte_delay_ms;
    uint32_t line_delay_ms;
    LineEnd line_end;  // /O: every line end of the file (CR LF, CR, LF) as this; replaces /T
};

// What a feeder puts around the data (/G, /S, /X), queued as written, with
// flow control but without pauses or line-end changes; and the end of an
// ASCII file at its first Ctrl-Z (/Z), which is not sent.
struct FeedText {
    const uint8_t* bytes;
    uint16_t length;
};
struct Feed {
    uint16_t leader;   // NULs before the start text
    uint16_t trailer;  // NULs after the end text
    FeedText start;
    FeedText end;
    bool ends_at_ctrl_z;
};

struct SendOptions {
    StartSignal start;
    Pacing pacing;
    Feed feed;
};

// With the port open: sends f (opened "rb") and prints the final line and
// the summary; returns the exit status.
int send_file(FILE* f, const SendOptions* options);
