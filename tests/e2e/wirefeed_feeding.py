#!/usr/bin/env python3
"""WIREFEED.COM feeding devices that need more than a fast line:

- the start signal: a device that sends its XON 3 s after the link comes
  up; nothing may arrive before it, and the progress line (read off the
  screen by SCRGRAB.COM meanwhile) says what the program waits for;
- byte and line-end delays into the receiver's paced device without flow
  control (500 bytes/s, a 256-byte buffer, never holding): with 2 ms after
  each byte, or 40 ms after each line of 20 bytes, at 9600 baud it takes
  the file without overflow, and the same file sent without delay
  overflows it (so the device would show a delay that did not work);
- bare LFs sent as CR LF;
- the progress line while the device holds the sender with XOFF.

The paced runs have no settings file: port and line come from the command
line.

    python3 tests/e2e/wirefeed_feeding.py
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

XON_AT_MS = 3000
PACED = ["--pace", "500", "--buffer", "256", "--hold", "none"]
GRAB_TICKS = 27  # 18.2 Hz ticks: 1.5 s, well inside the wait for the XON


def figure(summary, name):
    m = re.search(rf"^{name} (\d+)$", summary, re.M)
    return int(m.group(1)) if m else None


def lines_of(n, width=20):
    """n lines of `width` bytes each, the last one the LF."""
    return b"".join(bytes(((i + k) % 26) + 0x41 for k in range(width - 1)) + b"\n" for i in range(n))


def feeding_session():
    plan = wf.Plan()
    wf.require_programs(plan)
    data = wf.test_data(4096, 11)
    paced = wf.test_data(2048, 12)
    text = lines_of(100)
    crlf_in = b"one\ntwo\r\nthree\n\n"
    crlf_out = b"one\r\ntwo\r\nthree\r\n\r\n"

    grab = plan.command(f"SCRGRAB {GRAB_TICKS}")
    start = plan.run("start signal /W:xon", b"115200 0 com1\r\n", "/W:xon " + plan.data_file(data),
                     wf.done(len(data)), port=1, data=data)
    shown = plan.command("SCRGRAB SHOW", capture=True)
    plan.run("LF as CR LF", b"115200 0 com1\r\n", "/T " + plan.data_file(crlf_in), wf.done(len(crlf_in)),
             port=1, data=crlf_out)
    plan.run("2 ms after each byte", None, "/P:com2 /L:9600,N,8,1 /D:2 " + plan.data_file(paced),
             wf.done(len(paced)), port=2, data=paced)
    plan.run("40 ms after each line", None, "/p:com3 /l:9600,n,8,1 /E:40 " + plan.data_file(text),
             wf.done(len(text)), port=3, data=text)
    plan.run("no delay", None, "/P:com4 /L:9600,N,8,1 " + plan.data_file(paced), wf.done(len(paced)), port=4,
             data=paced)

    script = plan.work_file("xon.script", f"at {XON_AT_MS} send-hex 11\n".encode())
    receivers = {1: ["--script", script], 2: PACED, 3: PACED, 4: PACED}
    print("=== start signal, delays, line ends")
    outcome = wf.execute(plan, receivers, timeout=120)
    outcome.check_runs()
    if outcome.session[grab].exit_code != 0:
        outcome.fail("SCRGRAB did not go resident")
    row = outcome.session[shown].stdout
    print(f"screen row at {GRAB_TICKS} ticks: {row!r}")
    # Nothing has gone before the XON: every figure of the line is still 0.
    if row != f"0 of {len(data)} bytes, 0%, 0 B/s, 0:00 left, waiting for the device (XON)\n":
        outcome.fail(f"{start.label}: the progress line said {row!r}")
    first = outcome.chunks.get(1, [])
    if not first or first[0][0] < XON_AT_MS:
        outcome.fail(f"{start.label}: the first bytes came at {first[0][0] if first else None} ms, "
                     f"before the XON at {XON_AT_MS} ms")
    for port, label, overflows in ((2, "byte delay", False), (3, "line delay", False), (4, "no delay", True)):
        overflow = figure(outcome.summaries.get(port, ""), "overflow")
        print(f"{label}: overflow {overflow}")
        if overflow is None or (overflow > 0) != overflows:
            outcome.fail(f"{label}: overflow {overflow}, expected {'some' if overflows else 'none'}")
    return outcome.failures


def held_session():
    plan = wf.Plan()
    wf.require_programs(plan)
    data = wf.test_data(16384, 13)
    grab = plan.command("SCRGRAB 55")  # 3 s: inside the hold
    run = plan.run("held by XOFF", b"115200 0 com1 xon\r\n", plan.data_file(data), wf.done(len(data)), port=1,
                   data=data)
    shown = plan.command("SCRGRAB SHOW", capture=True)
    script = plan.work_file("hold.script", b"after-bytes 1000 send-hex 13\nat 6000 send-hex 11\n")
    print("=== held status")
    outcome = wf.execute(plan, {1: ["--script", script]}, timeout=60)
    outcome.check_runs()
    if outcome.session[grab].exit_code != 0:
        outcome.fail("SCRGRAB did not go resident")
    row = outcome.session[shown].stdout
    print(f"screen row in the hold: {row!r}")
    if not re.match(r"^\d+ of 16384 bytes, \d+%, \d+ B/s, \d+:\d\d left, held by device \(XOFF\)\n$", row):
        outcome.fail(f"{run.label}: the progress line said {row!r}")
    return outcome.failures


def run(args):
    return feeding_session() + held_session()


if __name__ == "__main__":
    dosbox.main(run)
