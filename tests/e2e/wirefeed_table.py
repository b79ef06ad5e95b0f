#!/usr/bin/env python3
"""The settings cases of tests/wirefeed/settings_table.txt on DOS: the same
table the host whole-program tests run, so that host and DOS answer alike.
COM1 has a receiver; every accepted run sends DATA.BIN (the 256 byte values
in order) there, and no other run sends anything. Last, "WIREFEED /?" must
print what the host program prints for it, with exit code 0, with no
settings file and the machine untouched.

    python3 tests/e2e/wirefeed_table.py
"""

import codecs
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

TABLE = Path(__file__).resolve().parent.parent / "wirefeed" / "settings_table.txt"
DATA = bytes(range(256))
DATA7 = bytes(range(128))  # for 7 data bits
DETECTED = {"uart 3f8": {"scr": "55", "fifo": "c0"}}


def unescape(text):
    return codecs.decode(text.encode("latin-1"), "unicode_escape").encode("latin-1")


def read_table():
    rows = []
    for line in TABLE.read_text(encoding="latin-1").splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        label, cfg, code, out, state = fields[:5]
        args = unescape(fields[5]).decode("latin-1") if len(fields) > 5 else "DATA.BIN"
        rows.append((label, cfg, int(code), unescape(out).decode("latin-1"), state, args))
    return rows


def run(args):
    plan = wf.Plan()
    wf.require_programs(plan)
    plan.file("DATA.BIN", DATA)
    plan.file("DATA7.BIN", DATA7)
    for label, cfg, code, out, state, args in read_table():
        changes = DETECTED if state == "detected" else None
        data = (DATA7 if "DATA7.BIN" in args else DATA) if code == 0 else b""
        if cfg == "<directory>":
            plan.command("if exist WIREFEED.CFG del WIREFEED.CFG")
            plan.command("md WIREFEED.CFG")
            plan.run(label, wf.CFG_KEPT, args, out, code, port=1, data=data, changes=changes)
            plan.command("rd WIREFEED.CFG")
        else:
            plan.run(label, None if cfg == "<none>" else unescape(cfg), args, out, code, port=1, data=data,
                     changes=changes)
    help_text = subprocess.run([str(plan.build / "wirefeed" / "wirefeed_host"), "/?"], capture_output=True,
                               text=True, check=True).stdout
    plan.run("help", None, "/?", help_text, 0)
    outcome = wf.execute(plan, {1: []}, timeout=300)
    outcome.check_runs()
    return outcome.failures


if __name__ == "__main__":
    dosbox.main(run)
