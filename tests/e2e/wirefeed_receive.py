#!/usr/bin/env python3
"""WIREFEED /R in DOSBox: the host receiver sends a file into the program
(--send, starting 1.5 s after DOSBox connects, so the program is waiting
for it), and the program sends what it wrote back out, so the file on the
DOS drive is compared byte for byte. One DOSBox per session:

  both ways     64 KiB from Linux into GOT.BIN, ended by 2 s of quiet
                line, then GOT.BIN back to the same receiver
  nothing       no byte ever comes: a Ctrl-C typed into the BIOS keyboard
                buffer (TSRBREAK KEY), Ctrl-Break (TSRBREAK 1B) and Ctrl-C
                (TSRBREAK 23) end the wait, the file is there and empty
                (sent back: 0 bytes)
  slow disk     TSRDISK makes every file write take 6 ticks (330 ms):
                under xon and rts (the receiver obeys the program's XOFF
                or RTS) every byte arrives, sent back over COM2; without
                flow control the ring overflows, the drops are counted and
                the run ends with status 1, and what was written plus
                what was dropped is the whole file
  disk full     TSRDISK leaves room for 10000 bytes: "Disk full", status
                1, and those 10000 bytes are in the file

and after each run the machine is as found.

    python3 tests/e2e/wirefeed_receive.py [SIZE]   (SIZE for the slow-disk runs)
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402
from harness.messages import MSG, text  # noqa: E402

BAUD = 115200
SIZE = 65536
SLOW_TICKS = 6
ROOM = 10000
SEND = ["--send-delay-ms", "1500"]
# The send back of what fitted on the full disk: its report counts what the
# device still sent meanwhile as dropped.
# The send back's own report, whatever it dropped of what the device sent.
SENT_BACK = re.compile("^" + re.escape(text("MSG_SEND_DONE", ROOM) + text("MSG_LINE_REPORT", 0, 0, 0, 0)
                                       .rsplit(" ", 1)[0]) + r" \d+\n$")
DROPPED = re.compile(r"^Done, received (\d+) bytes\nParity err 0 framing err 0 overrun err 0 dropped (\d+)\n$")


def cfg(port, flow="none"):
    return f"{BAUD} 0 com{port} {flow}\r\n".encode()


def new_plan():
    plan = wf.Plan()
    plan.files["TSRDISK.COM"] = plan.build / "dos" / "TSRDISK.COM"
    wf.require_programs(plan)
    return plan


def check_echo(outcome, port, want, label):
    got = outcome.received.get(port, b"")
    if got != want:
        outcome.fail(f"{label}: sent back {wf.describe_difference(got, want)}")


def both_ways():
    plan = new_plan()
    data = wf.test_data(SIZE, 11)
    plan.run("receive until quiet", cfg(1), "/R /I:2 GOT.BIN", wf.received(SIZE))
    plan.run("send it back", wf.CFG_KEPT, "GOT.BIN", wf.done(SIZE))
    print("=== both ways")
    src = plan.work_file("SRC.BIN", data)
    outcome = wf.execute(plan, {1: ["--baud", str(BAUD), "--send", src, "--count", str(SIZE)] + SEND},
                         timeout=120)
    outcome.check_runs(bytes_too=False)
    check_echo(outcome, 1, data, "both ways")
    return outcome.failures


def nothing_arrives():
    plan = new_plan()
    for how, name in (("KEY", "a typed Ctrl-C"), ("1B", "Ctrl-Break"), ("23", "Ctrl-C")):
        plan.command(f"TSRBREAK {how} 36")
        plan.run(f"{name} while nothing arrives", cfg(1), f"/R EMPTY{how}.BIN",
                 text("MSG_RECEIVE_ABORTED", 0) + wf.REPORT_CLEAN)
        plan.run(f"the file after {name}", wf.CFG_KEPT, f"EMPTY{how}.BIN", wf.done(0))
    print("=== nothing arrives")
    outcome = wf.execute(plan, {1: ["--baud", str(BAUD)]}, timeout=120)
    outcome.check_runs(bytes_too=False)
    check_echo(outcome, 1, b"", "nothing arrives")
    return outcome.failures


def slow_disk(flow, size):
    """The receive on COM1 under TSRDISK; the file goes back over COM2."""
    plan = new_plan()
    data = wf.test_data(size, 12)
    plan.command(f"copy {plan.file('RECV.CFG', cfg(1, flow))} WIREFEED.CFG")
    plan.command(f"TSRDISK {SLOW_TICKS}")
    expect = wf.received(size) if flow != "none" else None
    receive = plan.run(f"{flow}: receive onto a slow disk", wf.CFG_KEPT, "/R /I:3 GOT.BIN", expect,
                       exit_code=0 if flow != "none" else 1)
    plan.run(f"{flow}: send it back", cfg(2), "GOT.BIN")
    print(f"=== slow disk, {flow}")
    src = plan.work_file("SRC.BIN", data)
    feeder = ["--baud", str(BAUD), "--send", src, "--send-flow", flow] + SEND
    options = {}
    if flow == "rts":
        feeder.append("--nontransparent")
        options[1] = dict(transparent=False)
    outcome = wf.execute(plan, {1: feeder, 2: ["--baud", str(BAUD)]}, serial_options=options, timeout=300)
    outcome.check_runs(bytes_too=False)
    got = outcome.received.get(2, b"")
    if flow != "none":
        check_echo(outcome, 2, data, f"slow disk, {flow}")
        print(f"{flow}: {outcome.summaries.get(1, '')!r}")
        return outcome.failures
    m = DROPPED.match(outcome.stdout(receive))
    if not m:
        outcome.fail(f"none: stdout {outcome.stdout(receive)!r}, expected the count and dropped bytes")
        return outcome.failures
    written, dropped = int(m.group(1)), int(m.group(2))
    print(f"none: {written} written, {dropped} dropped")
    if dropped == 0 or written + dropped != size:
        outcome.fail(f"none: {written} written and {dropped} dropped of {size}")
    if len(got) != written or not is_subsequence(got, data):
        outcome.fail(f"none: sent back {len(got)} bytes, not {written} of the file in order")
    return outcome.failures


def is_subsequence(part, whole):
    it = iter(whole)
    return all(b in it for b in part)


def disk_full():
    plan = new_plan()
    data = wf.test_data(32768, 13)
    plan.command(f"copy {plan.file('RECV.CFG', cfg(1))} WIREFEED.CFG")
    plan.command(f"TSRDISK 0 {ROOM}")
    plan.run("receive onto a disk that fills", wf.CFG_KEPT, "/R /I:2 GOT.BIN",
             text("MSG_WRITE_FAILED", MSG["MSG_DISK_FULL"], ROOM, "GOT.BIN") + wf.REPORT_CLEAN, exit_code=1)
    # The device is still sending what the disk had no room for: the send
    # back's report counts it as dropped.
    back = plan.run("send what fitted back", wf.CFG_KEPT, "GOT.BIN")
    print("=== disk full")
    src = plan.work_file("SRC.BIN", data)
    outcome = wf.execute(plan, {1: ["--baud", str(BAUD), "--send", src, "--count", str(ROOM)] + SEND},
                         timeout=120)
    outcome.check_runs(bytes_too=False)
    if not SENT_BACK.match(outcome.stdout(back)):
        outcome.fail(f"disk full: the send back printed {outcome.stdout(back)!r}")
    check_echo(outcome, 1, data[:ROOM], "disk full")
    return outcome.failures


def run(args):
    size = int(args[0]) if args else SIZE
    failures = both_ways() + nothing_arrives() + disk_full()
    for flow in ("xon", "rts", "none"):
        failures += slow_disk(flow, size)
    return failures


if __name__ == "__main__":
    dosbox.main(run)
