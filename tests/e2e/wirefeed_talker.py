#!/usr/bin/env python3
"""Devices that talk while no program owns the port: a byte or a prompt
sent as soon as DOSBox connects, before WIREFEED.COM starts, and (the
second session) a device that keeps sending 1000 bytes a second all along,
so bytes also arrive between the runs and while the port opens. DOSBox's
UART is then left reporting received data with no data ready; every run
must still send its file byte for byte and end "Done" with a clean report,
and the run after it too. The program never reads what arrives: with flow
none it stays in the 4096-byte receive ring (a run takes well under 4 s),
with xon and rts it is discarded; nothing is dropped either way.

  1. one XON on connect, then com1 none, com1 xon, com1 rts, com1 none
  2. a 100-byte burst (a login text) on connect, on COM2 and COM4, both
     of which run none then xon
  3. CR at 1000 bytes a second from connect to the end, com1 none, xon, none

    python3 tests/e2e/wirefeed_talker.py
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

BAUD = 115200
SIZE = 6000           # about half a second a run
TRICKLE_MS = 20000    # longer than the session: the device never goes quiet
LOGIN = (b"\r\nWelcome to the controller.\r\n" + b"=" * 61 + b"\r\nlogin: ")
assert len(LOGIN) == 100


def cfg(port, flow):
    return f"{BAUD}\r\n0\r\n{port}\r\n{flow}\r\n".encode()


def script_sending(byte_times):
    """Receiver script lines: (ms after connect, bytes)."""
    return "".join(f"at {ms} send-hex {data.hex(' ')}\n" for ms, data in byte_times).encode()


def session(name, runs, talk, seed):
    """runs: [(port, flow)]; talk: the receiver script of every port."""
    print(f"=== {name}")
    plan = wf.Plan()
    wf.require_programs(plan)
    for i, (port, flow) in enumerate(runs):
        data = wf.test_data(SIZE, seed + i)
        plan.run(f"{name}: com{port} {flow}", cfg(f"com{port}", flow), plan.data_file(data),
                 wf.done(SIZE), port=port, data=data)
    ports = sorted({p for p, _ in runs})
    receivers = {p: ["--script", plan.work_file(f"talk{p}.script", talk)] for p in ports}
    outcome = wf.execute(plan, receivers, timeout=120)
    outcome.check_runs()
    return outcome.failures


def run(args):
    failures = []
    failures += session("XON before the first run",
                        [(1, "none"), (1, "xon"), (1, "rts"), (1, "none")],
                        script_sending([(0, b"\x11")]), 40)
    failures += session("login text before the first run",
                        [(2, "none"), (4, "none"), (2, "xon"), (4, "xon")],
                        script_sending([(0, LOGIN)]), 50)
    failures += session("CR at 1000 bytes a second throughout",
                        [(1, "none"), (1, "xon"), (1, "none")],
                        script_sending([(ms, b"\r") for ms in range(TRICKLE_MS)]), 60)
    return failures


if __name__ == "__main__":
    dosbox.main(run)
