#!/usr/bin/env python3
"""Where WIREFEED.COM finds its settings on DOS, and how it reads them.

HOME is set to C:\\H, which holds ".wirefeed.cfg" naming COM2 (a receiver
listens there too):

  - settings in the current directory win over HOME: the bytes reach COM1,
    nothing reaches COM2; the fields may be split by blanks, tabs, CR LF or
    LF alone, words after the fourth are not read, and a text-mode end mark
    (1Ah) ends the file;
  - with no settings file in the current directory the HOME place is tried,
    but DOS cannot open ".wirefeed.cfg": a name that starts with a dot is
    not an 8.3 name. So on DOS the run ends with "Unable to open
    wirefeed.cfg or $HOME/.wirefeed.cfg" and exit code 1, and the machine
    is untouched.

    python3 tests/e2e/wirefeed_settings.py
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

LOCAL_FORMS = (
    ("blank, tab and words after the fourth", b"115200\t0   com1 none 9600 1 com2\r\n"),
    ("LF line ends, blank lines", b"\n  115200\n\n0\ncom1\n"),
    ("no line end", b"115200 0 com1"),
    ("ended by 1Ah", b"115200\r\n0\r\ncom1\x1a\r\n"),
)


def run(args):
    plan = wf.Plan()
    wf.require_programs(plan)
    plan.env["HOME"] = "C:\\H"
    plan.file("H/.wirefeed.cfg", wf.settings(115200, 0, "com2"))
    env_step = plan.command("set", capture=True)
    for i, (label, cfg) in enumerate(LOCAL_FORMS):
        data = wf.test_data(500 + i, 30 + i)
        plan.run(f"current directory, {label}", cfg, plan.data_file(data), wf.done(len(data)),
                 port=1, data=data)
    data = wf.test_data(400, 40)
    plan.run("only in HOME (a dot name, not 8.3)", None, plan.data_file(data), wf.NO_SETTINGS, 1)
    outcome = wf.execute(plan, {1: [], 2: []}, timeout=60)
    outcome.check_runs()
    if "HOME=C:\\H" not in outcome.session[env_step].stdout.splitlines():
        outcome.fail(f"HOME not in the DOS environment: {outcome.session[env_step].stdout!r}")
    return outcome.failures


if __name__ == "__main__":
    dosbox.main(run)
