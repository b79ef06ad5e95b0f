#!/usr/bin/env python3
"""Runs TICKTEST.COM in a headless DOSBox and checks what it printed: fast
ticks about 5 times as frequent as BIOS ticks, a tick_wait and a tone of about
their counts, the PIT back at the standard rate and INT 08h back after tick_stop.

    python3 tests/e2e/ticktest.py [path/to/TICKTEST.COM]
"""

import re
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402

RATIO_LOW, RATIO_HIGH = 4.5, 5.5


def check(output):
    """Returns the list of failed checks for the program's output."""
    failures = []

    def field(pattern):
        m = re.search(pattern, output)
        if not m:
            failures.append(f"missing line /{pattern}/")
        return m

    m = field(r"ratio (\d+) per second (\d+)")
    if m and (m.group(1), m.group(2)) != ("5", "91"):
        failures.append(f"ratio {m.group(1)}, per second {m.group(2)}; expected 5 and 91")

    m = field(r"fast (\d+) bios (\d+)")
    if m:
        fast, bios = int(m.group(1)), int(m.group(2))
        if fast < 455:
            failures.append(f"only {fast} fast ticks measured")
        if bios == 0:
            failures.append("the BIOS clock did not move while the service ran")
        else:
            ratio = fast / bios
            if not RATIO_LOW <= ratio <= RATIO_HIGH:
                failures.append(f"fast/BIOS tick ratio {ratio:.2f} outside {RATIO_LOW}-{RATIO_HIGH}")

    m = field(r"wait (\d+) took (\d+)")
    if m:
        n, took = int(m.group(1)), int(m.group(2))
        if not n - 1 <= took <= n + 1:
            failures.append(f"tick_wait({n}) took {took} fast ticks")

    m = field(r"tone on (\d+) speaker (\d+)")
    if m and (m.group(1), m.group(2)) != ("1", "3"):
        failures.append(f"tone_start left tone_on {m.group(1)}, speaker bits {m.group(2)}")
    m = field(r"tone ended after (\d+) speaker (\d+)")
    if m and (not 19 <= int(m.group(1)) <= 20 or m.group(2) != "0"):
        failures.append(f"a 20-tick tone ended after {m.group(1)} ticks with speaker bits {m.group(2)}")

    m = field(r"pit max while fast (\d+)")
    if m and int(m.group(1)) > 13107:
        failures.append(f"channel 0 counted from {m.group(1)}, above the divisor 13107")
    m = field(r"pit max after stop (\d+)")
    if m and int(m.group(1)) <= 13107:
        failures.append(f"channel 0 still counts from at most {m.group(1)} after stop")

    field(r"vector restored")
    start = re.search(r"vector at start ([0-9a-fA-F]+:[0-9a-fA-F]+)", output)
    after = re.search(r"vector after stop ([0-9a-fA-F]+:[0-9a-fA-F]+)", output)
    if not start or not after or start.group(1).lower() != after.group(1).lower():
        failures.append("INT 08h vector after stop differs from the one at start")

    field(r"bios clock runs after stop")
    m = field(r"fast ticks after stop (\d+)")
    if m and int(m.group(1)) != 0:
        failures.append(f"{m.group(1)} fast ticks counted after stop")
    return failures


def run(args):
    program = dosbox.dos_program(args, 0, "TICKTEST.COM")
    with tempfile.TemporaryDirectory(prefix="wirefeed-tick-") as work:
        session = dosbox.run_session(work, ["TICKTEST"], files={"TICKTEST.COM": program}, timeout=120)
    step = session[0]
    print(step.stdout, end="")
    print(f"[exit code {step.exit_code}, DOSBox {session.dosbox_seconds:.1f} s]")
    return check(step.stdout) + dosbox.session_failures(session)


if __name__ == "__main__":
    dosbox.main(run)
