#!/usr/bin/env python3
"""WIREFEED.COM feeding a tape reader's place: a controller that asks for
the program with DC1 and wants it as a punched tape brings it, with a NUL
leader, a start text (%, CR LF and DC2), the program with CR LF line ends,
an end text (% and DC4) and a NUL trailer. The file is an ASCII file with
LF line ends that ends at a Ctrl-Z, with junk after it that must not go.

Two runs, one a port: the feed from the switches on COM1, the same feed
from the settings file's words on COM2. On each the device sends its DC1
some seconds after the link is up; nothing may arrive before it, and what
arrives must be the tape byte for byte.

    python3 tests/e2e/wirefeed_tape.py
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

DC1_AT_MS = {1: 2000, 2: 2500}
PROGRAM = b"O1000\nG90 G21\nG1 X10 Y5 F300\nM30\n"
FILE = PROGRAM + b"\x1a" + b"\x00junk after the end\n"
# % in a batch line would be taken for a variable: \x25 writes it.
FEED = "/G:20,10 /S:\\x25^M^J^R /X:\\x25^T /O:crlf /Z /W:xon"
WORDS = b"115200 0 com2 leader=20,10 start=\\x25^M^J^R end=\\x25^t eol=CRLF ctrlz\r\n"
TAPE = (b"\x00" * 20 + b"%\r\n\x12" + PROGRAM.replace(b"\n", b"\r\n") + b"%\x14" + b"\x00" * 10)


def tape_session():
    plan = wf.Plan()
    wf.require_programs(plan)
    sent = len(PROGRAM)  # the Done line counts the file's bytes sent: up to the Ctrl-Z
    runs = [
        plan.run("the feed from the switches", b"115200 0 com1\r\n", FEED + " " + plan.data_file(FILE),
                 wf.done(sent), port=1, data=TAPE),
        plan.run("the feed from the settings words", WORDS, "/W:xon " + plan.data_file(FILE), wf.done(sent),
                 port=2, data=TAPE),
    ]
    receivers = {}
    for port, at in DC1_AT_MS.items():
        script = plan.work_file(f"dc1-{port}.script", f"at {at} send-hex 11\n".encode())
        receivers[port] = ["--script", script]
    print("=== a tape fed on the device's DC1")
    outcome = wf.execute(plan, receivers, timeout=60)
    outcome.check_runs()
    for run, port in zip(runs, DC1_AT_MS):
        first = outcome.chunks.get(port, [])
        print(f"{run.label}: first bytes at {first[0][0] if first else None} ms")
        if not first or first[0][0] < DC1_AT_MS[port]:
            outcome.fail(f"{run.label}: bytes came before the DC1 at {DC1_AT_MS[port]} ms")
    return outcome.failures


def run(args):
    return tape_session()


if __name__ == "__main__":
    dosbox.main(run)
