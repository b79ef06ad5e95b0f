#!/usr/bin/env python3
"""WIREFEED.COM sending every file a pattern matches to a tape reader's
place: the device asks for each program with DC1, takes it, says DC3 once
it has it all, and some seconds later asks for the next. WIREFEED
PROGS\\O1?.NC /W:xon must send O10.NC, O11.NC and O12.NC (not O2.NC, not
O100.NC), each only after its own DC1, each byte for byte and whole, in
whatever order DOS finds them; its output is one Done line a file. A
pattern that matches nothing is refused.

    python3 tests/e2e/wirefeed_wildcards.py
"""

import itertools
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402
from harness.chunks import arrival_of  # noqa: E402
from harness.messages import text  # noqa: E402

SIZE = 3000  # every file the same size: the device counts where each ends
DC1_AT_MS = (2000, 5000, 8000)  # each a good 2 s after the file before it is in
PROGRAMS = {f"PROGS/O1{k}.NC": wf.test_data(SIZE, 20 + k) for k in range(3)}


def reader_session():
    plan = wf.Plan()
    wf.require_programs(plan)
    for name, data in PROGRAMS.items():
        plan.file(name, data)
    plan.file("PROGS/O2.NC", b"not matched\n")
    plan.file("PROGS/O100.NC", b"not matched\n")
    run = plan.run("three programs, each on its DC1", b"115200 0 com1\r\n", "/W:xon PROGS\\O1?.NC",
                   text("MSG_SEND_DONE", SIZE) * 3 + wf.REPORT_CLEAN)
    plan.run("a pattern that matches nothing", b"115200 0 com1\r\n", "PROGS\\X*.NC",
                       text("MSG_NO_MATCH", "PROGS\\X*.NC"), exit_code=1)
    script = "".join(f"at {at} send-hex 11\nafter-bytes {SIZE * (k + 1)} send-hex 13\n"
                     for k, at in enumerate(DC1_AT_MS))
    print("=== a reader that asks for each program")
    outcome = wf.execute(plan, {1: ["--script", plan.work_file("reader.script", script.encode())]}, timeout=90)
    outcome.check_runs(bytes_too=False)
    got = outcome.received.get(1, b"")
    orders = [order for order in itertools.permutations(PROGRAMS)
              if got == b"".join(PROGRAMS[name] for name in order)]
    if not orders:
        outcome.fail(f"{run.label}: COM1 got {len(got)} bytes, not the three programs whole, one after another")
    else:
        print(f"{run.label}: sent in the order {', '.join(orders[0])}")
    chunks = outcome.chunks.get(1, [])
    for k, at in enumerate(DC1_AT_MS):
        first = arrival_of(chunks, k * SIZE)
        print(f"program {k + 1}: DC1 at {at} ms, first byte at {first} ms")
        if first is None or first < at:
            outcome.fail(f"{run.label}: program {k + 1} began at {first} ms, before its DC1 at {at} ms")
    return outcome.failures


def run(args):
    return reader_session()


if __name__ == "__main__":
    dosbox.main(run)
