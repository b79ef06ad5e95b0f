#!/usr/bin/env python3
"""The harness's chunk-log reader (tools/harness/chunks.py) on a log written
as the receiver writes it: a line per arrival, "MS OFFSET SIZE"."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness.chunks import Chunk, arrival_of, chunk_of, read_chunks, span_rate  # noqa: E402

LOG = "0.000 0 16\n12.500 16 16\n1012.500 32 1\n"
CHUNKS = [Chunk(0.0, 0, 16), Chunk(12.5, 16, 16), Chunk(1012.5, 32, 1)]


class ChunksTest(unittest.TestCase):
    def test_reads_every_line_in_order(self):
        with tempfile.TemporaryDirectory() as work:
            log = Path(work) / "com1.chunks"
            log.write_text(LOG)
            self.assertEqual(read_chunks(log), CHUNKS)

    def test_no_log_is_no_chunks(self):
        with tempfile.TemporaryDirectory() as work:
            self.assertEqual(read_chunks(Path(work) / "none.chunks"), [])

    def test_a_chunk_unpacks_as_ms_offset_size(self):
        ms, offset, size = CHUNKS[1]
        self.assertEqual((ms, offset, size), (12.5, 16, 16))

    def test_the_chunk_and_arrival_of_a_byte(self):
        self.assertEqual(chunk_of(CHUNKS, 15), CHUNKS[0])
        self.assertEqual(chunk_of(CHUNKS, 16), CHUNKS[1])
        self.assertEqual(arrival_of(CHUNKS, 32), 1012.5)
        self.assertIsNone(arrival_of(CHUNKS, 33))

    def test_span_rate_from_first_to_last_arrival(self):
        self.assertEqual(span_rate(CHUNKS, 0, 33), 32 * 1000.0 / 1012.5)
        self.assertIsNone(span_rate(CHUNKS, 0, 16))   # one chunk
        self.assertIsNone(span_rate(CHUNKS, 0, 40))   # the last byte never came


if __name__ == "__main__":
    unittest.main()
