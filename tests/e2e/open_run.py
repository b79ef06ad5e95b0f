#!/usr/bin/env python3
"""Runs OPENTEST.COM in a headless DOSBox with COM1 to COM4 as null modems to
four receivers, and checks that each port opened, that its pattern reached
its receiver byte for byte, and that the UART registers, the interrupt
vector and the PIC mask printed after the close equal those printed before
the open.

    python3 tests/e2e/open_run.py [path/to/OPENTEST.COM]
"""

import re
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import dosbox  # noqa: E402

PORTS = (1, 2, 3, 4)
PATTERN_LENGTH = 300
# DOSBox: COM1 and COM3 on IRQ 4 (vector 0Ch), COM2 and COM4 on IRQ 3 (0Bh).
IRQ_BIT = {1: 0x10, 2: 0x08, 3: 0x10, 4: 0x08}
DIVISOR = {1: 1, 2: 2, 3: 3, 4: 6}  # 115200, 57600, 38400, 19200 baud
# What the program leaves in each UART before the open: 7E1, divisor 130h,
# DTR, scratch A0h + index.
FOUND = {"lcr": "1a", "dll": "30", "dlm": "1", "mcr": "1", "ier": "0"}

STATE = re.compile(r"COM(\d) (before|open|after) ier ([0-9a-f]+) lcr ([0-9a-f]+) mcr ([0-9a-f]+) "
                   r"dll ([0-9a-f]+) dlm ([0-9a-f]+) scr ([0-9a-f]+) vector ([0-9a-f]+:[0-9a-f]+) "
                   r"imr ([0-9a-f]+)", re.IGNORECASE)
FIELDS = ("ier", "lcr", "mcr", "dll", "dlm", "scr", "vector", "imr")


def pattern(n):
    index = n - 1
    return bytes((i * 7 + index * 64 + 3) & 0xFF for i in range(PATTERN_LENGTH))


def states(output):
    found = {}
    for m in STATE.finditer(output):
        values = dict(zip(FIELDS, (g.lower() for g in m.groups()[2:])))
        found[(int(m.group(1)), m.group(2))] = values
    return found


def check(output, received):
    """Returns the list of failed checks; received maps port number to bytes."""
    failures = []
    seen = states(output)
    for n in PORTS:
        if not re.search(rf"COM{n} open 0 type 3\b", output):
            failures.append(f"COM{n}: no line 'COM{n} open 0 type 3'")
        if not re.search(rf"COM{n} queued {PATTERN_LENGTH} sent {PATTERN_LENGTH} drained", output):
            failures.append(f"COM{n}: pattern not queued, sent and drained")
        if not re.search(rf"COM{n} restored\b", output):
            failures.append(f"COM{n}: the program did not report it restored")
        before, during, after = (seen.get((n, w)) for w in ("before", "open", "after"))
        if not (before and during and after):
            failures.append(f"COM{n}: a state line is missing")
            continue
        for f, value in FOUND.items():
            if before[f] != value:
                failures.append(f"COM{n}: {f} {before[f]} before the open, the program set {value}")
        if before["scr"] != f"{0xA0 + n - 1:x}":
            failures.append(f"COM{n}: scr {before['scr']} before the open")
        if (int(during["dll"], 16), int(during["dlm"], 16), during["lcr"]) != (DIVISOR[n], 0, "3"):
            failures.append(f"COM{n}: open with divisor {during['dlm']}:{during['dll']} "
                            f"lcr {during['lcr']}, expected {DIVISOR[n]} and 8N1")
        for f in FIELDS:
            if before[f] != after[f]:
                failures.append(f"COM{n}: {f} {before[f]} before the open, {after[f]} after the close")
        if during["vector"] == before["vector"]:
            failures.append(f"COM{n}: the vector did not change while open")
        if int(during["imr"], 16) & IRQ_BIT[n]:
            failures.append(f"COM{n}: IRQ still masked while open (imr {during['imr']})")
        if int(during["ier"], 16) != 0x0D or int(during["mcr"], 16) & 0x0B != 0x0B:
            failures.append(f"COM{n}: open state ier {during['ier']} mcr {during['mcr']}")
        data = received.get(n, b"")
        if data != pattern(n):
            failures.append(f"COM{n}: receiver got {len(data)} bytes, "
                            f"{'not the pattern' if len(data) == PATTERN_LENGTH else 'expected 300'}")
    if "all ports restored" not in output:
        failures.append("no final line 'all ports restored'")
    return failures


def run(args):
    build = dosbox.find_build_dir()
    program = dosbox.dos_program(args, 0, "OPENTEST.COM")
    with tempfile.TemporaryDirectory(prefix="wirefeed-open-") as work:
        receivers = {n: dosbox.Receiver(work, f"com{n}", build_dir=build) for n in PORTS}
        try:
            session = dosbox.run_session(work, ["OPENTEST"], serial=receivers,
                                         files={"OPENTEST.COM": program}, timeout=120)
            for r in receivers.values():
                r.wait(timeout=10)  # each ends when DOSBox closes its connection
        finally:
            for r in receivers.values():
                r.stop()
        step = session[0]
        print(step.stdout)
        received = {n: r.data() for n, r in receivers.items()}
        return check(step.stdout, received) + dosbox.session_failures(session)


if __name__ == "__main__":
    dosbox.main(run)
