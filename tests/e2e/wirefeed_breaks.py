#!/usr/bin/env python3
"""Ctrl-Break and Ctrl-C reach WIREFEED.COM through TSRBREAK.COM (a headless
DOSBox has no keyboard): the helper raises INT 1Bh or INT 23h a number of
18.2 Hz ticks after the program has taken that vector over. One DOSBox per
case:

  during the send   a 70000-byte file at 115200 baud (6 s), break after
                    about 1 s: "Send aborted, N bytes sent" with N a whole
                    number of 256-byte blocks short of the file, the clean
                    report, exit code 0; the receiver got a prefix of the
                    file, at most N bytes (what was still queued is
                    discarded); also with three breaks (two in one tick,
                    one in the pause before the report), which end the
                    send just the same
  during the drain  a 4096-byte file at 9600 baud: "Done" comes at once,
                    the drain takes about 4 s; break after about 1.5 s:
                    the "Done" line and the report, exit code 0, the
                    receiver got a proper prefix of the file

and after each, the machine state as found.

    python3 tests/e2e/wirefeed_breaks.py
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

BLOCK = 256
ABORTED = re.compile(r"^Send aborted, (\d+) bytes sent\n" + re.escape(wf.REPORT_CLEAN) + r"$")

CASES = (  # label, breaks (vector, ticks), baud, port setting, file size, phase
    ("Ctrl-Break during the send", (("1B", 18),), 115200, "com1", 70000, "send"),
    ("Ctrl-C during the send", (("23", 18),), 115200, "com1", 70000, "send"),
    ("Ctrl-C, Ctrl-Break, Ctrl-C during the send", (("23", 18), ("1B", 18), ("23", 19)),
     115200, "com1", 70000, "send"),
    ("Ctrl-Break during the drain", (("1B", 27),), 9600, "com1", 4096, "drain"),
    ("Ctrl-C during the drain", (("23", 27),), 9600, "com1", 4096, "drain"),
)


def check_send_abort(outcome, run, got, size):
    m = ABORTED.match(outcome.stdout(run))
    if not m:
        outcome.fail(f"{run.label}: stdout {outcome.stdout(run)!r}, expected 'Send aborted' and the report")
        return
    n = int(m.group(1))
    if n % BLOCK or not 0 < n < size:
        outcome.fail(f"{run.label}: {n} bytes queued: not a whole number of blocks short of {size}")
    if not 0 < len(got) <= n:
        outcome.fail(f"{run.label}: receiver got {len(got)} bytes after {n} were queued")


def check_case(outcome, run, tsr_steps, data, phase):
    for step in tsr_steps:
        if outcome.session[step].exit_code != 0:
            outcome.fail(f"{run.label}: {outcome.session[step].command} did not go resident "
                         f"(exit code {outcome.session[step].exit_code})")
    got = outcome.received.get(1, b"")
    if not wf.is_prefix(got, data):
        outcome.fail(f"{run.label}: receiver got {wf.describe_difference(got, data[:len(got)])}, "
                     f"not a prefix of the file")
    if phase == "send":
        check_send_abort(outcome, run, got, len(data))
    elif phase == "drain":
        if outcome.stdout(run) != wf.done(len(data)):
            outcome.fail(f"{run.label}: stdout {outcome.stdout(run)!r}")
        if not 0 < len(got) < len(data):
            outcome.fail(f"{run.label}: receiver got {len(got)} of {len(data)} bytes, "
                         f"expected the drain cut short")
    print(f"{run.label}: receiver got {len(got)} of {len(data)} bytes")


def run_case(label, breaks, baud, port, size, phase, seed):
    plan = wf.Plan()
    wf.require_programs(plan)
    data = wf.test_data(size, seed)
    tsr_steps = [plan.command(f"TSRBREAK {vector} {ticks}") for vector, ticks in breaks]
    run = plan.run(label, wf.settings(baud, 0, port), plan.data_file(data), exit_code=0)
    print(f"=== {label}")
    outcome = wf.execute(plan, {1: ["--baud", str(baud)]}, timeout=60)
    outcome.check_runs(bytes_too=False)
    check_case(outcome, run, tsr_steps, data, phase)
    return outcome.failures


def run(args):
    failures = []
    for seed, case in enumerate(CASES):
        failures += run_case(*case, seed=80 + seed)
    return failures


if __name__ == "__main__":
    dosbox.main(run)
