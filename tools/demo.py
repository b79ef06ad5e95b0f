#!/usr/bin/env python3
"""Sends a file from WIREFEED.COM in DOSBox to the host receiver and reports
the program's console output, the receiver's figures and whether every byte
arrived. Without a file, 64 KiB of sample data holding every byte value."""

import argparse
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import dosbox  # noqa: E402


def sample_data():
    # Every byte value, in an order that changes from block to block, so a
    # lost, doubled or swapped byte shows.
    return bytes((i * 7 + (i >> 8)) & 0xFF for i in range(65536))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("file", nargs="?", help="the file to send (default: 64 KiB of sample data)")
    ap.add_argument("--build", required=True)
    ap.add_argument("--baud", type=int, default=115200)
    ap.add_argument("--stop-bits", type=int, choices=(1, 2), default=1)
    a = ap.parse_args()
    data = Path(a.file).read_bytes() if a.file else sample_data()
    program = Path(a.build) / "dos" / "WIREFEED.COM"
    with tempfile.TemporaryDirectory(prefix="wirefeed-demo-") as work:
        receiver = dosbox.Receiver(work, "com1", ["--baud", str(a.baud), "--stop-bits", str(a.stop_bits)],
                                   build_dir=a.build)
        files = {"WIREFEED.COM": program, "DATA.BIN": data,
                 "WIREFEED.CFG": f"{a.baud}\r\n{a.stop_bits - 1}\r\ncom1\r\n".encode()}
        session = dosbox.run_session(work, ["WIREFEED DATA.BIN"], {1: receiver}, files, timeout=600)
        summary = receiver.wait()
        got = receiver.data()
    step = session[0]
    print(f"WIREFEED DATA.BIN   ({len(data)} bytes, {a.baud} baud, 8N{a.stop_bits}, COM1)")
    print(step.stdout, end="" if step.stdout.endswith("\n") else "\n")
    print(f"exit code {step.exit_code}")
    print(f"receiver: {summary.strip()}")
    same = got == data
    if same:
        print(f"match: all {len(data)} bytes arrived unchanged")
    else:
        first = next((i for i, (x, y) in enumerate(zip(got, data)) if x != y), min(len(got), len(data)))
        print(f"MISMATCH: received {len(got)} of {len(data)} bytes, first difference at offset {first}")
    return 0 if same and step.exit_code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
