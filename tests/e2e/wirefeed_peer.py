#!/usr/bin/env python3
"""A peer that talks back: while WIREFEED.COM sends a file on COM1 at
115200 baud, the receiver sends it 5000 bytes (once 2000 bytes of the file
have arrived, so the program is surely in its send loop, past the flush of
its setup). The program never reads its receive ring: it holds 4096 bytes,
the other 904 are counted as dropped, and no line error is counted
(DOSBox waits up to rxdelay ms for room in the UART before it overruns).
The file still arrives byte for byte, the machine state is put back.

    python3 tests/e2e/wirefeed_peer.py
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

FILE_SIZE = 24000      # about 2 s at 115200 baud; the peer's bytes take 0.5 s
PEER_BYTES = 5000
PEER_AFTER = 2000
RING = 4096


def run(args):
    plan = wf.Plan()
    wf.require_programs(plan)
    data = wf.test_data(FILE_SIZE, 70)
    report = f"Parity err 0 framing err 0 overrun err 0 dropped {PEER_BYTES - RING}\n"
    plan.run("peer sends 5000 bytes", wf.settings(115200, 0, "com1"), plan.data_file(data),
             wf.done(FILE_SIZE, report), port=1, data=data)
    peer = wf.test_data(PEER_BYTES, 71)
    script = plan.work_file("peer.script",
                            f"after-bytes {PEER_AFTER} send-hex {peer.hex(' ')}\n".encode())
    outcome = wf.execute(plan, {1: ["--script", script]}, serial_options={1: dict(rxdelay=1000)},
                         timeout=60)
    outcome.check_runs()
    return outcome.failures


if __name__ == "__main__":
    dosbox.main(run)
