#!/usr/bin/env python3
"""Runs DOSPLAT.COM in DOSBox and checks that every platform check passed."""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import dosbox  # noqa: E402

CHECKS = ["startup", "vectors", "entry", "private", "slices", "chain", "count"]


def main(program):
    with tempfile.TemporaryDirectory(prefix="wirefeed-dosplat-") as work:
        session = dosbox.run_session(work, ["DOSPLAT.COM"], files={"DOSPLAT.COM": program},
                                     timeout=120)
        step = session[0]
        sys.stdout.write(step.stdout)
        failures = []
        if session.timed_out:
            failures.append("DOSBox timed out")
        lines = step.stdout.splitlines()
        for name in CHECKS:
            if f"{name} ok" not in lines:
                failures.append(f"no '{name} ok' line")
        if step.exit_code != 0:
            failures.append(f"exit code {step.exit_code}")
        for f in failures:
            print("FAIL:", f)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
