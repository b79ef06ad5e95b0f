#!/usr/bin/env python3
"""Runs CMDTEST.COM in a headless DOSBox whose COM1 is a null modem to a
receiver that answers "OK" CR LF to every line ended by CR, like a modem.
Checks the bytes the receiver saw (the pause character as a gap of about
half a second, the appended numbers, no special characters on the line) and
the replies the program printed.

    python3 tests/e2e/cmdtest.py [path/to/CMDTEST.COM]
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness.chunks import arrival_of, read_chunks  # noqa: E402

EXPECTED_LINE = b"ATZ\rATS7\rAT&V-2\r"
# Half a second at 91 ticks a second (45 ticks), give or take DOSBox's 12 ms
# chunks and the TCP hop.
PAUSE_MIN_MS, PAUSE_MAX_MS = 400, 700
EXPECTED_REPLIES = [f"reply{n} [OK\\r\\n]" for n in (1, 2, 3)]


def check(output, data, rows):
    failures = []
    if "open 0 type 3" not in output:
        failures.append("the port did not open as a 16550A")
    if "ticks per second 91" not in output:
        failures.append("the tick service did not report 91 ticks a second")
    for line in EXPECTED_REPLIES:
        if line not in output:
            failures.append(f"missing '{line}'")
    if data != EXPECTED_LINE:
        failures.append(f"the peer saw {data!r}, expected {EXPECTED_LINE!r}")
    else:
        t, z = arrival_of(rows, 1), arrival_of(rows, 2)
        if t is None or z is None:
            failures.append("no arrival times")
        elif not PAUSE_MIN_MS <= z - t <= PAUSE_MAX_MS:
            failures.append(f"'Z' came {z - t:.0f} ms after 'T', expected about 500")
        else:
            print(f"pause between 'T' and 'Z': {z - t:.0f} ms")
        # Without a pause character the bytes follow each other at once.
        s, n = arrival_of(rows, 6), arrival_of(rows, 7)
        if s is not None and n is not None and n - s > 100:
            failures.append(f"'7' came {n - s:.0f} ms after 'S' without a pause")
    return failures


def run(args):
    build = dosbox.find_build_dir()
    program = dosbox.dos_program(args, 0, "CMDTEST.COM")
    with tempfile.TemporaryDirectory(prefix="wirefeed-cmd-") as work:
        receiver = dosbox.Receiver(work, "com1", build_dir=build, args=["--modem"], chunk_log=True)
        try:
            session = dosbox.run_session(work, ["CMDTEST"], serial={1: receiver},
                                         files={"CMDTEST.COM": program}, timeout=120)
            receiver.wait(timeout=10)
        finally:
            receiver.stop()
        step = session[0]
        print(step.stdout)
        rows = read_chunks(receiver.chunk_log)
        return check(step.stdout, receiver.data(), rows) + dosbox.session_failures(session)


if __name__ == "__main__":
    dosbox.main(run)
