#!/usr/bin/env python3
"""The share of the line rate that WIREFEED.COM keeps, beside DOS's own
`COPY /B FILE COM1`, in a headless DOSBox at several CPU speeds (the
`cycles` setting) and line formats.

    python3 bench/line_rate.py [--quick] [--size BYTES] [--jobs N]
                               [--cycles C ...] [--rates BAUD/STOP ...]

Each cell is one DOSBox session: SETLINE.COM sets COM1's rate and COPY /B
sends the file through DOS's COM device (which DOSBox runs natively, so it
holds the line full at any speed), after WIREFEED.COM has sent it first (under
cycles=max, DOSBox starts slow and speeds up over seconds: a program run
first in a fresh DOSBox meets that). One receiver
takes both on the same TCP null modem and stamps each chunk's arrival; each
transfer's rate runs from the chunk with its first byte to the chunk with
its last. The figure shown is WIREFEED's rate over COPY's in the same
session: both are paced by the same emulated clock, so a host too busy to
keep DOSBox in real time slows both alike and the ratio stays. The raw
shares of the line rate (receiver clock) are printed as each cell ends.
"ok" means both transfers arrived byte for byte and WIREFEED said "Done".
"""

import argparse
import concurrent.futures
import re
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import dosbox  # noqa: E402

ROWS = ["max", "fixed 30000", "fixed 10000", "fixed 8000", "fixed 6000", "fixed 3000"]
RATES = [(115200, 1), (115200, 2), (57600, 1), (57600, 2), (9600, 1), (9600, 2)]
QUICK_ROWS = ["max", "fixed 8000", "fixed 3000"]
QUICK_RATES = [(115200, 1), (115200, 2)]
DEFAULT_SIZE = 65536
# At 9600 baud every speed keeps up; a shorter file keeps the table's time
# in bounds while still overflowing the 4 KiB ring many times.
SLOW_LINE_SIZE = 16384


def test_data(n, seed):
    return bytes(((i * 7 + (i >> 8) + seed * 31) & 0xFF) for i in range(n))


def bytes_per_second(baud, stop):
    return baud / (1 + 8 + stop)


def span_rate(chunks, start, length):
    """Bytes per second of the bytes [start, start+length) of the stream:
    those after the chunk that brought the first one, over the time from
    that chunk to the one that brought the last. None without two chunks."""
    def chunk_of(pos):
        return next(((ms, off + size) for ms, off, size in chunks if off <= pos < off + size), None)
    first, last = chunk_of(start), chunk_of(start + length - 1)
    if first is None or last is None or last[0] <= first[0]:
        return None
    return (start + length - first[1]) * 1000.0 / (last[0] - first[0])


def read_chunks(path):
    chunks = []
    if path.exists():
        for line in path.read_text().splitlines():
            ms, offset, size = line.split()
            chunks.append((float(ms), int(offset), int(size)))
    return chunks


def measure(build, cycles, baud, stop, size, seed):
    """One session: COPY /B, then WIREFEED, both to COM1."""
    data = test_data(size, seed)
    dos = build / "dos"
    files = {"WIREFEED.COM": dos / "WIREFEED.COM", "SETLINE.COM": dos / "SETLINE.COM",
             "DATA.BIN": data, "WIREFEED.CFG": f"{baud}\r\n{stop - 1}\r\ncom1\r\n".encode()}
    # WIREFEED first: under cycles=max DOSBox starts slow and speeds up over
    # seconds, and a program run first in a fresh DOSBox meets that.
    steps = [dosbox.Step("WIREFEED DATA.BIN"), dosbox.Step(f"SETLINE 1 {baud} {stop}"),
             dosbox.Step("COPY /B DATA.BIN COM1", capture=False), dosbox.Step("SETLINE 1 DRAIN")]
    line_seconds = size / bytes_per_second(baud, stop)
    with tempfile.TemporaryDirectory(prefix="wirefeed-rate-") as work:
        work = Path(work)
        stamps = work / "com1.chunks"
        receiver = dosbox.Receiver(work, "com1", ["--count", 2 * size, "--baud", baud, "--stop-bits", stop,
                                                  "--timestamps", stamps], build_dir=build)
        try:
            session = dosbox.run_session(work, steps, serial={1: receiver}, files=files,
                                         timeout=10 * line_seconds + 60, cycles=cycles)
            receiver.wait(timeout=15)
        finally:
            receiver.stop()
        got = receiver.data()
        chunks = read_chunks(stamps)
    result = {"cycles": cycles, "baud": baud, "stop": stop, "size": size}
    problems = []
    if session.timed_out:
        problems.append("DOSBox timed out")
    if not re.match(rf"Done, sent {size} bytes\n", session[0].stdout):
        problems.append(f"WIREFEED said {session[0].stdout!r} (exit code {session[0].exit_code})")
    if session[1].exit_code != 0:
        problems.append(f"SETLINE said {session[1].stdout!r}")
    if got[:size] != data:
        problems.append(f"WIREFEED's bytes differ ({min(len(got), size)} of {size} arrived)")
    if got[size:] != data:
        problems.append("COPY /B's bytes differ")
    line = bytes_per_second(baud, stop)
    for name, start in (("wirefeed", 0), ("copy", size)):
        rate = span_rate(chunks, start, size)
        result[name] = None if rate is None else rate / line
    result["problems"] = problems
    return result


def cell_text(r):
    if r["copy"] is None or r["wirefeed"] is None:
        return "no figure"
    return f"{100 * r['wirefeed'] / r['copy']:5.1f}% {'ok' if not r['problems'] else 'BAD'}"


def parse_rate(text):
    m = re.fullmatch(r"(\d+)/([12])", text)
    if not m:
        raise argparse.ArgumentTypeError(f"{text!r}: give BAUD/STOPBITS, e.g. 115200/1")
    return int(m.group(1)), int(m.group(2))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true",
                    help=f"rows {', '.join(QUICK_ROWS)}; 115200 baud with 1 and 2 stop bits")
    ap.add_argument("--size", type=int, default=DEFAULT_SIZE, help="bytes per transfer (default 65536)")
    ap.add_argument("--jobs", type=int, default=4, help="DOSBox sessions at a time (default 4)")
    ap.add_argument("--cycles", nargs="+", help="rows, e.g. max 'fixed 8000'")
    ap.add_argument("--rates", nargs="+", type=parse_rate, help="columns, e.g. 115200/1 9600/2")
    ap.add_argument("--build", default=str(dosbox.find_build_dir()))
    args = ap.parse_args(argv[1:])
    build = Path(args.build)
    rows = args.cycles or (QUICK_ROWS if args.quick else ROWS)
    rates = args.rates or (QUICK_RATES if args.quick else RATES)
    for need in (build / "dos" / "WIREFEED.COM", build / "dos" / "SETLINE.COM", dosbox.receiver_exe(build)):
        if not need.exists():
            print(f"line_rate.py: {need} is not built")
            return 1

    cells = [(c, b, s) for c in rows for b, s in rates]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {}
        for seed, (c, b, s) in enumerate(cells):
            size = args.size if b > 9600 else min(args.size, SLOW_LINE_SIZE)
            futures[pool.submit(measure, build, c, b, s, size, seed)] = (c, b, s)
        for f in concurrent.futures.as_completed(futures):
            r = f.result()
            results[futures[f]] = r
            raw = " ".join(f"{k} {100 * r[k]:.1f}%" if r[k] is not None else f"{k} -"
                           for k in ("wirefeed", "copy"))
            print(f"  {r['cycles']:>12} {r['baud']:>6} 8N{r['stop']} {r['size']:>6} B: {raw} of the line"
                  f"{'; ' + '; '.join(r['problems']) if r['problems'] else ''}", flush=True)

    print()
    print("WIREFEED.COM's share of the line rate, relative to COPY /B in the same DOSBox session")
    header = f"{'cycles':>12}" + "".join(f"  {f'{b} 8N{s}':>12}" for b, s in rates)
    print(header)
    for c in rows:
        print(f"{c:>12}" + "".join(f"  {cell_text(results[(c, b, s)]):>12}" for b, s in rates))
    sizes = sorted({r["size"] for r in results.values()})
    print(f"(bytes per transfer: {', '.join(str(s) for s in sizes)}; ok: both transfers arrived byte for "
          f"byte and WIREFEED said Done)")
    return 0 if all(not r["problems"] for r in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
