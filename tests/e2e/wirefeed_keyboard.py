#!/usr/bin/env python3
"""The keyboard and the screen of WIREFEED.COM's user, in a headless DOSBox.

A typed Ctrl-C is a key word (2E03h) in the BIOS keyboard buffer, and DOS
does not turn it into INT 23h while the program waits (it makes no DOS
call then). TSRBREAK KEY N stores that key word there N ticks (18.2 Hz)
after WIREFEED has taken INT 23h over, as a key press does, and raises
nothing. One DOSBox per case; after each run CONSOLE KEYS must find the
buffer empty (the key taken, not left for the shell's next command):

  during the send       70000 bytes at 115200 (6 s), key after 1 s: "Send
                        aborted, N bytes sent", N whole blocks short of
                        the file, the receiver a prefix of at most N bytes
  held for ever         a device that takes 1 byte a second holds the
                        sender by XOFF; key after 3 s: "Send aborted"
  during the drain      4096 bytes at 9600 (4 s of drain), key after 1.5 s:
                        "Done", the receiver a proper prefix
  held at the end       300 bytes into a device that sends XOFF once all
                        300 are in and never XON (a receiver script): the
                        program waits for the XON before it closes the
                        port; key after 3 s: "Done", all 300 bytes. A run
                        without flow control follows, whose first byte
                        must reach the receiver no sooner than half the
                        key's delay after the XOFF went (its chunk log)

Then the screen: in 40-column text mode (CONSOLE 40) a 64 KiB send draws
its progress line on the console; CONSOLE SCREEN afterwards must find no
row left over from it (a line wider than the screen wraps, and every
redraw leaves its first row behind). That run is in a batch file of its
own, with its exit code ladder and the machine snapshots around it.

    python3 tests/e2e/wirefeed_keyboard.py
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402
from harness.chunks import arrival_of  # noqa: E402

BLOCK = 256
ABORTED = re.compile(r"^Send aborted, (\d+) bytes sent\n" + re.escape(wf.REPORT_CLEAN) + r"$")
NO_KEYS = "keys\n"
SLOW_DEVICE = ["--pace", "1", "--hold", "xon"]
TICKS_PER_SECOND = 18.2
# The run after the one held at the end: its bytes, and its settings,
# without flow control.
NEXT_RUN = b"after the wait"
NEXT_RUN_CFG = b"115200 0 com1\r\n"

CASES = (  # label, settings, file size, key ticks, receiver arguments or script, phase
    ("Ctrl-C typed during the send", "115200 0 com1", 70000, 18, [], "send"),
    ("Ctrl-C typed while held for ever", "115200 0 com1 xon", 8192, 55,
     SLOW_DEVICE + ["--buffer", "256"], "send"),
    ("Ctrl-C typed during the drain", "9600 0 com1", 4096, 27, [], "drain"),
    ("Ctrl-C typed while held at the end", "115200 0 com1 xon", 300, 55, "after-bytes 300 send-hex 13\n",
     "end"),
)


def check_held_at_the_end(outcome, run, data, ticks):
    """All of the file, then the next run's bytes, which came once the key
    had ended the wait for an XON: the XOFF went right after the file's last
    byte arrived, the key came ticks after the run began."""
    got = outcome.received.get(1, b"")
    if got != data + NEXT_RUN:
        outcome.fail(f"{run.label}: receiver got {wf.describe_difference(got, data + NEXT_RUN)}")
        return
    chunks = outcome.chunks.get(1, [])
    xoff_ms, next_ms = arrival_of(chunks, len(data) - 1), arrival_of(chunks, len(data))
    least = ticks / TICKS_PER_SECOND * 1000 / 2
    if xoff_ms is None or next_ms is None or next_ms - xoff_ms < least:
        outcome.fail(f"{run.label}: the next run's bytes came {next_ms} ms into the link, the XOFF "
                     f"{xoff_ms} ms: not the {least:.0f} ms or more of a wait for XON")
    else:
        print(f"{run.label}: the next run's bytes came {next_ms - xoff_ms:.0f} ms after the XOFF")


def check_case(outcome, run, data, ticks, phase):
    got = outcome.received.get(1, b"")
    if phase == "end":
        check_held_at_the_end(outcome, run, data, ticks)
        got = got[:len(data)]  # the rest is the next run's
    out = outcome.stdout(run)
    if not wf.is_prefix(got, data):
        outcome.fail(f"{run.label}: receiver got {wf.describe_difference(got, data[:len(got)])}, "
                     f"not a prefix of the file")
    if phase == "send":
        m = ABORTED.match(out)
        if not m:
            outcome.fail(f"{run.label}: stdout {out!r}, expected 'Send aborted' and the report")
        elif int(m.group(1)) % BLOCK or not 0 < len(got) <= int(m.group(1)) < len(data):
            outcome.fail(f"{run.label}: {m.group(1)} bytes queued, the receiver got {len(got)}")
    elif out != wf.done(len(data)):
        outcome.fail(f"{run.label}: stdout {out!r}")
    elif phase == "drain" and not 0 < len(got) < len(data):
        outcome.fail(f"{run.label}: receiver got {len(got)} of {len(data)} bytes, expected the drain cut short")
    print(f"{run.label}: receiver got {len(got)} of {len(data)} bytes")


def run_case(label, cfg, size, ticks, receiver, phase, seed):
    plan = wf.Plan()
    wf.require_programs(plan)
    data = wf.test_data(size, seed)
    tsr = plan.command(f"TSRBREAK KEY {ticks}")
    run = plan.run(label, f"{cfg}\r\n".encode(), plan.data_file(data))
    keys = plan.command("CONSOLE KEYS", capture=True)
    if phase == "end":
        plan.run(f"{label}: the next run", NEXT_RUN_CFG, plan.data_file(NEXT_RUN), stdout=wf.done(len(NEXT_RUN)))
    print(f"=== {label}")
    baud = cfg.split()[0]
    if isinstance(receiver, str):  # a script
        receiver = ["--script", plan.work_file("device.script", receiver.encode())]
    outcome = wf.execute(plan, {1: ["--baud", baud] + receiver}, timeout=60)
    outcome.check_runs(bytes_too=False)
    if outcome.session[tsr].exit_code != 0:
        outcome.fail(f"{label}: TSRBREAK did not go resident")
    if outcome.session[keys].stdout != NO_KEYS:
        outcome.fail(f"{label}: after the run the keyboard buffer holds {outcome.session[keys].stdout!r}")
    check_case(outcome, run, data, ticks, phase)
    return outcome.failures


STALE_LINE = re.compile(r"\d+ of \d+ bytes|B/s|left")
# The summary the program leaves on the console once the line is erased.
SUMMARY_ROW = re.compile(r"^row \d+: \d+ bytes in \d+\.\d s(, \d+ B/s)?$")


def narrow_screen_session():
    plan = wf.Plan()
    wf.require_programs(plan)
    data = wf.test_data(65536, 5)
    name = plan.data_file(data)
    plan.file("WIREFEED.CFG", b"115200 0 com1\r\n")
    # One batch file with echo off, so that nothing but the program writes
    # to the screen between the mode switch and the look at it.
    ladder = "\r\n".join(dosbox.errorlevel_ladder("N"))  # writes RCN.TXT
    plan.file("NARROW.BAT", (f"@echo off\r\nCONSOLE 40\r\nSNAPSHOT > NARROW0.TXT\r\n"
                             f"WIREFEED {name} > NARROW1.TXT\r\n{ladder}\r\nSNAPSHOT > NARROW3.TXT\r\n"
                             "CONSOLE SCREEN > NARROW2.TXT\r\n").encode())
    plan.command("call NARROW.BAT", capture=False)
    sent = plan.command("type NARROW1.TXT", capture=True)
    exit_code = plan.command("type RCN.TXT", capture=True)
    before = plan.command("type NARROW0.TXT", capture=True)
    after = plan.command("type NARROW3.TXT", capture=True)
    screen = plan.command("type NARROW2.TXT", capture=True)
    print("=== the progress line on a 40-column screen")
    outcome = wf.execute(plan, {1: ["--baud", "115200"]}, timeout=60)
    if outcome.session.timed_out:
        outcome.fail("DOSBox timed out")
    if outcome.session[sent].stdout != wf.done(len(data)):
        outcome.fail(f"narrow screen: the run gave {outcome.session[sent].stdout!r}")
    if outcome.session[exit_code].stdout.strip() != "0":
        outcome.fail(f"narrow screen: exit code {outcome.session[exit_code].stdout.strip()!r}, expected 0")
    for failure in wf.snapshot_failures("narrow screen", outcome.session[before].stdout,
                                        outcome.session[after].stdout):
        outcome.fail(failure)
    text = outcome.session[screen].stdout
    lines = text.splitlines()
    if lines[:1] != ["columns 40"]:
        outcome.fail(f"narrow screen: the look gave {text!r}")
    summaries = [x for x in lines if SUMMARY_ROW.match(x)]
    stale = [x for x in lines if x.startswith("row ") and STALE_LINE.search(x) and x not in summaries]
    if len(summaries) != 1:
        outcome.fail(f"narrow screen: {len(summaries)} summary rows, not 1: {summaries!r}")
    if stale:
        outcome.fail(f"narrow screen: {len(stale)} rows left over from the progress line, e.g. {stale[0]!r}")
    if outcome.received.get(1, b"") != data:
        outcome.fail("narrow screen: the receiver did not get the file")
    print(f"narrow screen: {len(stale)} stale rows")
    return outcome.failures


def run(args):
    failures = []
    for seed, case in enumerate(CASES):
        failures += run_case(*case, seed=90 + seed)
    return failures + narrow_screen_session()


if __name__ == "__main__":
    dosbox.main(run)
