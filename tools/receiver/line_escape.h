// The byte stream of an emulator's non-transparent null modem: data bytes
// and line-state changes share one stream, FFh introducing a state byte and
// FF FF standing for a data byte FFh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace receiver {

// Line states as the emulated PC sends them.
enum : uint8_t {
    LINE_FROM_PC_RTS = 0x01,
    LINE_FROM_PC_DTR = 0x02,
    LINE_FROM_PC_BREAK = 0x04,
};
// Line states as this end sends them to the emulated PC.
enum : uint8_t {
    LINE_TO_PC_CTS = 0x01,
    LINE_TO_PC_DSR = 0x02,
    LINE_TO_PC_BREAK = 0x04,
};

constexpr uint8_t LINE_ESCAPE = 0xFF;

struct LineEvent {
    uint64_t at_byte;  // data bytes received before the change
    uint8_t state;
};

// Splits an escaped stream into data and line events; keeps a dangling FFh
// across calls since a chunk boundary can fall between the two bytes.
struct EscapeDecoder {
    bool pending_escape = false;
    uint64_t data_bytes = 0;
};

void decode_escaped(EscapeDecoder& decoder, const uint8_t* in, size_t n, std::vector<uint8_t>& data,
                    std::vector<LineEvent>& events);

// Data bytes for the wire: FFh doubled.
std::vector<uint8_t> escape_data(const uint8_t* data, size_t n);

inline std::vector<uint8_t> line_state_bytes(uint8_t state) { return {LINE_ESCAPE, state}; }

}  // namespace receiver
