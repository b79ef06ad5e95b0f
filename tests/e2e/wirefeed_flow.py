#!/usr/bin/env python3
"""WIREFEED.COM feeding a slow device: the receiver's paced mode takes 1000
bytes per second into a 256-byte buffer and holds the sender whenever it
fills, while WIREFEED sends at 115200 baud (some 11 times faster). One
DOSBox, one device per port:

  COM1  xon   the device holds with XOFF and releases with XON
  COM2  rts   the device holds with CTS (the null modem's line-state
              escapes carry it: non-transparent on both ends)
  COM3  none  the same XON/XOFF device, but the program is told to ignore
              it: the device overflows, the case flow control exists for
  COM4  dsr   a plotter on a DTR/DSR cable: the device drops DSR (its DTR)
              to hold and raises it to release, over the same escapes

Each run sends the same 8 KiB, which takes 8 s at the device's pace: the
same pauses a second as 64 KiB would show, in an eighth of the time. xon, rts and dsr must deliver the file byte for byte with no overflow and
with pauses counted; none must overflow. Then a device that takes 1 byte a
second (so it never releases within the run): Ctrl-C, raised by TSRBREAK
3 s in (past the 2 s a stopped transmitter gets), ends the send with "Send
aborted"; and the machine is as found after every run.

    python3 tests/e2e/wirefeed_flow.py
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

BAUD = 115200
SIZE = 8192
PACE = ["--pace", "1000", "--buffer", "256"]
ABORTED = re.compile(r"^Send aborted, (\d+) bytes sent\n" + re.escape(wf.REPORT_CLEAN) + r"$")
CTRL_C_TICKS = 55  # 18.2 Hz ticks: 3 s
# DOSBox hands bytes over in bursts, so the device holds some 50 times in
# the 8 s rather than once per 16 bytes taken.
MIN_PAUSES = 20

DEVICES = (  # port, settings flow value, receiver arguments, serial options, overflow expected
    (1, "xon", PACE + ["--hold", "xon"], {}, False),
    (2, "rts", PACE + ["--hold", "cts", "--nontransparent"], dict(transparent=False), False),
    (3, "none", PACE + ["--hold", "xon"], {}, True),
    (4, "dsr", PACE + ["--hold", "dsr", "--nontransparent"], dict(transparent=False), False),
)


def figure(summary, name):
    m = re.search(rf"^{name} (\d+)$", summary, re.M)
    return int(m.group(1)) if m else None


def paced_session():
    plan = wf.Plan()
    wf.require_programs(plan)
    data = wf.test_data(SIZE, 7)
    receivers, options = {}, {}
    for port, flow, args, serial, _ in DEVICES:
        plan.run(f"{flow} into a slow device on COM{port}",
                 wf.settings(BAUD, 0, f"com{port}", sep=" ")[:-1] + f" {flow}\r\n".encode(),
                 plan.data_file(data), wf.done(SIZE), port=port, data=data)
        receivers[port] = ["--baud", str(BAUD)] + args
        options[port] = serial
    print("=== paced devices")
    outcome = wf.execute(plan, receivers, serial_options=options, timeout=120)
    outcome.check_runs()
    for port, flow, _, _, overflows in DEVICES:
        summary = outcome.summaries.get(port, "")
        pauses, overflow = figure(summary, "pauses"), figure(summary, "overflow")
        print(f"{flow}: pauses {pauses}, overflow {overflow}")
        if pauses is None or overflow is None:
            outcome.fail(f"{flow}: no pause and overflow figures in {summary!r}")
        elif overflows and overflow == 0:
            outcome.fail(f"{flow}: the device did not overflow")
        elif not overflows and (overflow != 0 or pauses < MIN_PAUSES):
            outcome.fail(f"{flow}: overflow {overflow}, pauses {pauses}: expected none and at least {MIN_PAUSES}")
    return outcome.failures


def held_for_ever_session():
    plan = wf.Plan()
    wf.require_programs(plan)
    data = wf.test_data(SIZE, 8)
    tsr = plan.command(f"TSRBREAK 23 {CTRL_C_TICKS}")
    run = plan.run("Ctrl-C while the device holds", b"115200 0 com1 xon\r\n", plan.data_file(data))
    print("=== a device that never releases")
    outcome = wf.execute(plan, {1: ["--baud", str(BAUD), "--pace", "1", "--buffer", "256",
                                    "--hold", "xon"]}, timeout=60)
    outcome.check_runs(bytes_too=False)
    if outcome.session[tsr].exit_code != 0:
        outcome.fail("TSRBREAK did not go resident")
    m = ABORTED.match(outcome.stdout(run))
    got = outcome.received.get(1, b"")
    if not m:
        outcome.fail(f"{run.label}: stdout {outcome.stdout(run)!r}, expected 'Send aborted' and the report")
    elif not wf.is_prefix(got, data) or not 0 < len(got) <= int(m.group(1)) < SIZE:
        outcome.fail(f"{run.label}: {m.group(1)} bytes queued, the device got {len(got)}")
    print(f"{run.label}: the device got {len(got)} bytes")
    return outcome.failures


def run(args):
    return paced_session() + held_for_ever_session()


if __name__ == "__main__":
    dosbox.main(run)
