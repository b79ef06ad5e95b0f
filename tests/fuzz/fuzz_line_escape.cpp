// The receiver's line-escape decoder: any byte stream, cut into chunks
// anywhere, decodes to the same data and line events as in one piece, and
// to what a plain reading of the stream gives; escaped data decodes back
// to itself with no events.
//
// Input: one byte that places the chunk cuts, then the stream.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/receiver/line_escape.h"

using namespace receiver;

namespace {

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "%s\n", what);
    abort();
}

bool same_events(const std::vector<LineEvent> &a, const std::vector<LineEvent> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].at_byte != b[i].at_byte || a[i].state != b[i].state) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return -1;
    unsigned step = data[0] % 7 + 1;
    const uint8_t *in = data + 1;
    size_t n = size - 1;

    // FF FF is a data byte FFh; FF x is line state x; a last lone FF waits.
    std::vector<uint8_t> want;
    std::vector<LineEvent> want_events;
    size_t i = 0;
    for (; i < n; i++) {
        if (in[i] != LINE_ESCAPE) {
            want.push_back(in[i]);
        } else if (i + 1 < n) {
            if (in[i + 1] == LINE_ESCAPE)
                want.push_back(LINE_ESCAPE);
            else
                want_events.push_back({want.size(), in[i + 1]});
            i++;
        }
    }
    EscapeDecoder whole;
    std::vector<uint8_t> data_whole;
    std::vector<LineEvent> events_whole;
    decode_escaped(whole, in, n, data_whole, events_whole);
    if (data_whole != want || !same_events(events_whole, want_events))
        fail("one-piece decoding differs from the plain reading");
    if (whole.data_bytes != want.size()) fail("data byte count differs");

    EscapeDecoder cut;
    std::vector<uint8_t> data_cut;
    std::vector<LineEvent> events_cut;
    for (size_t at = 0; at < n;) {
        size_t len = n - at < step ? n - at : step;
        decode_escaped(cut, in + at, len, data_cut, events_cut);
        at += len;
        step = step * 5 % 7 + 1;
    }
    if (data_cut != data_whole || !same_events(events_cut, events_whole) ||
        cut.pending_escape != whole.pending_escape)
        fail("chunked decoding differs from one piece");

    std::vector<uint8_t> wire = escape_data(in, n);
    EscapeDecoder back;
    std::vector<uint8_t> data_back;
    std::vector<LineEvent> events_back;
    decode_escaped(back, wire.data(), wire.size(), data_back, events_back);
    if (data_back != std::vector<uint8_t>(in, in + n) || !events_back.empty() || back.pending_escape)
        fail("escaped data does not decode back to itself");
    return 0;
}
