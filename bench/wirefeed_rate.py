#!/usr/bin/env python3
"""Figures: the size of WIREFEED.COM, and the rate the receiver measures for
a 64 KiB file at 115200 and at 9600 baud (8N1 on COM1) in DOSBox, with its
share of the line rate. The rates are printed, not judged; the run still
fails (status 1, with the reasons) when a file does not arrive byte for
byte with its "Done" count, a clean report, exit code 0 and the machine
state put back. Takes about 80 s, 70 of them at 9600 baud; the build
directory is build/ or WIREFEED_BUILD_DIR.

    python3 bench/wirefeed_rate.py [BAUD ...]
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

SIZE = 65536
DEFAULT_RATES = (115200, 9600)
# A slow line needs little CPU; fixed cycles let DOSBox idle on the shared
# host instead of spinning for the whole minute.
SLOW_LINE_CYCLES = "fixed 20000"


def measure(baud, seed):
    plan = wf.Plan()
    data = wf.test_data(SIZE, seed)
    plan.run(f"64 KiB at {baud}", wf.settings(baud, 0, "com1"), plan.data_file(data), wf.done(SIZE),
             port=1, data=data)
    seconds = SIZE / (baud / 10) + 30
    cycles = SLOW_LINE_CYCLES if baud <= 9600 else "max"
    outcome = wf.execute(plan, {1: ["--baud", str(baud)]}, timeout=seconds, cycles=cycles)
    outcome.check_runs()
    return outcome, outcome.summaries.get(1, "")


def run(args):
    rates = [int(a) for a in args] or list(DEFAULT_RATES)
    plan = wf.Plan()
    wf.require_programs(plan)
    figures = [f"WIREFEED.COM: {plan.files['WIREFEED.COM'].stat().st_size} bytes"]
    failures = []
    for seed, baud in enumerate(rates):
        outcome, summary = measure(baud, 90 + seed)
        failures += outcome.failures
        figures.append(f"64 KiB at {baud} 8N1: receiver {summary}")
    print("\n".join(figures))
    return failures


if __name__ == "__main__":
    dosbox.main(run)
