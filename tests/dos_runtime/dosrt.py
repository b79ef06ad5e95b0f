#!/usr/bin/env python3
"""Runs DOSRT.COM in a headless DOSBox and checks every line it printed, the
CR LF line ends of its standard output and its exit code.

    python3 tests/dos_runtime/dosrt.py path/to/DOSRT.COM
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402

TEXT = b"115200\r\n1\r\n2f8,3\r\nlone\rcr\r\n\x1aafter the mark\r\n"
ALL = bytes((i * 7 + 3) & 0xFF for i in range(700))
S512 = bytes(range(256)) * 2
STDIN = b"  first\r\nsecond\r\n"


def text_view(raw):
    """What the program shows of a text-mode read: CR LF as \\n, up to 1Ah."""
    data = raw.split(b"\x1a")[0].replace(b"\r\n", b"\n")
    shown = "".join("\\n" if b == 10 else "\\r" if b == 13 else chr(b) for b in data)
    return shown, len(data)


def block_line(name, data):
    reads = []
    left = len(data)
    while True:
        n = min(256, left)
        left -= n
        # the end is found by the read that gets less than it asked for
        reads.append(f"{n}/{1 if n < 256 else 0}")
        if n < 256:
            break
    s = 0
    for b in data:
        s = (s * 31 + b) & 0xFFFFFFFF
    return f"{name}: {' '.join(reads)} total {len(data)} sum {s:08x} error 0"


def expected_lines():
    shown, count = text_view(TEXT)
    return [
        "[   42][42   ][00042][+42][-2147483648]",
        "[4294967295][2f8][ABC][1234abcd][70000][-115200]",
        "[com1][     right][left  ][abc][x][  y][%]",
        'snprintf 11 "123456-"',
        "snprintf too wide -1",
        'argc 3 argv0 "C:\\DOSRT.COM" "alpha" "beta" end null',
        'WFTEST "C:\\H\\SUB DIR"',
        "NOSUCHVAR (null)",
        f"text:{shown} count {count} eof 1 error 0",
        "fclose 0",
        block_line("ALL.BIN", ALL),
        block_line("S512.BIN", S512),
        'fscanf 1 1 1: 115200 1 "2f8,3"',
        'sscanf "2f8,3" 2 2f8 3',
        'sscanf "com1" 1 c 0',
        'sscanf "ffff,3" 2 ffff 3',
        'sscanf "2f8,3x" 2 2f8 3',
        'sscanf "2f8" 1 2f8 0',
        'sscanf ",3" 0 0 0',
        'sscanf "3f8,4,9" 2 3f8 4',
        'sscanf "" -1 0 0',
        "sscanf out of range 2 2147483647 -2147483648",
        'scanf 1 "first" 1 "second" -1',
        "fopen missing null errno 2",
        "On file NOSUCH.BIN open failed: No such file or directory",
        "fopen mode a null errno 22",
        "mode: Invalid argument",
        "fopen wb setvbuf 0 put 4 closed 0 read back 4 610a621a",
        "",
        "file read failed",
        ": Permission denied",
        "strerror Too many open files|Unknown error 999",
        "heap rings 1 zero 1 reuse clean 1 merged 1 zero-size 1 huge 1",
        "strings 8 11111|wir# C:\\H/ ababcd cdefef ,3",
        "compare 0 -1 -1 0 0 -1 -1 0 1",
        "strtol 760 -42 65535",
        # glibc's values where long has 32 bits (a -m32 build)
        "strtol range 2147483647 34 -2147483648 34 4294967295 34 4294967295 0 2147483647 34 -2147483648 0",
        "fputs,pc fwrite puts",
        'fgets "115200',  # fgets keeps the line ends
        '" "1',
        '" ungetc 2 2 end 1',
        "main returns 7",
        "handler 3",
        "handler 2",
        "handler 1, no line end, flushed at exit",
    ]


def check(step):
    failures = []
    raw = step.raw_stdout
    if b"\n" in raw.replace(b"\r\n", b""):
        failures.append("a line end without its CR")
    got = step.stdout.split("\n")
    want = expected_lines()
    for i, line in enumerate(want):
        have = got[i] if i < len(got) else "<missing>"
        if have != line:
            failures.append(f"line {i + 1}: expected {line!r}, got {have!r}")
    if len(got) > len(want):
        failures.append(f"extra output: {got[len(want):]!r}")
    return failures


def run(args):
    program = dosbox.dos_program(args, 0, "DOSRT.COM")
    with tempfile.TemporaryDirectory(prefix="wirefeed-dosrt-") as work:
        files = {"DOSRT.COM": program, "TEXT.TXT": TEXT, "ALL.BIN": ALL, "S512.BIN": S512, "IN.TXT": STDIN}
        session = dosbox.run_session(work, ["DOSRT.COM alpha  beta < IN.TXT"], files=files,
                                     env={"WFTEST": "C:\\H\\SUB DIR"}, timeout=60)
    step = session[0]
    sys.stdout.write(step.stdout + "\n")
    print(f"DOSBox {session.dosbox_seconds:.1f} s")
    return check(step) + dosbox.session_failures(session, exit_code=7)


if __name__ == "__main__":
    dosbox.main(run)
