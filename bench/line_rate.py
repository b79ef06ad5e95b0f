#!/usr/bin/env python3
"""The share of the line rate that WIREFEED.COM keeps, beside DOS's own
`COPY /B FILE COM1`, in a headless DOSBox at several CPU speeds (the
`cycles` setting) and line formats.

    python3 bench/line_rate.py [--quick] [--size BYTES] [--jobs N]
                               [--cycles C ...] [--rates BAUD/STOP[/FLOW] ...]
                               [--progress-only | --no-progress]

Each cell is one DOSBox session. WIREFEED sends the file, then an empty
file; BENCHAID.COM sets COM1's rate and COPY /B sends the file once more
through DOS's own COM device, which DOSBox runs natively and so holds the
line full at any speed. One receiver takes both transfers and checks them
byte for byte. At a fixed cycles setting the steps are timed in emulated
time by BENCHAID CLOCK, so the figures do not depend on how busy the host
is: WIREFEED's time for the bytes is its time for the file less its time
for the empty file (start-up, the port's last ten ticks, shut-down), and
the share shown is the line's time for the bytes over that. Under
cycles=max that clock means nothing (see benchaid.cpp) and the receiver's
arrival times stand in, from the chunk after the first to the last; DOSBox
then keeps emulated time with the host's, but its speed follows the host's
load. WIREFEED runs first because under max DOSBox starts slow and speeds
up over seconds, as a user meets it.
"ok" means both transfers arrived unchanged and WIREFEED said "Done".

A second table compares WIREFEED with its progress line on and off at
115200 baud and fixed settings (PROGRESS_ROWS): the line is drawn only when
standard error is the console, which DOSBox's shell cannot redirect, so the
runs without it go through BENCHAID QUIET (standard error on NUL). Both are
timed as above in one session, and their bytes checked.
"""

import argparse
import concurrent.futures
import re
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from harness import dosbox  # noqa: E402
from harness.chunks import chunk_of, read_chunks  # noqa: E402

# fixed 3000 is about a 386SX at 16 MHz, the slowest PC the program runs
# on; the rows below it leave the margin an old PC's resident programs take.
ROWS = ["max", "fixed 30000", "fixed 10000", "fixed 8000", "fixed 6000", "fixed 3000", "fixed 2000",
        "fixed 1000", "fixed 500"]
# (baud, stop bits, the settings file's flow control word): with xon the
# program watches for the device's XOFF all along.
RATES = [(115200, 1, "none"), (115200, 2, "none"), (115200, 1, "xon"), (57600, 1, "none"),
         (57600, 2, "none"), (9600, 1, "none"), (9600, 2, "none")]
QUICK_ROWS = ["max", "fixed 8000", "fixed 3000", "fixed 1000"]
QUICK_RATES = [(115200, 1, "none"), (115200, 2, "none"), (115200, 1, "xon")]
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
    first, last = chunk_of(chunks, start), chunk_of(chunks, start + length - 1)
    if first is None or last is None or last.ms <= first.ms:
        return None
    return (start + length - (first.offset + first.size)) * 1000.0 / (last.ms - first.ms)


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


def line_name(baud, stop, flow):
    return f"{baud} 8N{stop}" + ("" if flow == "none" else f" {flow}")


def run_cell(build, cycles, baud, stop, data, commands, transfers, flow="none"):
    """One DOSBox session of `commands` (formatted with baud and stop; all
    but COPY's output captured) with one receiver on COM1 that takes
    `transfers` copies of `data`. Returns the session, what arrived and the
    receiver's chunk times."""
    dos = build / "dos"
    files = {"WIREFEED.COM": dos / "WIREFEED.COM", "BENCHAID.COM": dos / "BENCHAID.COM",
             "DATA.BIN": data, "EMPTY.BIN": b"", "WIREFEED.CFG": f"{baud}\r\n{stop - 1}\r\ncom1\r\n{flow}\r\n".encode()}
    steps = [dosbox.Step(c.format(baud=baud, stop=stop), capture=not c.startswith("COPY")) for c in commands]
    line_seconds = len(data) * byte_seconds(baud, stop)
    with tempfile.TemporaryDirectory(prefix="wirefeed-rate-") as work:
        work = Path(work)
        receiver = dosbox.Receiver(work, "com1", ["--count", transfers * len(data)], build_dir=build,
                                   chunk_log=True)
        try:
            session = dosbox.run_session(work, steps, serial={1: receiver}, files=files,
                                         timeout=10 * transfers * line_seconds + 60, cycles=cycles)
            receiver.wait(timeout=15)
        finally:
            receiver.stop()
        return session, receiver.data(), read_chunks(receiver.chunk_log)


def sent_problems(session, steps_and_sizes):
    """What is wrong with WIREFEED's runs: each step must say it sent its
    file."""
    problems = ["DOSBox timed out"] if session.timed_out else []
    for step, n in steps_and_sizes:
        if not session[step].stdout.startswith(f"Done, sent {n} bytes\n"):
            problems.append(f"{session[step].command} said {session[step].stdout!r} "
                            f"(exit code {session[step].exit_code})")
    return problems


def measure(build, cycles, baud, stop, flow, size, seed):
    """One session of STEPS; see the module's description."""
    data = test_data(size, seed)
    line_seconds = size * byte_seconds(baud, stop)
    session, got, chunks = run_cell(build, cycles, baud, stop, data, STEPS, 2, flow)
    result = {"cycles": cycles, "baud": baud, "stop": stop, "flow": flow, "size": size}
    problems = sent_problems(session, ((1, size), (3, 0)))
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


# The progress line is drawn only when standard error is the console, which
# DOSBox's shell cannot redirect: the runs with it off go through BENCHAID
# QUIET, which puts standard error on NUL. Steps 0 and 1 check what the
# program's query says in each case; the last one that an exit code other
# than 0 comes through QUIET (the file's open fails, its message on NUL).
PROGRESS_STEPS = ("BENCHAID STDERR", "BENCHAID QUIET BENCHAID.COM STDERR",
                  "BENCHAID CLOCK", "WIREFEED DATA.BIN", "BENCHAID CLOCK", "WIREFEED EMPTY.BIN",
                  "BENCHAID CLOCK", "BENCHAID QUIET WIREFEED.COM DATA.BIN", "BENCHAID CLOCK",
                  "BENCHAID QUIET WIREFEED.COM EMPTY.BIN", "BENCHAID CLOCK",
                  "BENCHAID QUIET WIREFEED.COM NOFILE.BIN")
# At 8000 and 6000 cycles/ms the processor keeps up with 115200 baud or
# nearly; at 3000 it is the limit, and every cycle the line takes shows.
PROGRESS_ROWS = ["fixed 8000", "fixed 6000", "fixed 3000", "fixed 1000", "fixed 500"]
PROGRESS_RATES = [(115200, 1), (115200, 2)]
STDERR_SAYS = ("standard error: console\n", "standard error: not the console\n")


def measure_progress(build, cycles, baud, stop, flow, size, seed):
    """WIREFEED's share with the progress line on and off, in one session
    of PROGRESS_STEPS at a fixed cycles setting, each timed as in measure()."""
    data = test_data(size, seed)
    line_seconds = size * byte_seconds(baud, stop)
    session, got, _ = run_cell(build, cycles, baud, stop, data, PROGRESS_STEPS, 2, flow)
    problems = sent_problems(session, ((3, size), (5, 0), (7, size), (9, 0)))
    for step, says in enumerate(STDERR_SAYS):
        if session[step].stdout != says:
            problems.append(f"{session[step].command} said {session[step].stdout!r}, not {says!r}")
    last = session[len(PROGRESS_STEPS) - 1]
    if last.exit_code != 1 or last.stdout:
        problems.append(f"{last.command}: exit code {last.exit_code}, said {last.stdout!r}; "
                        "expected exit code 1 and nothing")
    matched = got == data + data
    if not matched:
        problems.append(f"the bytes differ ({len(got)} of {2 * size} arrived)")
    c = {i: clock(session[i]) for i in (2, 4, 6, 8, 10)}
    shares = {"on": None, "off": None}
    if None not in c.values():
        per_second = fixed_cycles(cycles) * 1000.0
        for key, (a, b, e) in (("on", (2, 4, 6)), ("off", (6, 8, 10))):
            seconds = ((c[b] - c[a]) - (c[e] - c[b])) / per_second
            shares[key] = line_seconds / seconds if seconds > 0 else None
    if None in shares.values():
        problems.append("no figure: a clock reading is missing")
    return {"cycles": cycles, "baud": baud, "stop": stop, "flow": flow, "size": size, "matched": matched,
            "problems": problems, **shares}


def share_text(share):
    return "-" if share is None else f"{100 * share:.1f}%"


def run_all(jobs, tasks):
    """Runs measure-like calls (function, arguments) `jobs` at a time and
    prints each result's line as it comes; returns them by arguments."""
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        futures = {pool.submit(fn, *args): (fn, args) for fn, args in tasks}
        for f in concurrent.futures.as_completed(futures):
            fn, args = futures[f]
            r = f.result()
            results[(fn, args[1:5])] = r
            keys = ("wirefeed", "copy") if fn is measure else ("on", "off")
            shares = " ".join(f"{k} {share_text(r[k])}" for k in keys)
            print(f"  {r['cycles']:>12} {line_name(r['baud'], r['stop'], r['flow']):>15} {r['size']:>6} B: {shares}"
                  f"{'; ' + '; '.join(r['problems']) if r['problems'] else ''}", flush=True)
    return results


def cell_text(r):
    if r["wirefeed"] is None:
        return "no figure"
    return f"{100 * r['wirefeed']:5.1f}% {'ok' if not r['problems'] else 'BAD'}"


def parse_rate(text):
    m = re.fullmatch(r"(\d+)/([12])(?:/(none|xon))?", text)
    if not m:
        raise argparse.ArgumentTypeError(f"{text!r}: give BAUD/STOPBITS[/FLOW], e.g. 115200/1 or 115200/1/xon")
    return int(m.group(1)), int(m.group(2)), m.group(3) or "none"


def print_rate_table(rows, rates, results):
    print("WIREFEED.COM's share of the line rate (fixed rows timed in emulated time, max by the receiver)")
    header = f"{'cycles':>12}" + "".join(f"  {line_name(*line):>15}" for line in rates)
    print(header)
    for c in rows:
        print(f"{c:>12}" + "".join(f"  {cell_text(results[(measure, (c, *line))]):>15}" for line in rates))
    cells = [results[(measure, (c, *line))] for c in rows for line in rates]
    sizes = sorted({r["size"] for r in cells})
    copies = [r["copy"] for r in cells if r.get("copy") is not None]
    print(f"(bytes per transfer: {', '.join(str(s) for s in sizes)}; ok: WIREFEED's and COPY /B's bytes "
          f"arrived unchanged and WIREFEED said Done; COPY /B, timed alike, kept "
          f"{100 * min(copies):.1f}% to {100 * max(copies):.1f}%)" if copies else "")


def print_progress_table(results):
    print("WIREFEED.COM's share of the line rate with the progress line on (standard error the console) "
          "and off (on NUL, through BENCHAID QUIET), in emulated time")
    print(f"{'cycles':>12}  {'line':>11}  {'on':>6}  {'off':>6}  {'off - on':>8}  bytes")
    for c in PROGRESS_ROWS:
        for b, s in PROGRESS_RATES:
            r = results[(measure_progress, (c, b, s, "none"))]
            diff = "-" if None in (r["on"], r["off"]) else f"{100 * (r['off'] - r['on']):+.1f}"
            print(f"{c:>12}  {f'{b} 8N{s}':>11}  {share_text(r['on']):>6}  {share_text(r['off']):>6}  "
                  f"{diff:>8}  {'matched' if r['matched'] else 'DIFFER'}"
                  f"{'' if not r['problems'] else '  BAD'}")
    sizes = sorted({r["size"] for (fn, _), r in results.items() if fn is measure_progress})
    print(f"(bytes per transfer: {', '.join(str(s) for s in sizes)}, each sent with the line on and off in one "
          f"session; matched: both arrived unchanged)")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true",
                    help=f"rows {', '.join(QUICK_ROWS)}; 115200 baud with 1 and 2 stop bits and with XON/XOFF")
    ap.add_argument("--size", type=int, default=DEFAULT_SIZE, help="bytes per transfer (default 65536)")
    ap.add_argument("--jobs", type=int, default=4, help="DOSBox sessions at a time (default 4)")
    ap.add_argument("--cycles", nargs="+", help="rows, e.g. max 'fixed 8000'")
    ap.add_argument("--rates", nargs="+", type=parse_rate, help="columns, e.g. 115200/1 9600/2")
    which = ap.add_mutually_exclusive_group()
    which.add_argument("--progress-only", action="store_true",
                       help="only the progress line on/off table (" + ", ".join(PROGRESS_ROWS) + "; 115200 8N1 "
                       "and 8N2)")
    which.add_argument("--no-progress", action="store_true", help="without the progress line on/off table")
    ap.add_argument("--build", default=str(dosbox.find_build_dir()))
    args = ap.parse_args(argv[1:])
    build = Path(args.build)
    rows = [] if args.progress_only else args.cycles or (QUICK_ROWS if args.quick else ROWS)
    rates = args.rates or (QUICK_RATES if args.quick else RATES)
    for need in (build / "dos" / "WIREFEED.COM", build / "dos" / "BENCHAID.COM", dosbox.receiver_exe(build)):
        if not need.exists():
            print(f"line_rate.py: {need} is not built")
            return 1

    tasks = []
    for c, (b, s, flow) in [(c, line) for c in rows for line in rates]:
        size = args.size if b > 9600 else min(args.size, SLOW_LINE_SIZE)
        tasks.append((measure, (build, c, b, s, flow, size, len(tasks))))
    if not args.no_progress:
        for c, b, s in [(c, b, s) for c in PROGRESS_ROWS for b, s in PROGRESS_RATES]:
            tasks.append((measure_progress, (build, c, b, s, "none", args.size, len(tasks))))
    results = run_all(args.jobs, tasks)

    if rows:
        print()
        print_rate_table(rows, rates, results)
    if not args.no_progress:
        print()
        print_progress_table(results)
    return 0 if all(not r["problems"] for r in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
