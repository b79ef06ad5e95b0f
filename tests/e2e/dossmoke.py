#!/usr/bin/env python3
"""Runs DOSSMOKE.COM in DOSBox with COM1 as a null modem to a receiver and
checks every byte of the 64 KiB stream it sends."""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402

TOTAL = 65536


def smoke_byte(i):
    return ((i & 0xFF) + (i >> 8) * 31) & 0xFF


def expected_stream():
    return bytes(smoke_byte(i) for i in range(TOTAL))


def first_difference(got, want):
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            return i
    return min(len(got), len(want))


def run(args):
    program = dosbox.dos_program(args, 0, "DOSSMOKE.COM")
    with tempfile.TemporaryDirectory(prefix="wirefeed-dossmoke-") as work:
        receiver = dosbox.Receiver(work, "com1", ["--baud", "115200"])
        try:
            session = dosbox.run_session(work, ["DOSSMOKE.COM"], serial={1: receiver},
                                         files={"DOSSMOKE.COM": program}, timeout=120)
        finally:
            summary = receiver.wait(timeout=30)
        step = session[0]
        got = receiver.data()
    sys.stdout.write(step.stdout)
    print(f"receiver: {summary.strip()}")
    failures = dosbox.session_failures(session)
    if "vector, PIC mask and UART restored" not in step.stdout.splitlines():
        failures.append("the program did not restore the machine")
    want = expected_stream()
    if got != want:
        at = first_difference(got, want)
        failures.append(f"received {len(got)} bytes, first difference at byte {at}")
    else:
        print(f"all {len(got)} bytes as sent")
    return failures


if __name__ == "__main__":
    dosbox.main(run)
