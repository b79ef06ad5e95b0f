#!/usr/bin/env python3
"""Several files in a row into one slow XON/XOFF device, as a batch file
feeds a plotter: three runs of WIREFEED.COM, 1500 bytes each, in one DOSBox
into a device that takes 400 bytes a second into a 1024-byte buffer
(receiver --pace 400 --buffer 1024 --hold xon). At the end of each run the
device holds the sender, its buffer full; the run must wait for its XON
before it closes the port, or the next run starts sending into the full
device, which then overflows. Each run "Done" with the clean report, the
device gets the three files in order, byte for byte, and overflows by 0.

    python3 tests/e2e/wirefeed_batch.py
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

BAUD = 115200
SIZE = 1500
RUNS = 3
DEVICE = ["--pace", "400", "--buffer", "1024", "--hold", "xon"]


def figure(summary, name):
    m = re.search(rf"^{name} (\d+)$", summary, re.M)
    return int(m.group(1)) if m else None


def run(args):
    plan = wf.Plan()
    wf.require_programs(plan)
    cfg = f"{BAUD} 0 com1 xon\r\n".encode()
    for n in range(RUNS):
        data = wf.test_data(SIZE, 60 + n)
        plan.run(f"run {n + 1} of {RUNS}", cfg if n == 0 else wf.CFG_KEPT, plan.data_file(data),
                 wf.done(SIZE), port=1, data=data)
    print("=== three runs into one slow device")
    outcome = wf.execute(plan, {1: ["--baud", str(BAUD)] + DEVICE}, timeout=90)
    outcome.check_runs()
    summary = outcome.summaries.get(1, "")
    overflow, pauses = figure(summary, "overflow"), figure(summary, "pauses")
    print(f"pauses {pauses}, overflow {overflow}")
    if overflow != 0 or not pauses:
        outcome.fail(f"the device: overflow {overflow}, pauses {pauses}: expected no overflow and pauses")
    return outcome.failures


if __name__ == "__main__":
    dosbox.main(run)
