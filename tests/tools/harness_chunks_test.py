#!/usr/bin/env python3
"""The harness's chunk-log reader (tools/harness/chunks.py) on logs as the
receiver writes them with --timestamps: a line per arrival, "MS OFFSET SIZE"
("%.3f %llu %zu"). One log is written here, with figures chosen for the
checks; with WIREFEED_BUILD_DIR set (CTest sets it when the receiver is
built), another comes from the receiver itself."""

import os
import socket
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness.chunks import Chunk, arrival_of, chunk_of, read_chunks, span_rate  # noqa: E402
from harness.dosbox import Receiver  # noqa: E402

LOG = "0.000 0 16\n12.041 16 16\n1012.518 32 1\n"


class ChunksTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.log = Path(self.work.name) / "com1.chunks"
        self.log.write_text(LOG)
        self.chunks = read_chunks(self.log)

    def tearDown(self):
        self.work.cleanup()

    def test_reads_every_line_in_order(self):
        self.assertEqual(self.chunks, [Chunk(0.0, 0, 16), Chunk(12.041, 16, 16), Chunk(1012.518, 32, 1)])

    def test_a_line_is_ms_then_offset_then_size(self):
        c = self.chunks[1]
        self.assertEqual((c.ms, c.offset, c.size), (12.041, 16, 16))
        self.assertIsInstance(c.offset, int)
        self.assertIsInstance(c.size, int)

    def test_no_log_is_no_chunks(self):
        self.assertEqual(read_chunks(Path(self.work.name) / "none.chunks"), [])

    def test_the_chunk_and_arrival_of_a_byte(self):
        self.assertEqual(chunk_of(self.chunks, 15).offset, 0)
        self.assertEqual(chunk_of(self.chunks, 16).offset, 16)
        self.assertEqual(arrival_of(self.chunks, 31), 12.041)
        self.assertEqual(arrival_of(self.chunks, 32), 1012.518)
        self.assertIsNone(arrival_of(self.chunks, 33))

    def test_span_rate_from_first_to_last_arrival(self):
        # bytes 0 to 32: 32 byte times in 1012.518 ms
        self.assertAlmostEqual(span_rate(self.chunks, 0, 33), 31.60437, places=4)
        self.assertIsNone(span_rate(self.chunks, 0, 16))  # one chunk
        self.assertIsNone(span_rate(self.chunks, 0, 40))  # the last byte never came


@unittest.skipUnless(os.environ.get("WIREFEED_BUILD_DIR"), "no receiver (WIREFEED_BUILD_DIR unset)")
class ReceiverLogTest(unittest.TestCase):
    """The receiver's own log of bytes sent in three writes: however TCP
    cuts them up, the chunks cover the stream once, in order."""

    def test_chunks_cover_what_arrived(self):
        sent = bytes(range(0x40, 0x40 + 33))
        with tempfile.TemporaryDirectory() as work:
            rx = Receiver(work, args=["--count", str(len(sent))], chunk_log=True)
            try:
                with socket.create_connection(("127.0.0.1", rx.port)) as peer:
                    for part in (sent[:16], sent[16:32], sent[32:]):
                        peer.sendall(part)
                    rx.wait(timeout=20)
            finally:
                rx.stop()
            self.assertEqual(rx.data(), sent)
            chunks = read_chunks(rx.chunk_log)
        self.assertTrue(chunks)
        offset = 0
        for c in chunks:
            self.assertEqual(c.offset, offset)
            self.assertGreater(c.size, 0)
            offset += c.size
        self.assertEqual(offset, len(sent))
        self.assertGreaterEqual(chunks[0].ms, 0.0)
        self.assertEqual([c.ms for c in chunks], sorted(c.ms for c in chunks))
        self.assertEqual(chunk_of(chunks, len(sent) - 1), chunks[-1])


if __name__ == "__main__":
    unittest.main()
