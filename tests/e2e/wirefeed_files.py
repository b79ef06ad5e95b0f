#!/usr/bin/env python3
"""WIREFEED.COM sends files of 0, 1, 255, 256, 512, 4096, 4097 and 70000
bytes byte for byte (every byte value, 1Ah, CR LF, 00h and FFh included) to
the receiver on COM1 at 115200 baud, one run each in one DOSBox; each prints
its "Done" count and a clean report, ends with exit code 0 and leaves the
machine as it found it. Also: the file name typed at the prompt (standard
input from a file), and a second argument that is ignored.

    python3 tests/e2e/wirefeed_files.py
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

SIZES = (0, 1, 255, 256, 512, 4096, 4097, 70000)


def run(args):
    plan = wf.Plan()
    wf.require_programs(plan)
    cfg = wf.settings(115200, 0, "com1")
    for seed, n in enumerate(SIZES):
        data = wf.test_data(n, seed)
        plan.run(f"{n} bytes", cfg, plan.data_file(data), wf.done(n), port=1, data=data)

    typed = wf.test_data(300, 20)
    plan.file("NAME.TXT", f"  {plan.data_file(typed)}\r\n".encode())
    plan.run("name typed at the prompt", cfg, "< NAME.TXT",
             "Enter file name to send\n" + wf.done(len(typed)), port=1, data=typed)

    first = wf.test_data(700, 21)
    other = plan.data_file(wf.test_data(900, 22))
    plan.run("first of two arguments", cfg, f"{plan.data_file(first)} {other}",
             wf.done(len(first)), port=1, data=first)

    outcome = wf.execute(plan, {1: ["--baud", "115200"]})
    outcome.check_runs()
    return outcome.failures


if __name__ == "__main__":
    dosbox.main(run)
