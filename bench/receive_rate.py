#!/usr/bin/env python3
"""How much of a full line WIREFEED /R keeps, byte for byte, beside DOS's own
`COPY COM1 FILE`, in a headless DOSBox at a fixed CPU speed: a peer of this
script's own sends 256 KiB at 95% of 115200 8N1, as a device does that
never waits for the receiver unless it is told to with XOFF (with flow
control xon, the program's own settings then say xon too), the program
writes what it gets into a file on the DOS drive, and the file is compared
with what was sent. DOSBox's UART keeps an unread byte for `rxdelay` ms
before the next one overruns it; its default of 100 ms is far kinder than a
real 16550A, so the table runs at 1 ms unless told otherwise. A processor
too slow for the line loses bytes (UART overruns, or a full ring): the share
shown is the bytes in the file over the bytes sent, "exact" when the file is
the data itself, and otherwise the file must be the data with bytes left out
(nothing changed, nothing added). The rate is the bytes kept over the
peer's time from its first byte to its last, as a share of the line: under
xon it shows how long the program held the peer.

COPY COM1 FILE copies in text mode: it ends at the first 1Ah, so its data
is the same length of bytes without 1Ah, with a 1Ah at the end; the share
is the bytes before that 1Ah which arrived in order. BENCHAID LINE sets
COM1 to 115200 8N1 for it first.

Each transfer is one DOSBox session. For WIREFEED the peer starts sending
1.5 s after DOSBox connects, when the program already waits; for COPY after
0.4 s, as soon as COPY runs, since DOS's COM device ends the copy at the
first read that finds nothing there.

    python3 bench/receive_rate.py [--size BYTES] [--cycles C ...] [--flows none|xon ...]
                                  [--rxdelay MS] [--jobs N]
"""

import argparse
import concurrent.futures
import socket
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools"))
from harness import dosbox  # noqa: E402

ROWS = ["fixed 8000", "fixed 3000", "fixed 1500", "fixed 800", "fixed 500"]
DEFAULT_SIZE = 262144
CTRL_Z = 0x1A
XON, XOFF = 0x11, 0x13
SEND_DELAY_MS = {"WIREFEED": 1500, "COPY": 400}
LINE_BYTES_PER_SECOND = 115200 / 10
PEER_SHARE = 0.95


class Peer:
    """The sending device on DOSBox's null modem: listens on a loopback
    port, and once DOSBox has connected and `delay_ms` passed, sends `data`
    at PEER_SHARE of the line, holding while an XOFF from the program holds
    it when `obeys_xoff`."""

    def __init__(self, data, delay_ms, obeys_xoff):
        self.data, self.delay, self.obeys_xoff = data, delay_ms / 1000.0, obeys_xoff
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.first = self.last = None
        self.holds = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.listener.settimeout(30)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.setblocking(False)
            time.sleep(self.delay)
            self._send(conn)
            while not self.stopping.wait(0.05):  # DOSBox closes the link at its end
                pass

    def _send(self, conn):
        rate = LINE_BYTES_PER_SECOND * PEER_SHARE
        sent, held, credit_from = 0, False, time.monotonic()
        while sent < len(self.data) and not self.stopping.is_set():
            held = self._read_flow(conn, held)
            now = time.monotonic()
            if held:
                credit_from = now
                time.sleep(0.001)
                continue
            due = min(len(self.data) - sent, int((now - credit_from) * rate))
            if due > 0:
                try:
                    n = conn.send(self.data[sent:sent + due])
                except BlockingIOError:
                    n = 0
                except OSError:
                    return
                if n and self.first is None:
                    self.first = now
                sent += n
                credit_from += n / rate
            time.sleep(0.002)
        self.last = time.monotonic()

    def _read_flow(self, conn, held):
        try:
            got = conn.recv(4096)
        except (BlockingIOError, OSError):
            return held
        for b in got:
            if self.obeys_xoff and b == XOFF and not held:
                held = True
                self.holds += 1
            elif b == XON:
                held = False
        return held

    def rate_share(self, kept):
        if self.first is None or self.last is None or self.last <= self.first:
            return None
        return kept / (self.last - self.first) / LINE_BYTES_PER_SECOND

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=5)
        self.listener.close()


def test_data(n, seed):
    return bytes(((i * 7 + (i >> 8) + seed * 31) & 0xFF) for i in range(n))


def text_data(n, seed):
    """n bytes with no 1Ah among them, then a 1Ah."""
    return bytes(b if b != CTRL_Z else 0x20 for b in test_data(n, seed)) + bytes([CTRL_Z])


def kept(got, sent):
    """The bytes of `got` that are `sent` in order with some left out, or None
    when `got` holds a byte that does not fit that."""
    it = iter(sent)
    return len(got) if all(b in it for b in got) else None


def transfer(build, cycles, program, flow, rxdelay, size, seed):
    dos = build / "dos"
    if program == "WIREFEED":
        data = test_data(size, seed)
        steps = [dosbox.Step("WIREFEED /R /I:2 GOT.BIN")]
        files = {"WIREFEED.COM": dos / "WIREFEED.COM", "WIREFEED.CFG": f"115200 0 com1 {flow}\r\n".encode()}
    else:
        data = text_data(size, seed)
        steps = [dosbox.Step("BENCHAID LINE 1 115200 1"), dosbox.Step("COPY COM1 GOT.BIN", capture=False)]
        files = {"BENCHAID.COM": dos / "BENCHAID.COM"}
    options = {} if rxdelay is None else {1: {"rxdelay": rxdelay}}
    with tempfile.TemporaryDirectory(prefix="wirefeed-rxrate-") as work:
        work = Path(work)
        peer = Peer(data, SEND_DELAY_MS[program], flow == "xon")
        try:
            session = dosbox.run_session(work, steps, serial={1: peer}, files=files, serial_options=options,
                                         timeout=size / 11520 * 4 + 60, cycles=cycles)
        finally:
            peer.stop()
        got_path = next((p for p in session.drive.iterdir() if p.name.upper() == "GOT.BIN"), None)
        got = got_path.read_bytes() if got_path else b""
    if program != "WIREFEED":
        data = data[:-1]
        got = got.split(bytes([CTRL_Z]))[0]
    n = kept(got, data)
    return {"cycles": cycles, "program": program, "flow": flow, "size": size, "got": len(got),
            "share": None if n is None else n / len(data), "exact": got == data,
            "rate": None if n is None else peer.rate_share(n), "holds": peer.holds,
            "said": session[0].stdout.strip().replace("\n", " / ") if program == "WIREFEED" else "",
            "timed_out": session.timed_out}


def cell(r):
    if r["share"] is None:
        return f"BAD ({r['got']} bytes, not the data)"
    rate = "" if r["rate"] is None else f", {100 * r['rate']:.1f}% rate"
    holds = f", held {r['holds']}" if r["flow"] == "xon" else ""
    return f"{100 * r['share']:.2f}%{' exact' if r['exact'] else ''}{rate}{holds}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=str(dosbox.find_build_dir()))
    ap.add_argument("--size", type=int, default=DEFAULT_SIZE)
    ap.add_argument("--cycles", nargs="+", default=ROWS)
    ap.add_argument("--flows", nargs="+", choices=("none", "xon"), default=["none", "xon"])
    ap.add_argument("--rxdelay", type=int, default=1,
                    help="ms DOSBox's UART keeps an unread byte (default 1; DOSBox's own default is 100)")
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    build = Path(a.build)
    columns = [("WIREFEED", f) for f in a.flows] + ([("COPY", "none")] if "none" in a.flows else [])
    tasks = [(c, p, f) for c in a.cycles for p, f in columns]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        futures = {pool.submit(transfer, build, c, p, f, a.rxdelay, a.size, 21): (c, p, f) for c, p, f in tasks}
        for f in concurrent.futures.as_completed(futures):
            r = f.result()
            results[futures[f]] = r
            print(f"  {r['cycles']:>12} {r['program']:>8} {r['flow']:>4}: {cell(r)}"
                  f"{' (timed out)' if r['timed_out'] else ''}{'  ' + r['said'] if r['said'] else ''}",
                  flush=True)
    print(f"Share of a 115200 8N1 line sent at {100 * PEER_SHARE:.0f}% kept byte for byte, {a.size} bytes, "
          f"rxdelay {a.rxdelay} ms; rate: bytes kept per second of the peer's sending, as a share of the line")
    names = {("WIREFEED", "none"): "WIREFEED /R", ("WIREFEED", "xon"): "WIREFEED /R, xon",
             ("COPY", "none"): "COPY COM1 FILE"}
    print(f"{'cycles':>12}" + "".join(f"  {names[col]:>36}" for col in columns))
    for c in a.cycles:
        print(f"{c:>12}" + "".join(f"  {cell(results[(c, *col)]):>36}" for col in columns))


if __name__ == "__main__":
    main()
