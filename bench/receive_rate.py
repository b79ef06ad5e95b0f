#!/usr/bin/env python3
"""How much of a full line WIREFEED /R keeps, byte for byte, beside DOS's own
`COPY COM1 FILE`, in a headless DOSBox at a fixed CPU speed: the host
receiver sends 256 KiB at 115200 8N1 without flow control (DOSBox's null
modem hands it to the UART at the line rate), the program writes what it
gets into a file on the DOS drive, and the file is compared with what was
sent. A processor too slow for the line loses bytes (UART overruns, or a
full ring): the share shown is the bytes in the file over the bytes sent,
"exact" when the file is the data itself, and otherwise the file must be
the data with bytes left out (nothing changed, nothing added).

COPY COM1 FILE copies in text mode: it ends at the first 1Ah, so its data
is the same length of bytes without 1Ah, with a 1Ah at the end; the share
is the bytes before that 1Ah which arrived in order. BENCHAID LINE sets
COM1 to 115200 8N1 for it first.

Each transfer is one DOSBox session. For WIREFEED the receiver starts
sending 1.5 s after DOSBox connects, when the program already waits; for
COPY after 0.4 s, as soon as COPY runs, since DOS's COM device ends the
copy at the first read that finds nothing there.

    python3 bench/receive_rate.py [--size BYTES] [--cycles C ...] [--jobs N]
"""

import argparse
import concurrent.futures
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools"))
from harness import dosbox  # noqa: E402

ROWS = ["fixed 8000", "fixed 3000"]
DEFAULT_SIZE = 262144
CTRL_Z = 0x1A
SEND_DELAY_MS = {"WIREFEED": 1500, "COPY": 400}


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


def transfer(build, cycles, program, size, seed):
    dos = build / "dos"
    if program == "WIREFEED":
        data = test_data(size, seed)
        steps = [dosbox.Step("WIREFEED /R /I:2 GOT.BIN")]
        files = {"WIREFEED.COM": dos / "WIREFEED.COM", "WIREFEED.CFG": b"115200 0 com1\r\n"}
    else:
        data = text_data(size, seed)
        steps = [dosbox.Step("BENCHAID LINE 1 115200 1"), dosbox.Step("COPY COM1 GOT.BIN", capture=False)]
        files = {"BENCHAID.COM": dos / "BENCHAID.COM"}
    delay_ms = SEND_DELAY_MS[program]
    with tempfile.TemporaryDirectory(prefix="wirefeed-rxrate-") as work:
        work = Path(work)
        (work / "send.bin").write_bytes(data)
        receiver = dosbox.Receiver(work, "com1", ["--send", work / "send.bin", "--send-delay-ms", str(delay_ms),
                                                   "--idle-ms", "0"], build_dir=build, out=False)
        try:
            session = dosbox.run_session(work, steps, serial={1: receiver}, files=files,
                                         timeout=size / 11520 * 4 + 60, cycles=cycles)
        finally:
            receiver.stop()
        got_path = next((p for p in session.drive.iterdir() if p.name.upper() == "GOT.BIN"), None)
        got = got_path.read_bytes() if got_path else b""
    if program != "WIREFEED":
        data = data[:-1]
        got = got.split(bytes([CTRL_Z]))[0]
    n = kept(got, data)
    return {"cycles": cycles, "program": program, "size": size, "got": len(got),
            "share": None if n is None else n / len(data), "exact": got == data,
            "said": session[0].stdout.strip().replace("\n", " / ") if program == "WIREFEED" else "",
            "timed_out": session.timed_out}


def cell(r):
    if r["share"] is None:
        return f"BAD ({r['got']} bytes, not the data)"
    return f"{100 * r['share']:.2f}%{' exact' if r['exact'] else ''}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=str(dosbox.find_build_dir()))
    ap.add_argument("--size", type=int, default=DEFAULT_SIZE)
    ap.add_argument("--cycles", nargs="+", default=ROWS)
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    build = Path(a.build)
    tasks = [(c, p) for c in a.cycles for p in ("WIREFEED", "COPY")]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        futures = {pool.submit(transfer, build, c, p, a.size, 21): (c, p) for c, p in tasks}
        for f in concurrent.futures.as_completed(futures):
            r = f.result()
            results[futures[f]] = r
            print(f"  {r['cycles']:>12} {r['program']:>8}: {cell(r)}"
                  f"{' (timed out)' if r['timed_out'] else ''}{'  ' + r['said'] if r['said'] else ''}",
                  flush=True)
    print(f"Share of a full 115200 8N1 line kept byte for byte, {a.size} bytes, flow control off")
    print(f"{'cycles':>12}  {'WIREFEED /R':>22}  {'COPY COM1 FILE':>22}")
    for c in a.cycles:
        print(f"{c:>12}  {cell(results[(c, 'WIREFEED')]):>22}  {cell(results[(c, 'COPY')]):>22}")


if __name__ == "__main__":
    main()
