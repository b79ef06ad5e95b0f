"""The receiver's chunk log (wirefeed-receiver --timestamps FILE, or a
Receiver made with chunk_log=True): a line per arrival, "MS OFFSET SIZE",
the milliseconds since the link came up, the bytes received before the
chunk and its size."""

import typing
from pathlib import Path


class Chunk(typing.NamedTuple):
    ms: float
    offset: int
    size: int


def read_chunks(path):
    """The chunks of the log at path, in order; none when there is no log."""
    path = Path(path)
    if not path.exists():
        return []
    return [parse_chunk(line) for line in path.read_text().splitlines()]


def parse_chunk(line):
    ms, offset, size = line.split()
    return Chunk(float(ms), int(offset), int(size))


def chunk_of(chunks, pos):
    """The chunk that brought byte pos of the stream, or None."""
    return next((c for c in chunks if c.offset <= pos < c.offset + c.size), None)


def arrival_of(chunks, pos):
    """When (ms) byte pos of the stream arrived, or None."""
    c = chunk_of(chunks, pos)
    return None if c is None else c.ms


def span_rate(chunks, start, length):
    """Bytes per second of the bytes [start, start+length) of a port's
    stream, from the arrival of the chunk holding the first one to that of
    the chunk holding the last (None when they came in one chunk)."""
    first, last = arrival_of(chunks, start), arrival_of(chunks, start + length - 1)
    if first is None or last is None or last <= first:
        return None
    return (length - 1) * 1000.0 / (last - first)
