/*
 * Converts between plain data and the escaped line stream, with EscapeDecoder carrying a half-read
 * pair and the running data count from one call to the next.
 */
#include "tools/receiver/line_escape.h"

namespace receiver {

void decode_escaped(EscapeDecoder& decoder, const uint8_t* in, size_t n, std::vector<uint8_t>& data,
                    std::vector<LineEvent>& events) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = in[i];
        if (decoder.pending_escape) {
            decoder.pending_escape = false;
            if (b == LINE_ESCAPE) {
                data.push_back(b);
                ++decoder.data_bytes;
            } else {
                // Escape and state bytes are not counted: on a fresh decoder, 41 FF 03 42 yields
                // the data 41 42 and the event {1, 03}.
                events.push_back({decoder.data_bytes, b});
            }
        } else if (b == LINE_ESCAPE) {
            decoder.pending_escape = true;
        } else {
            data.push_back(b);
            ++decoder.data_bytes;
        }
    }
}

std::vector<uint8_t> escape_data(const uint8_t* data, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(data[i]);
        if (data[i] == LINE_ESCAPE) out.push_back(LINE_ESCAPE);
    }
    return out;
}

}  // namespace receiver
