#!/usr/bin/env python3
"""Sends a file from WIREFEED.COM in DOSBox to the host receiver and reports
the program's console output, the receiver's figures and whether every byte
arrived. Without a file, 64 KiB of sample data holding every byte value.

With --flow, the settings name that flow control and the receiver plays a
slow device (--pace bytes per second into a 256-byte buffer) that holds the
program with XOFF/XON (xon) or CTS (rts), or not at all (none), and reports
how often it paused and how many bytes it would have lost."""

import argparse
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from harness import dosbox  # noqa: E402

# How the receiver holds the program for each flow-control setting.
HOLD = {"none": "none", "xon": "xon", "rts": "cts"}


def sample_data():
    # Every byte value, in an order that changes from block to block, so a
    # lost, doubled or swapped byte shows.
    return bytes((i * 7 + (i >> 8)) & 0xFF for i in range(65536))


def settings(baud, stop_bits, flow):
    values = [str(baud), str(stop_bits - 1), "com1"] + ([flow] if flow else [])
    return "".join(v + "\r\n" for v in values).encode()


def receiver_args(a, expected):
    args = ["--baud", str(a.baud), "--stop-bits", str(a.stop_bits), "--expect", str(expected)]
    if a.flow:
        args += ["--pace", str(a.pace), "--hold", HOLD[a.flow]]
    if a.flow == "rts":
        args.append("--nontransparent")  # CTS travels in the null modem's line-state escapes
    return args


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("file", nargs="?", help="the file to send (default: 64 KiB of sample data)")
    ap.add_argument("--build", required=True)
    ap.add_argument("--baud", type=int, default=115200)
    ap.add_argument("--stop-bits", type=int, choices=(1, 2), default=1)
    ap.add_argument("--flow", choices=sorted(HOLD), help="flow control, with the receiver as a slow device")
    ap.add_argument("--pace", type=int, default=2000, help="with --flow: bytes per second the device takes")
    a = ap.parse_args()
    data = Path(a.file).read_bytes() if a.file else sample_data()
    program = Path(a.build) / "dos" / "WIREFEED.COM"
    with tempfile.TemporaryDirectory(prefix="wirefeed-demo-") as work:
        expected = Path(work) / "expected.bin"
        expected.write_bytes(data)
        receiver = dosbox.Receiver(work, "com1", receiver_args(a, expected), build_dir=a.build)
        files = {"WIREFEED.COM": program, "DATA.BIN": data,
                 "WIREFEED.CFG": settings(a.baud, a.stop_bits, a.flow)}
        serial_options = {1: dict(transparent=a.flow != "rts")}
        session = dosbox.run_session(work, ["WIREFEED DATA.BIN"], {1: receiver}, files, timeout=600,
                                     serial_options=serial_options)
        summary = receiver.wait()
        verdict = receiver.proc.returncode
    step = session[0]
    flow = f", flow control {a.flow}, into {a.pace} bytes/s" if a.flow else ""
    print(f"WIREFEED DATA.BIN   ({len(data)} bytes, {a.baud} baud, 8N{a.stop_bits}, COM1{flow})")
    print(step.stdout, end="" if step.stdout.endswith("\n") else "\n")
    print(f"exit code {step.exit_code}")
    for line in summary.strip().splitlines():
        print(f"receiver: {line}")
    return 0 if verdict == 0 and step.exit_code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
