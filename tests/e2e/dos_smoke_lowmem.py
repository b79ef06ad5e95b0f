#!/usr/bin/env python3
"""Runs DOSLOW.COM in DOSBox: DOSPLAT.COM started with less than 64 KiB free
must refuse with "Not enough memory" and exit code 1; started again with the
memory back, it must pass its checks and exit 0."""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import dosbox  # noqa: E402


def main(launcher, child):
    with tempfile.TemporaryDirectory(prefix="wirefeed-doslow-") as work:
        session = dosbox.run_session(work, ["DOSLOW.COM"],
                                     files={"DOSLOW.COM": launcher, "DOSPLAT.COM": child},
                                     timeout=120)
    step = session[0]
    sys.stdout.write(step.stdout)
    lines = step.stdout.splitlines()
    failures = []
    if session.timed_out:
        failures.append("DOSBox timed out")
    if step.exit_code != 0:
        failures.append(f"DOSLOW exit code {step.exit_code}")
    if not lines or lines[0] != "Not enough memory":
        failures.append("the first run did not start with 'Not enough memory'")
    for want in ("low memory: exit 1", "enough memory: exit 0"):
        if want not in lines:
            failures.append(f"no '{want}' line")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
