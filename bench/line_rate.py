#!/usr/bin/env python3
"""The share of the line rate that WIREFEED.COM keeps, beside DOS's own
`COPY /B FILE COM1`, in a headless DOSBox at several CPU speeds (the
`cycles` setting) and line formats.

    python3 bench/line_rate.py [--quick] [--size BYTES] [--jobs N]
                               [--cycles C ...] [--rates BAUD/STOP ...]

Each cell is one DOSBox session. WIREFEED sends the file, then an empty
file; BENCHAID.COM sets COM1's rate and COPY /B sends the file once more
through DOS's own COM device, which DOSBox runs natively and so holds the
line full at any speed. One receiver takes both transfers and checks them
byte for byte. At a fixed cycles setting the steps are timed in emulated
time by BENCHAID CLOCK, so the figures do not depend on how busy the host
is: WIREFEED's time for the bytes is its time for the file less its time
for the empty file (start-up, the port's last ten ticks, shut-down), and
the share shown is the line's time for the bytes over that. Under
cycles=max that clock means nothing (see bench_aid.cpp) and the receiver's
arrival times stand in, from the chunk after the first to the last; DOSBox
then keeps emulated time with the host's, but its speed follows the host's
load. WIREFEED runs first because under max DOSBox starts slow and speeds
up over seconds, as a user meets it.
"ok" means both transfers arrived unchanged and WIREFEED said "Done".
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


def byte_seconds(baud, stop):
    return (1 + 8 + stop) / baud


def span_rate(chunks, start, length):
    """Bytes per second of the bytes [start, start+length) of the stream by
    the receiver's clock: those after the chunk that brought the first one,
    over the time from that chunk to the one that brought the last."""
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


def clock(step):
    """BENCHAID CLOCK's time-stamp counter, or None."""
    m = re.match(r"clock (\d+) (\d+)\n", step.stdout)
    return None if not m else int(m.group(1)) << 32 | int(m.group(2))


def fixed_cycles(cycles):
    m = re.fullmatch(r"fixed (\d+)", cycles)
    return int(m.group(1)) if m else None


STEPS = ("BENCHAID CLOCK", "WIREFEED DATA.BIN", "BENCHAID CLOCK", "WIREFEED EMPTY.BIN", "BENCHAID CLOCK",
         "BENCHAID LINE 1 {baud} {stop}", "BENCHAID CLOCK", "BENCHAID CLOCK", "COPY /B DATA.BIN COM1",
         "BENCHAID CLOCK", "BENCHAID DRAIN 1")


def emulated_shares(session, cycles_per_ms, line_seconds):
    """WIREFEED's and COPY's shares from the clock readings: WIREFEED's time
    for the file less its time for the empty file, and COPY's time less what
    two clock readings in a row take."""
    c = {i: clock(session[i]) for i in (0, 2, 4, 6, 7, 9)}
    if None in c.values():
        return None, None
    per_second = cycles_per_ms * 1000.0
    wirefeed = ((c[2] - c[0]) - (c[4] - c[2])) / per_second
    copy = ((c[9] - c[7]) - (c[7] - c[6])) / per_second
    return (line_seconds / wirefeed if wirefeed > 0 else None, line_seconds / copy if copy > 0 else None)


def measure(build, cycles, baud, stop, size, seed):
    """One session of STEPS; see the module's description."""
    data = test_data(size, seed)
    dos = build / "dos"
    files = {"WIREFEED.COM": dos / "WIREFEED.COM", "BENCHAID.COM": dos / "BENCHAID.COM",
             "DATA.BIN": data, "EMPTY.BIN": b"", "WIREFEED.CFG": f"{baud}\r\n{stop - 1}\r\ncom1\r\n".encode()}
    steps = [dosbox.Step(c.format(baud=baud, stop=stop), capture=not c.startswith("COPY")) for c in STEPS]
    line_seconds = size * byte_seconds(baud, stop)
    with tempfile.TemporaryDirectory(prefix="wirefeed-rate-") as work:
        work = Path(work)
        stamps = work / "com1.chunks"
        receiver = dosbox.Receiver(work, "com1", ["--count", 2 * size, "--timestamps", stamps], build_dir=build)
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
    for step, n in ((1, size), (3, 0)):
        if not session[step].stdout.startswith(f"Done, sent {n} bytes\n"):
            problems.append(f"WIREFEED said {session[step].stdout!r} (exit code {session[step].exit_code})")
    if got[:size] != data:
        problems.append(f"WIREFEED's bytes differ ({min(len(got), size)} of {size} arrived)")
    if got[size:] != data:
        problems.append("COPY /B's bytes differ")
    n = fixed_cycles(cycles)
    if n:
        result["wirefeed"], result["copy"] = emulated_shares(session, n, line_seconds)
        result["clock"] = "emulated"
    else:
        line = 1.0 / byte_seconds(baud, stop)
        shares = [span_rate(chunks, start, size) for start in (0, size)]
        result["wirefeed"], result["copy"] = (None if r is None else r / line for r in shares)
        result["clock"] = "receiver"
    if result["wirefeed"] is None:
        problems.append("no figure: a clock reading is missing")
    result["problems"] = problems
    return result


def cell_text(r):
    if r["wirefeed"] is None:
        return "no figure"
    return f"{100 * r['wirefeed']:5.1f}% {'ok' if not r['problems'] else 'BAD'}"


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
    for need in (build / "dos" / "WIREFEED.COM", build / "dos" / "BENCHAID.COM", dosbox.receiver_exe(build)):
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
            shares = " ".join(f"{k} {100 * r[k]:.1f}%" if r[k] is not None else f"{k} -"
                              for k in ("wirefeed", "copy"))
            print(f"  {r['cycles']:>12} {r['baud']:>6} 8N{r['stop']} {r['size']:>6} B: {shares}"
                  f"{'; ' + '; '.join(r['problems']) if r['problems'] else ''}", flush=True)

    print()
    print("WIREFEED.COM's share of the line rate (fixed rows timed in emulated time, max by the receiver)")
    header = f"{'cycles':>12}" + "".join(f"  {f'{b} 8N{s}':>12}" for b, s in rates)
    print(header)
    for c in rows:
        print(f"{c:>12}" + "".join(f"  {cell_text(results[(c, b, s)]):>12}" for b, s in rates))
    sizes = sorted({r["size"] for r in results.values()})
    copies = [r["copy"] for r in results.values() if r.get("copy") is not None]
    print(f"(bytes per transfer: {', '.join(str(s) for s in sizes)}; ok: WIREFEED's and COPY /B's bytes "
          f"arrived unchanged and WIREFEED said Done; COPY /B, timed alike, kept "
          f"{100 * min(copies):.1f}% to {100 * max(copies):.1f}%)" if copies else "")
    return 0 if all(not r["problems"] for r in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
