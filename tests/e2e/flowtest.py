#!/usr/bin/env python3
"""Runs FLOWTEST.COM in a headless DOSBox whose COM1 is a non-transparent
null modem to a receiver that stops the program's transmitter part way
through and releases it later: by dropping and raising CTS ("rts") or by
sending XOFF and XON ("xon"). Checks that every byte of the pattern arrived
exactly once and in order, that the line fell silent for a while soon after
the stop, and what the program reported.

    python3 tests/e2e/flowtest.py rts|xon [path/to/FLOWTEST.COM]
"""

import re
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness.chunks import read_chunks  # noqa: E402

PATTERN_LENGTH = 4000
STOP_AFTER = 1000          # bytes received before the receiver stops the program
RELEASE_AT_MS = 4500       # after connecting; the stop comes at about 2.5 s
# Up to 16 bytes in the UART's FIFO, what DOSBox had in its 12 ms chunk and
# the bytes on the wire when the stop arrived: all can still come.
STOP_SLACK = 80
MIN_SILENCE_MS = 500

SCRIPTS = {
    "rts": ["at 0 cts 1",
            *[f"at {t} send-text G" for t in (800, 1400, 2000)],
            f"after-bytes {STOP_AFTER} cts 0",
            f"at {RELEASE_AT_MS} cts 1"],
    "xon": [*[f"at {t} send-text G" for t in (800, 1400, 2000)],
            f"after-bytes {STOP_AFTER} send-hex 13",
            f"at {RELEASE_AT_MS} send-hex 11"],
}

REPORT = re.compile(r"go (\d) queued (\d+) sent (\d+) drained (\d)")
DETAIL = re.compile(r"stall (\d+) held (\d) msr ([0-9a-f]+) event (\d+)", re.IGNORECASE)


def pattern():
    return bytes((i * 7 + (i >> 8) + 3) & 0xFF for i in range(PATTERN_LENGTH))


def longest_silence(rows):
    """The longest gap between two arrivals, as (gap ms, bytes before it)."""
    best = (0.0, 0)
    for (t0, b0, n0), (t1, _, _) in zip(rows, rows[1:]):
        if t1 - t0 > best[0]:
            best = (t1 - t0, b0 + n0)
    return best


def check(mode, output, data, rows):
    failures = []
    if "open 0 type 3" not in output:
        failures.append("the port did not open as a 16550A")
    m = REPORT.search(output)
    if not m:
        failures.append("no report line")
    else:
        go, queued, sent, drained = (int(g) for g in m.groups())
        if go != 1:
            failures.append("the program never saw the receiver's go")
        # Only the pattern leaves: the program's receive ring never fills, so
        # it never sends XOFF or XON of its own.
        if (queued, sent, drained) != (PATTERN_LENGTH, PATTERN_LENGTH, 1):
            failures.append(f"queued {queued} sent {sent} drained {drained}")
    d = DETAIL.search(output)
    if not d:
        failures.append("no detail line")
    else:
        stall, held, msr, event = int(d.group(1)), int(d.group(2)), int(d.group(3), 16), int(d.group(4))
        # 18.2 BIOS ticks a second: the hold lasted about two seconds.
        if stall < 9:
            failures.append(f"the transmitter stood still only {stall} BIOS ticks")
        if mode == "rts" and not msr & 0x01:
            failures.append(f"no CTS change seen by the service routine (msr {msr:x})")
        if mode == "xon" and (held != 1 or event != 1):
            failures.append(f"held {held} event {event}: expected a hold, last event XON received")
    if data != pattern():
        first = next((i for i, (a, b) in enumerate(zip(data, pattern())) if a != b), min(len(data), PATTERN_LENGTH))
        failures.append(f"received {len(data)} bytes, differing from the pattern at {first}")
    gap, before = longest_silence(rows)
    if gap < MIN_SILENCE_MS:
        failures.append(f"the longest silence was {gap:.0f} ms")
    elif not STOP_AFTER <= before <= STOP_AFTER + STOP_SLACK:
        failures.append(f"the silence came after {before} bytes, expected {STOP_AFTER} to "
                        f"{STOP_AFTER + STOP_SLACK}")
    return failures, gap, before


def run(args):
    mode = args[0] if args else "rts"
    if mode not in SCRIPTS:
        return [f"usage: flowtest.py rts|xon [FLOWTEST.COM], not {mode}"]
    build = dosbox.find_build_dir()
    program = dosbox.dos_program(args, 1, "FLOWTEST.COM")
    with tempfile.TemporaryDirectory(prefix=f"wirefeed-flow-{mode}-") as work:
        script = Path(work) / "script.txt"
        script.write_text("\n".join(SCRIPTS[mode]) + "\n")
        receiver = dosbox.Receiver(work, "com1", build_dir=build,
                                   args=["--nontransparent", "--script", script], chunk_log=True)
        try:
            session = dosbox.run_session(work, [f"FLOWTEST {mode.upper()}"], serial={1: receiver},
                                         files={"FLOWTEST.COM": program}, timeout=120,
                                         serial_options={1: dict(transparent=False)})
            receiver.wait(timeout=10)
        finally:
            receiver.stop()
        step = session[0]
        print(step.stdout)
        rows = read_chunks(receiver.chunk_log)
        failures, gap, before = check(mode, step.stdout, receiver.data(), rows)
        print(f"longest silence {gap:.0f} ms after {before} bytes; DOSBox {session.dosbox_seconds:.1f} s")
        return failures + dosbox.session_failures(session)


if __name__ == "__main__":
    dosbox.main(run)
