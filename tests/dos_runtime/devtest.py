#!/usr/bin/env python3
"""Runs DEVTEST.COM in a headless DOSBox, one question a run, answered by
its exit code (see devtest.cpp): standard output is the console only
when it is not redirected (to NUL or to a file); standard error is the
console; DEVTEST.COM's own size is read right and reading then starts at
its first byte; NUL is no console and has no size.

    python3 tests/dos_runtime/devtest.py path/to/DEVTEST.COM
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402

def run(args):
    program = dosbox.dos_program(args, 0, "DEVTEST.COM")
    size = program.stat().st_size
    runs = (  # command, captured, expected exit code
        ("DEVTEST out", False, 1),
        ("DEVTEST out > NUL", False, 0),
        ("DEVTEST out", True, 0),
        ("DEVTEST err", True, 1),
        (f"DEVTEST self {size} {program.read_bytes()[0]}", True, 1),
        ("DEVTEST nul", True, 1),
    )
    with tempfile.TemporaryDirectory(prefix="wirefeed-devtest-") as work:
        session = dosbox.run_session(work, [dosbox.Step(c, captured) for c, captured, _ in runs],
                                     files={"DEVTEST.COM": program}, timeout=60)
        failures = ["DOSBox timed out"] if session.timed_out else []
        for i, (command, captured, want) in enumerate(runs):
            got = session[i].exit_code
            shown = command + (" > OUTn.TXT" if captured else "")
            print(f"{shown}: exit code {got}")
            if got != want:
                failures.append(f"{shown}: exit code {got}, expected {want}")
        print(f"DOSBox {session.dosbox_seconds:.1f} s")
        return failures


if __name__ == "__main__":
    dosbox.main(run)
