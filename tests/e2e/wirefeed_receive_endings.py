#!/usr/bin/env python3
"""How WIREFEED /R runs end in DOSBox, against devices that behave as the
real ones do. One DOSBox per session:

  held device   TSRDISK makes every file write take 6 ticks (330 ms), so
                the program holds the device (XOFF) while it writes. The
                device (the receiver, obeying XOFF/XON) has 60000 bytes to
                send; the first run ends after /N:5000 while holding it,
                the second run /R /B:10 /I:2 gets the rest: the device was
                let go (XON after the last XOFF). Sent back over COM2, the
                second file is the tail of what the device sent.
  punched tape  a controller punching at 9600 7E2 (bit 7 of each byte on
                the link is its parity bit, which DOSBox hands on): NUL leader, DC2,
                the program, its closing %, DC4, NUL trailer. /R /U:% /C
                stores exactly the program with its closing %, then ends;
                sent back, the file is compared byte for byte. (In a
                batch file, as these runs are, % is written %%.)

and after each run the machine is as found.

    python3 tests/e2e/wirefeed_receive_endings.py
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

BAUD = 115200
SIZE = 60000
COUNT = 5000
SLOW_TICKS = 6
SEND = ["--send-delay-ms", "1500"]


def new_plan():
    plan = wf.Plan()
    plan.files["TSRDISK.COM"] = plan.build / "dos" / "TSRDISK.COM"
    wf.require_programs(plan)
    return plan


def held_device():
    plan = new_plan()
    data = wf.test_data(SIZE, 21)
    cfg = f"{BAUD} 0 com1 xon\r\n".encode()
    plan.command(f"copy {plan.file('RECV.CFG', cfg)} WIREFEED.CFG")
    plan.command(f"TSRDISK {SLOW_TICKS}")
    plan.run("the count ends a run that holds the device", wf.CFG_KEPT, f"/R /N:{COUNT} A.BIN",
             wf.received(COUNT))
    second = plan.run("the next run gets the rest", wf.CFG_KEPT, "/R /B:10 /I:2 B.BIN")
    plan.command("TSRDISK 0")
    plan.run("send it back", f"{BAUD} 0 com2\r\n".encode(), "B.BIN")
    print("=== held device")
    src = plan.work_file("SRC.BIN", data)
    outcome = wf.execute(plan, {1: ["--baud", str(BAUD), "--send", src, "--send-flow", "xon"] + SEND,
                                2: ["--baud", str(BAUD)]}, timeout=240)
    outcome.check_runs(bytes_too=False)
    got = outcome.received.get(2, b"")
    out = outcome.stdout(second)
    if not out.startswith("Done, received "):
        outcome.fail(f"held device: the second run printed {out!r}: the device was left held")
    if len(got) < COUNT or not data.endswith(got):
        outcome.fail(f"held device: the second file ({len(got)} bytes) is not the tail of what the device sent")
    print(f"held device: second file {len(got)} bytes; {outcome.summaries.get(1, '')!r}")
    return outcome.failures


def even_parity(b):
    return b | (0x80 if bin(b).count("1") % 2 else 0)


def punched_tape():
    plan = new_plan()
    program = b"%\r\nO1000 (BRACKET)\r\nN10 G21 G90\r\nN20 G0 X10.5 Y-2.25\r\nN30 M30\r\n"
    want = program + b"%"
    tape = b"\0" * 60 + b"\x12" + want + b"\x14" + b"\0" * 60
    assert any(even_parity(b) != b for b in want), "some bytes go with bit 7 set, % (25h, A5h) among them"
    plan.run("receive the punched tape", b"9600 1 com1 none 7E\r\n", "/R /U:%% /C O1000.NC",
                      wf.received(len(want)))
    plan.run("send it back", f"{BAUD} 0 com2\r\n".encode(), "O1000.NC", wf.done(len(want)))
    print("=== punched tape")
    # A 7E2 character on the link is its 7 data bits and, as bit 7, its
    # parity bit: DOSBox's 7-bit UART hands that on.
    src = plan.work_file("TAPE.BIN", bytes(even_parity(b) for b in tape))
    punch = ["--baud", "9600", "--send", src] + SEND
    outcome = wf.execute(plan, {1: punch, 2: ["--baud", str(BAUD)]}, timeout=120)
    outcome.check_runs(bytes_too=False)
    got = outcome.received.get(2, b"")
    if got != want:
        outcome.fail(f"punched tape: the file is {wf.describe_difference(got, want)} (got {got[:80]!r})")
    return outcome.failures


def run(args):
    return held_device() + punched_tape()


if __name__ == "__main__":
    dosbox.main(run)
