#!/usr/bin/env python3
"""WIREFEED.COM's refusals as DOS shows them: the exact standard output and
exit code of each, no byte on any line, and the machine state as found.

Standard error cannot be redirected in DOSBox, so a file that cannot be
opened (whose message goes there) shows as empty standard output and exit
code 1; its text is checked by the host whole-program tests.

COM3 is disabled in this DOSBox, so no UART answers at 3E8h. HOME is not
set.

    python3 tests/e2e/wirefeed_failures.py
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402
from harness.messages import text  # noqa: E402

S = wf.settings
LONGEST_WORD = "x" * 255

LINE_REFUSAL = {"uart 3f8": {"scr": "55", "fifo": "c0"}}
BAD_BAUD = wf.cannot_create("BAUD_RANGE")
BAD_STOP = wf.cannot_create("STOP")

ROWS = (  # label, settings (None: no file), arguments, stdout, exit code[, state changes]
    ("no settings file, no HOME", None, "DATA.BIN", wf.NO_SETTINGS, 1),
    ("com5", S(115200, 0, "com5"), "DATA.BIN", wf.from_settings(wf.illegal("com5")), 1),
    ("com0", S(115200, 0, "com0"), "DATA.BIN", wf.from_settings(wf.illegal("com0")), 1),
    ("com10", S(115200, 0, "com10"), "DATA.BIN", wf.from_settings(wf.illegal("com10")), 1),
    ("lpt1", S(115200, 0, "lpt1"), "DATA.BIN", wf.from_settings(wf.illegal("lpt1")), 1),
    ("com", S(115200, 0, "com"), "DATA.BIN", wf.from_settings(wf.illegal("com")), 1),
    ("IRQ 9 refused", S(115200, 0, "2f8,9"), "DATA.BIN", wf.from_settings(wf.illegal("2f8,9")), 1),
    ("IRQ 1 refused", S(115200, 0, "3f8,1"), "DATA.BIN", wf.from_settings(wf.illegal("3f8,1")), 1),
    ("255-character port word", S(115200, 0, LONGEST_WORD), "DATA.BIN",
     wf.from_settings(wf.illegal(LONGEST_WORD)), 1),
    # Values that are missing, do not convert or do not fit start from ones
    # the port setup refuses: no port word, baud 0, stop selector -1.
    ("256-character port word", S(115200, 0, LONGEST_WORD + "x"), "DATA.BIN", wf.from_settings(wf.illegal("")), 1),
    ("empty settings file", b"", "DATA.BIN", wf.from_settings(wf.illegal("")), 1),
    ("only the baud rate", b"115200\r\n", "DATA.BIN", wf.from_settings(wf.illegal("")), 1),
    ("no port word", b"115200 0\r\n", "DATA.BIN", wf.from_settings(wf.illegal("")), 1),
    ("stop selector not a number", b"115200 x com1\r\n", "DATA.BIN",
     wf.from_settings(text("MSG_ILLEGAL_STOP_WORD", "x")), 1),
    ("baud rate not a number", b"fast 0 com1\r\n", "DATA.BIN",
     wf.from_settings(text("MSG_ILLEGAL_BAUD_WORD", "fast")), 1),
    ("settings in MODE's order", b"9600,E,7,1 COM1\r\n", "DATA.BIN",
     wf.from_settings(text("MSG_ILLEGAL_STOP_WORD", ",E,7,1")), 1),
    ("no UART at COM3", S(115200, 0, "com3"), "DATA.BIN",
     wf.cannot_create("NO_UART", 0x3E8) + text("MSG_HINT_NO_UART", "com3"), 1),
    ("no UART at 3e8,4", S(115200, 0, "3e8,4"), "DATA.BIN",
     wf.cannot_create("NO_UART", 0x3E8) + text("MSG_HINT_NO_UART", "3e8,4"), 1),
    ("a partial command line", None, "/P:COM1 /L:9600,E,7 DATA.BIN",
     wf.NO_SETTINGS + text("MSG_HINT_PARTIAL", "stop bits"), 1),
    ("a switch mistyped", S(115200, 0, "com1"), "-P COM1 DATA.BIN", text("MSG_UNKNOWN_SWITCH", "-P"), 1),
    ("file cannot be opened", S(115200, 0, "com1"), "NOSUCH.BIN", "", 1),
    ("end of input at the prompt", S(115200, 0, "com1"), "< EMPTY.TXT",
     "Enter file name to send\n", 1),
    # The lowest rate is accepted: an empty file goes through at 2 baud.
    ("baud 2, empty file", S(2, 0, "com1"), "EMPTY.BIN", wf.done(0), 0),
    # The line setup refuses these after the UART was detected; detection's
    # scratch test (55h) and FIFO switch (on) stay, as the driver documents
    # for that refusal. Last, so that the runs before start from the state
    # DOSBox powers on with.
    ("baud 0", S(0, 0, "com1"), "DATA.BIN", BAD_BAUD, 1, LINE_REFUSAL),
    ("baud 1", S(1, 0, "com1"), "DATA.BIN", BAD_BAUD, 1, LINE_REFUSAL),
    ("baud 115201", S(115201, 0, "com1"), "DATA.BIN", BAD_BAUD, 1, LINE_REFUSAL),
    ("stop selector 2", S(115200, 2, "com1"), "DATA.BIN", BAD_STOP, 1, LINE_REFUSAL),
    ("stop selector -1", S(115200, -1, "com1"), "DATA.BIN", BAD_STOP, 1, LINE_REFUSAL),
)


def run(args):
    plan = wf.Plan()
    wf.require_programs(plan)
    plan.file("DATA.BIN", wf.test_data(300, 60))
    plan.file("EMPTY.BIN", b"")
    plan.file("EMPTY.TXT", b"")
    for label, cfg, args, stdout, code, *changes in ROWS:
        plan.run(label, cfg, args, stdout, code, changes=changes[0] if changes else None)
    outcome = wf.execute(plan, {1: [], 2: [], 4: []}, timeout=60)
    outcome.check_runs()  # no run sends, so every receiver must get nothing
    return outcome.failures


if __name__ == "__main__":
    dosbox.main(run)
