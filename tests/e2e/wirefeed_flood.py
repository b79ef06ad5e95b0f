#!/usr/bin/env python3
"""A device that floods the port while the processor is slow: WIREFEED.COM
sends 8192 bytes at 115200 baud with DOSBox at a slow fixed cycles setting,
and once 1000 of them have arrived the receiver sends 9000 bytes back at
the full line rate. The service routine takes in what it can; the bytes
that find the receive ring full are dropped and counted, and the send goes
on to the end: the file arrives byte for byte (no XOFF of the program's
own among it), "Done", the machine as found.

DOSBox waits up to rxdelay ms for room in the UART, so no byte is lost to an
overrun: every byte of the flood is either taken into the ring or dropped.
With flow none the program never reads the ring: it keeps the first 4096
bytes and exactly the other 4904 are dropped. With xon it empties the ring
as it goes, so some of the flood is discarded on purpose and the count lies
between 1 (the processor cannot keep up) and 4904; the second xon flood is
XOFF/XON pairs, which hold and release the send 500 times. Last, flow none
again under cycles=max, whose first second runs as slowly.

    python3 tests/e2e/wirefeed_flood.py
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

BAUD = 115200
SIZE = 8192
FLOOD = 9000
FLOOD_AFTER = 1000
RING = 4096
XON, XOFF = 0x11, 0x13
PAIRS = 500
REPORT = re.compile(r"^Done, sent 8192 bytes\nParity err 0 framing err 0 overrun err 0 dropped (\d+)\n$")


def plain_flood(seed):
    """Test data with neither XON nor XOFF in it."""
    return bytes(b ^ 0x40 if b in (XON, XOFF) else b for b in wf.test_data(FLOOD, seed))


def paired_flood(seed):
    """PAIRS XOFF/XON pairs spread evenly through plain data."""
    data = bytearray(plain_flood(seed)[:FLOOD - 2 * PAIRS])
    step = len(data) // PAIRS
    for i in reversed(range(PAIRS)):
        data[i * step:i * step] = bytes([XOFF, XON])
    return bytes(data)


CASES = (  # cycles, flow, flood, the dropped counts accepted
    ("fixed 500", "none", plain_flood, range(FLOOD - RING, FLOOD - RING + 1)),
    ("fixed 700", "xon", plain_flood, range(1, FLOOD - RING + 1)),
    ("fixed 1000", "xon", paired_flood, range(1, FLOOD - RING + 1)),
    # DOSBox starts near 1000 cycles/ms and speeds up over seconds: the flood
    # comes in the first second.
    ("max", "none", plain_flood, range(FLOOD - RING, FLOOD - RING + 1)),
)


def session(cycles, flow, make_flood, dropped_ok, seed):
    print(f"=== cycles={cycles}, flow {flow}, {make_flood.__name__}")
    plan = wf.Plan()
    wf.require_programs(plan)
    data = wf.test_data(SIZE, seed)
    label = f"{cycles} {flow}, {make_flood.__name__}"
    run = plan.run(label, f"{BAUD}\r\n0\r\ncom1\r\n{flow}\r\n".encode(), plan.data_file(data), port=1,
                   data=data)
    flood = make_flood(seed + 1)
    assert len(flood) == FLOOD
    script = plan.work_file("flood.script", f"after-bytes {FLOOD_AFTER} send-hex {flood.hex(' ')}\n".encode())
    outcome = wf.execute(plan, {1: ["--script", script]}, serial_options={1: dict(rxdelay=1000)},
                         timeout=180, cycles=cycles)
    outcome.check_runs()
    m = REPORT.match(outcome.stdout(run))
    if not m:
        outcome.fail(f"{label}: stdout {outcome.stdout(run)!r}")
    elif int(m.group(1)) not in dropped_ok:
        outcome.fail(f"{label}: dropped {m.group(1)}, expected {dropped_ok.start} to {dropped_ok.stop - 1}")
    return outcome.failures


def run(args):
    failures = []
    for i, (cycles, flow, make_flood, dropped_ok) in enumerate(CASES):
        failures += session(cycles, flow, make_flood, dropped_ok, 80 + 2 * i)
    return failures


if __name__ == "__main__":
    dosbox.main(run)
