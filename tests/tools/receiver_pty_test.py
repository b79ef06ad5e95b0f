#!/usr/bin/env python3
"""The receiver on one end of a pseudo-terminal pair: bytes written at the
other end arrive unchanged (every value, with no tty translation), the count
limit stops it, and the summary line reports them."""

import os
import pty
import re
import subprocess
import sys
import tempfile
import time
import tty
from pathlib import Path


def main(exe):
    master, slave = pty.openpty()
    tty.setraw(master)
    slave_name = os.ttyname(slave)
    payload = bytes(range(256)) * 16
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "got.bin"
        proc = subprocess.Popen([exe, "--device", slave_name, "--baud", "9600", "--stop-bits", "2",
                                 "--out", str(out), "--count", str(len(payload)), "--quiet"],
                                stdout=subprocess.PIPE, text=True)
        time.sleep(0.3)  # let it put the line in raw mode before writing
        for i in range(0, len(payload), 512):
            os.write(master, payload[i:i + 512])
        summary, _ = proc.communicate(timeout=20)
        got = out.read_bytes()
    assert proc.returncode == 0, proc.returncode
    assert got == payload, f"{len(got)} bytes, first difference at " \
        f"{next((i for i, (a, b) in enumerate(zip(got, payload)) if a != b), min(len(got), len(payload)))}"
    assert re.match(rf"received {len(payload)} bytes in [0-9.]+ s, ([0-9]+ B/s, [0-9.]+% of|rate n/a \() ?9600 8N2",
                    summary), summary
    print(summary, end="")


if __name__ == "__main__":
    main(sys.argv[1])
