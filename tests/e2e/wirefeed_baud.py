#!/usr/bin/env python3
"""WIREFEED.COM at 9600, 38400 and 115200 baud, with one and with two stop
bits, and at 1200 and 300 baud, on COM1: each run's bytes arrive exactly, with its "Done" count, a
clean report and exit code 0, and the machine state put back. The null
modem carries bytes, not line timing, so stop bits show only in the pace:
the rate of each run and its share of the line rate are printed (DOSBox
paces the UART by the programmed divisor and format), not asserted.

    python3 tests/e2e/wirefeed_baud.py
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402
from harness.chunks import span_rate  # noqa: E402

RATES = (9600, 38400, 115200)
# Slow lines, where a full transmit FIFO takes longer than the 10-tick pause
# before the close (16 bytes take 0.6 s at 300 baud): the last bytes arrive
# only because the program first waits for the transmitter to empty; the
# close switches the FIFO off, and DOSBox drops what it still holds.
SLOW = ((1200, 0), (300, 1))
SECONDS_PER_RUN = 1.0


def run(args):
    plan = wf.Plan()
    wf.require_programs(plan)
    rows = []
    lines = [(baud, stop) for baud in RATES for stop in (0, 1)] + list(SLOW)
    for baud, stop_selector in lines:
        bits = 1 + 8 + 1 + stop_selector
        n = int(baud / bits * SECONDS_PER_RUN)
        data = wf.test_data(n, len(rows))
        run = plan.run(f"{baud} 8N{stop_selector + 1}", wf.settings(baud, stop_selector, "com1"),
                       plan.data_file(data), wf.done(n), port=1, data=data)
        rows.append((run, baud, bits))
    outcome = wf.execute(plan, {1: []}, timeout=90)
    outcome.check_runs()
    start = 0
    for run, baud, bits in rows:
        rate = span_rate(outcome.chunks.get(1, []), start, len(run.data))
        share = f"{100.0 * rate / (baud / bits):.1f}% of the line rate" if rate else "rate not measurable"
        print(f"{run.label}: {len(run.data)} bytes, "
              f"{f'{rate:.0f} B/s' if rate else '-'}, {share}")
        start += len(run.data)
    return outcome.failures


if __name__ == "__main__":
    dosbox.main(run)
