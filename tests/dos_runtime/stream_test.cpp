/*
 * Tests the buffered stream layer on top of an in-memory file that stands behind the read, write
 * and close operations. The fake file can hand out data in small pieces, fail a read or run out of
 * room, and it records the size of each write, so the tests see both the characters a caller gets
 * and the handle calls behind them. Text mode, binary mode, the end and error flags, push-back and
 * the buffering modes are covered. One test also connects the scanner to a stream through a small
 * adapter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/runtime/wf_scan.h"
#include "platform/dos/runtime/wf_stream.h"

namespace {

// One handle over bytes in memory. Reads hand out at most chunk bytes, so
// that a CR LF pair can be split between two buffer fills.
struct FakeFile {
    std::string data;
    size_t at = 0;
    // The default sets no limit, because a request is itself at most 0xFFFF bytes.
    uint16_t chunk = 0xFFFF;
    int fail_read_after = -1;  // reads that succeed before one fails
    // Counts the reads that did not fail, including those that return 0 bytes at the end of the
    // data.
    int reads = 0;
    std::string written;
    std::vector<size_t> writes;  // size of each write call
    int write_room = -1;         // bytes the "disk" takes; -1 unlimited
    bool closed = false;
};

// Indexed by handle. Each Stream registers itself under handle 0, so constructing a second one
// redirects the handle: a test must finish its file traffic on the first stream before it creates
// the next.
FakeFile *files[4];

int32_t fake_read(int16_t h, void *buf, uint16_t n) {
    FakeFile *f = files[h];
    if (f->fail_read_after >= 0 && f->reads >= f->fail_read_after) return -1;
    f->reads++;
    // The smallest of the request, the chunk and the remaining data is copied; once the data is
    // used up this is 0, which reports the end of the file.
    size_t k = std::min<size_t>({n, f->chunk, f->data.size() - f->at});
    memcpy(buf, f->data.data() + f->at, k);
    f->at += k;
    return (int32_t)k;
}

int32_t fake_write(int16_t h, const void *buf, uint16_t n) {
    FakeFile *f = files[h];
    EXPECT_GT(n, 0) << "a write of 0 bytes truncates a DOS file";
    size_t k = n;
    // Room shrinks with each write. With room for 20, a write of 16 leaves 4, the next is cut to 4
    // bytes, and one after that returns -1.
    if (f->write_room >= 0) {
        k = std::min<size_t>(n, (size_t)f->write_room);
        f->write_room -= (int)k;
    }
    if (k == 0) return -1;
    f->written.append((const char *)buf, k);
    f->writes.push_back(k);
    return (int32_t)k;
}

int fake_close(int16_t h) {
    files[h]->closed = true;
    return 0;
}

const wf_stream_ops fake_ops = {fake_read, fake_write, fake_close};

// Ties a fake file, a buffer and an open stream together. The global table keeps the address of
// the file member, so the object must not be copied or moved while in use. The size argument may
// be smaller than the 512-byte array, to force early flushes, but not larger.
struct Stream {
    FakeFile file;
    uint8_t buf[512];
    wf_stream s;
    Stream(uint8_t flags, const std::string &data = "", uint16_t size = 512) {
        file.data = data;
        files[0] = &file;
        wf_stream_open(&s, &fake_ops, 0, flags, buf, size);
    }
    // Stops at any negative result, so a read error ends the loop just as the end of the file
    // does; the flags tell which it was.
    std::string read_all_by_getc() {
        std::string out;
        int c;
        while ((c = wf_stream_getc(&s)) >= 0) out += (char)c;
        return out;
    }
};

const uint8_t text_in = WF_S_READ | WF_S_TEXT;
const uint8_t binary_in = WF_S_READ;

struct TextCase {
    std::string raw;
    std::string text;
};

// Only a CR directly before an LF is dropped, and the 0x1A mark ends the text even when data
// follows. In "x\r\x1a\r\n" the CR is followed by the mark, so it must still be delivered. The
// literal with "after" is split because the a would otherwise be read as part of the hexadecimal
// escape.
const TextCase text_cases[] = {
    {"115200\r\n0\r\ncom2\r\n", "115200\n0\ncom2\n"},
    {"a\rb", "a\rb"},
    {"a\r\r\nb", "a\r\nb"},
    {"a\n\rb\r", "a\n\rb\r"},
    {"end\x1a"
     "after",
     "end"},
    {"\x1a", ""},
    {"x\r\x1a\r\n", "x\r"},
    {"", ""},
};

TEST(Stream, TextReadsTranslateLineEndsAndStopAtTheMark) {
    // A chunk of 1 puts every CR and its LF into different fills, so the stream has to look past
    // the end of its buffer before it decides about a CR.
    const uint16_t chunks[] = {1, 2, 3, 512};
    for (const TextCase &c : text_cases)
        for (uint16_t chunk : chunks) {
            Stream st(text_in, c.raw);
            st.file.chunk = chunk;
            EXPECT_EQ(st.read_all_by_getc(), c.text) << "chunk " << chunk << " raw \"" << c.raw << "\"";
            EXPECT_TRUE(st.s.flags & WF_S_EOF);
            EXPECT_FALSE(st.s.flags & WF_S_ERROR);
            EXPECT_EQ(wf_stream_getc(&st.s), -1) << "the end stays the end";
        }
}

TEST(Stream, TextBlockReadsTranslateToo) {
    Stream st(text_in,
              "ab\r\ncd\x1a"
              "ef");
    // The fills are "ab" with the CR, then the LF with "cd", then the mark, so the line end is
    // split here as well. The 5 counts characters after translation.
    st.file.chunk = 3;
    char out[16];
    EXPECT_EQ(wf_stream_read(&st.s, out, sizeof out), 5u);
    EXPECT_EQ(std::string(out, 5), "ab\ncd");
    EXPECT_TRUE(st.s.flags & WF_S_EOF);
}

// Adds a CR LF pair, the 0x1A mark and a lone CR after the 256 values, the sequences that text
// mode treats specially. The total, 261 bytes, is below the 300 requested by the test, so a single
// read also finds the end.
std::string every_byte_value() {
    std::string all;
    for (int i = 0; i < 256; i++) all += (char)i;
    return all + "\r\n\x1a\r\xff";
}

TEST(Stream, BinaryReadsAreExact) {
    std::string all = every_byte_value();
    const uint16_t chunks[] = {1, 7, 512};
    for (uint16_t chunk : chunks) {
        Stream st(binary_in, all);
        st.file.chunk = chunk;
        char out[300];
        uint32_t n = wf_stream_read(&st.s, out, sizeof out);
        EXPECT_EQ(n, all.size());
        EXPECT_EQ(std::string(out, n), all) << "chunk " << chunk;
        EXPECT_TRUE(st.s.flags & WF_S_EOF);
    }
}

TEST(Stream, EndIsSetOnlyByAReadThatFindsNoMoreData) {
    Stream st(binary_in, std::string(512, 'x'));
    char block[256];
    EXPECT_EQ(wf_stream_read(&st.s, block, 256), 256u);
    EXPECT_FALSE(st.s.flags & WF_S_EOF);
    EXPECT_EQ(wf_stream_read(&st.s, block, 256), 256u);
    EXPECT_FALSE(st.s.flags & WF_S_EOF);  // the whole file is read, but no read has found the end yet
    EXPECT_EQ(wf_stream_read(&st.s, block, 256), 0u);
    EXPECT_TRUE(st.s.flags & WF_S_EOF);

    Stream shorter(binary_in, std::string(300, 'y'));
    EXPECT_EQ(wf_stream_read(&shorter.s, block, 256), 256u);
    EXPECT_FALSE(shorter.s.flags & WF_S_EOF);
    // Only 44 of the 300 bytes are left; in trying to fill the request the stream meets the end,
    // so the flag is set by this short read.
    EXPECT_EQ(wf_stream_read(&shorter.s, block, 256), 44u);
    EXPECT_TRUE(shorter.s.flags & WF_S_EOF);
}

TEST(Stream, ReadFailureSetsTheErrorNotTheEnd) {
    Stream st(binary_in, std::string(2000, 'z'));
    // The single successful read fills the 512-byte buffer, which serves two blocks of 256. The
    // third block needs another read from the handle, and that one fails.
    st.file.fail_read_after = 1;
    char block[256];
    EXPECT_EQ(wf_stream_read(&st.s, block, 256), 256u);
    EXPECT_EQ(wf_stream_read(&st.s, block, 256), 256u);
    EXPECT_EQ(wf_stream_read(&st.s, block, 256), 0u);
    EXPECT_TRUE(st.s.flags & WF_S_ERROR);
    EXPECT_FALSE(st.s.flags & WF_S_EOF);
    EXPECT_EQ(wf_stream_getc(&st.s), -1);
}

TEST(Stream, UngetGivesBackOneCharacter) {
    Stream st(text_in, "ab");
    EXPECT_EQ(wf_stream_getc(&st.s), 'a');
    EXPECT_EQ(wf_stream_ungetc(&st.s, 'a'), 'a');
    EXPECT_EQ(wf_stream_ungetc(&st.s, 'q'), -1);  // only one
    EXPECT_EQ(st.read_all_by_getc(), "ab");
}

int stream_get(wf_source *src);
void stream_unget(wf_source *src, int c);

// Adapter that lets the scanner pull characters from a stream. The callbacks cast the wf_source
// pointer back to this type, so src must remain the first member.
struct StreamSource {
    wf_source src;
    wf_stream *s;
};

int stream_get(wf_source *src) { return wf_stream_getc(((StreamSource *)src)->s); }

void stream_unget(wf_source *src, int c) { wf_stream_ungetc(((StreamSource *)src)->s, c); }

int stream_scan(wf_stream *s, const char *fmt, ...) {
    // A new source is built for every call, so a character the scanner gives back has to be kept
    // in the stream itself, where the next scan or getc finds it.
    StreamSource src = {{stream_get, stream_unget}, s};
    va_list ap;
    va_start(ap, fmt);
    int n = wf_vscan(&src.src, fmt, ap);
    va_end(ap);
    return n;
}

TEST(Stream, SettingsFileScansThroughATextStream) {
    Stream st(text_in, "115200\r\n1\r\n2f8,3\r\nignored\r\n\x1a");
    st.file.chunk = 5;
    long baud = 0;
    int stop = -1;
    char port[256];
    EXPECT_EQ(stream_scan(&st.s, "%ld", &baud), 1);
    // The first scan stopped at the line end after 115200 and gave it back; %d skips it as white
    // space before it reads the 1.
    EXPECT_EQ(stream_scan(&st.s, "%d", &stop), 1);
    EXPECT_EQ(stream_scan(&st.s, "%255s", port), 1);
    EXPECT_EQ(baud, 115200);
    EXPECT_EQ(stop, 1);
    EXPECT_STREQ(port, "2f8,3");
    EXPECT_EQ(wf_stream_getc(&st.s), '\n');  // the scan stopped right after the word

    Stream empty(text_in,
                 "\r\n  \x1a"
                 "115200");
    // Nothing but white space comes before the mark, so the scan meets the end before any
    // conversion and must not see the digits behind it.
    EXPECT_EQ(stream_scan(&empty.s, "%ld", &baud), -1);
}

TEST(Stream, TextWritesEndLinesWithCrLf) {
    Stream st(WF_S_WRITE | WF_S_TEXT);
    // The result counts the caller's 7 characters, not the 9 bytes that reach the file once the
    // CRs are added.
    EXPECT_EQ(wf_stream_write(&st.s, "Done\nx\n", 7), 7u);
    EXPECT_EQ(st.file.written, "");  // fully buffered until flushed
    EXPECT_EQ(wf_stream_flush(&st.s), 0);
    EXPECT_EQ(st.file.written, "Done\r\nx\r\n");

    Stream bin(WF_S_WRITE);
    wf_stream_write(&bin.s, "a\nb", 3);
    wf_stream_flush(&bin.s);
    EXPECT_EQ(bin.file.written, "a\nb");
}

TEST(Stream, LineBufferedAndUnbufferedWrites) {
    Stream line(WF_S_WRITE | WF_S_TEXT | WF_S_LINEBUF);
    wf_stream_write(&line.s, "Enter", 5);
    EXPECT_EQ(line.file.written, "");
    wf_stream_putc(&line.s, '\n');
    EXPECT_EQ(line.file.written, "Enter\r\n");

    Stream unbuf(WF_S_WRITE | WF_S_TEXT | WF_S_UNBUF, "", 16);
    wf_stream_write(&unbuf.s, "On file X ", 10);
    // Even an unbuffered stream collects the characters of a call in its buffer; ending the call
    // is what sends them out.
    EXPECT_EQ(wf_stream_end_call(&unbuf.s), 0);
    EXPECT_EQ(unbuf.file.written, "On file X ");
    EXPECT_EQ(unbuf.file.writes.size(), 1u);  // one write per call, not per character
}

TEST(Stream, BufferFullWritesOutAndNothingIsLost) {
    Stream st(WF_S_WRITE | WF_S_TEXT, "", 16);
    std::string text;
    for (int i = 0; i < 40; i++) text += "line " + std::to_string(i) + "\n";
    // The text is many times larger than the 16-byte buffer, so it is written out repeatedly on
    // the way and a CR can be the last byte that fits. No flush follows; close has to write the
    // rest.
    EXPECT_EQ(wf_stream_write(&st.s, text.data(), (uint32_t)text.size()), text.size());
    EXPECT_EQ(wf_stream_close(&st.s), 0);
    std::string expected;
    for (char c : text) {
        if (c == '\n') expected += '\r';
        expected += c;
    }
    EXPECT_EQ(st.file.written, expected);
    EXPECT_TRUE(st.file.closed);
    EXPECT_EQ(st.s.flags, 0);
}

TEST(Stream, WriteFailureIsReported) {
    Stream st(WF_S_WRITE, "", 16);
    // The room runs out in the middle of the data, so the call must report fewer than 40 bytes
    // while the 20 that fit stay in the file.
    st.file.write_room = 20;
    std::string data(40, 'd');
    uint32_t n = wf_stream_write(&st.s, data.data(), 40);
    EXPECT_LT(n, 40u);
    EXPECT_TRUE(st.s.flags & WF_S_ERROR);
    // Later calls must go on reporting the failure instead of accepting data that cannot be
    // written.
    EXPECT_EQ(wf_stream_flush(&st.s), -1);
    EXPECT_EQ(wf_stream_putc(&st.s, 'x'), -1);
    EXPECT_EQ(st.file.written, std::string(20, 'd'));
}

// A received block goes to the file in one handle write, without a copy
// through the buffer; a full disk stops it at the bytes the disk took.
TEST(Stream, BinaryBlocksWriteThroughInOneCall) {
    // In each row room is the fake disk's limit, with -1 for none, and want_writes lists the
    // expected size of each handle write. A refused write is not recorded, so the full disk has an
    // empty list.
    struct Case {
        const char *name;
        uint8_t flags;
        uint16_t size;
        size_t n;
        int room;
        size_t want_done;
        std::vector<size_t> want_writes;
    } cases[] = {
        {"unbuffered, smaller than the buffer", WF_S_WRITE | WF_S_UNBUF, 512, 100, -1, 100, {100}},
        {"buffered, a buffer or more", WF_S_WRITE, 16, 2048, -1, 2048, {2048}},
        {"the disk fills part way", WF_S_WRITE | WF_S_UNBUF, 512, 2048, 1500, 1500, {1500}},
        {"the disk is full", WF_S_WRITE | WF_S_UNBUF, 512, 2048, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stream st(c.flags, "", c.size);
        st.file.write_room = c.room;
        std::string data;
        // Neighbouring bytes differ, so a dropped or shifted stretch would not go unnoticed in the
        // comparison.
        for (size_t i = 0; i < c.n; i++) data += (char)(i * 7);
        EXPECT_EQ(wf_stream_write(&st.s, data.data(), (uint32_t)c.n), c.want_done);
        EXPECT_EQ(st.file.writes, c.want_writes);
        EXPECT_EQ(st.file.written, data.substr(0, c.want_done));
        EXPECT_EQ((st.s.flags & WF_S_ERROR) != 0, c.want_done < c.n);
    }
    // Bytes already buffered keep their place: the block follows them.
    Stream st(WF_S_WRITE, "", 16);
    wf_stream_write(&st.s, "ab", 2);
    // Twenty bytes exceed the 16-byte buffer and qualify for the direct path, but "ab" must be
    // written out first or the order in the file would be reversed.
    wf_stream_write(&st.s, std::string(20, 'c').data(), 20);
    wf_stream_flush(&st.s);
    EXPECT_EQ(st.file.written, "ab" + std::string(20, 'c'));
}

TEST(Stream, ClearerrLetsReadsTryAgain) {
    Stream st(binary_in, "ab");
    EXPECT_EQ(st.read_all_by_getc(), "ab");
    // The file grows after its end was found. The flag alone keeps getc at -1 until it is cleared;
    // then reading resumes at the new bytes.
    st.file.data += "cd";
    EXPECT_EQ(wf_stream_getc(&st.s), -1);
    wf_stream_clearerr(&st.s);
    EXPECT_EQ(st.read_all_by_getc(), "cd");
}

}  // namespace
