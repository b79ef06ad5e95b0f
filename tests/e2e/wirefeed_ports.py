#!/usr/bin/env python3
"""WIREFEED.COM on each of DOSBox's serial ports, named and by address and
IRQ, each run's bytes checked at the receiver of the port it names and
nowhere else. The forms a port setting may take are the host tests'
business; here each port and IRQ line is reached once. Two sessions:

  standard IRQs  com1 to COM4, and 2f8,3 (COM2 by its address)
  moved IRQs     COM1 on IRQ 3 and COM4 on IRQ 4: ffff,3 keeps base 3F8h and
                 takes IRQ 3, 2e8,ffff takes base 2E8h and keeps IRQ 4

    python3 tests/e2e/wirefeed_ports.py
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

BAUD = 115200

STANDARD = (  # port setting, port that must get the bytes
    ("com1", 1), ("cOm2", 2), ("Com3", 3), ("COM4", 4), ("2f8,3", 2),
)
MOVED = (("ffff,3", 1), ("2e8,ffff", 4))
MOVED_IRQ = {1: 3, 4: 4}


def plan_for(rows, seed0):
    plan = wf.Plan()
    for i, (setting, port) in enumerate(rows):
        data = wf.test_data(600 + 37 * i, seed0 + i)
        plan.run(f"{setting} -> COM{port}", wf.settings(BAUD, 0, setting), plan.data_file(data),
                 wf.done(len(data)), port=port, data=data)
    return plan


def session(name, rows, seed0, serial_options=None):
    plan = plan_for(rows, seed0)
    wf.require_programs(plan)
    ports = sorted({p for _, p in rows}) if serial_options else (1, 2, 3, 4)
    print(f"=== {name}")
    outcome = wf.execute(plan, {n: ["--baud", str(BAUD)] for n in ports}, serial_options=serial_options)
    outcome.check_runs()
    return outcome.failures


def run(args):
    failures = session("standard IRQs", STANDARD, 0)
    failures += session("moved IRQs", MOVED, 50,
                        {n: dict(extra=f"irq:{irq}") for n, irq in MOVED_IRQ.items()})
    return failures


if __name__ == "__main__":
    dosbox.main(run)
