#!/usr/bin/env python3
"""Runs DOSPLAT.COM in DOSBox and checks that every platform check passed."""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402

CHECKS = ["startup", "vectors", "entry", "private", "slices", "chain", "count"]


def run(args):
    program = dosbox.dos_program(args, 0, "DOSPLAT.COM")
    with tempfile.TemporaryDirectory(prefix="wirefeed-dosplat-") as work:
        session = dosbox.run_session(work, ["DOSPLAT.COM"], files={"DOSPLAT.COM": program},
                                     timeout=120)
    step = session[0]
    sys.stdout.write(step.stdout)
    failures = dosbox.session_failures(session)
    lines = step.stdout.splitlines()
    for name in CHECKS:
        if f"{name} ok" not in lines:
            failures.append(f"no '{name} ok' line")
    return failures


if __name__ == "__main__":
    dosbox.main(run)
