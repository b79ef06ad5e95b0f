#!/usr/bin/env python3
"""Runs DOSLOW.COM in DOSBox: DOSPLAT.COM started with less than 64 KiB free
must refuse with "Not enough memory" and exit code 1; started again with the
memory back, it must pass its checks and exit 0."""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402


def run(args):
    launcher = dosbox.dos_program(args, 0, "DOSLOW.COM")
    child = dosbox.dos_program(args, 1, "DOSPLAT.COM")
    with tempfile.TemporaryDirectory(prefix="wirefeed-doslow-") as work:
        session = dosbox.run_session(work, ["DOSLOW.COM"],
                                     files={"DOSLOW.COM": launcher, "DOSPLAT.COM": child},
                                     timeout=120)
    step = session[0]
    sys.stdout.write(step.stdout)
    lines = step.stdout.splitlines()
    failures = dosbox.session_failures(session)
    if not lines or lines[0] != "Not enough memory":
        failures.append("the first run did not start with 'Not enough memory'")
    for want in ("low memory: exit 1", "enough memory: exit 0"):
        if want not in lines:
            failures.append(f"no '{want}' line")
    return failures


if __name__ == "__main__":
    dosbox.main(run)
