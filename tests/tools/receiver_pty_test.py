#!/usr/bin/env python3
"""The receiver run whole, mostly on one end of a pseudo-terminal pair whose
other end plays the sender: what it keeps, writes, prints and exits with.

    receiver_pty_test.py RECEIVER [Lines|Refusals|Paced ...]

Lines, Refusals, Conventions, Hostile, Device and Endings do not depend on
timing. Paced runs the receiver as a slow device against a sender paced by
the wall clock; SendFlow and Waits use quiet whiles on it."""

import fcntl
import grp
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import resource
import tempfile
import termios
import threading
import time
import tty
import unittest
from pathlib import Path

EXE = None
XON, XOFF = 0x11, 0x13


def pattern(n):
    # Every byte value, in an order that changes from block to block.
    return bytes((i * 7 + (i >> 8)) & 0xFF for i in range(n))


class Line:
    """A pseudo-terminal pair: the receiver opens the device end, the test
    writes and reads the other."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.master)  # on Linux this sets the device end's modes
        self.device = os.ttyname(self.slave)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


# Set by the build for a receiver built with AddressSanitizer.
SANITIZED = os.environ.get("WIREFEED_SANITIZED") == "1"


class Run:
    def __init__(self, args, cwd, stdout=subprocess.PIPE, text=True, preexec_fn=None):
        self.proc = subprocess.Popen([EXE, "--quiet", *map(str, args)], cwd=cwd, stdout=stdout,
                                     stderr=subprocess.PIPE, text=text, preexec_fn=preexec_fn)

    def finish(self, timeout=20):
        try:
            self.stdout, self.stderr = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
            raise
        return self.proc.returncode


def wait_for_size(path, size, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if path.exists() and path.stat().st_size >= size:
            return
        time.sleep(0.01)


def staged(out):
    """The hidden file beside `out` that --out writes until the end, or None."""
    found = sorted(out.parent.glob(f".{out.name}.??????"))
    return found[0] if found else None


def wait_for_output(out, size, timeout=10):
    """Waits until --out holds `size` bytes, under its staged name."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        path = staged(out)
        if path and path.stat().st_size >= size:
            return
        time.sleep(0.01)
    raise AssertionError(f"{out} never reached {size} bytes")


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)
        self.line = Line()

    def tearDown(self):
        self.line.close()
        self.tmp.cleanup()

    def receive(self, args, write=b"", timeout=20):
        run = Run(["--device", self.line.device, *args], self.dir)
        if write:
            os.write(self.line.master, write)
        return run, run.finish(timeout)


class Lines(Case):
    def test_every_byte_value_arrives_unchanged(self):
        payload = bytes(range(256)) * 16
        out = self.dir / "got.bin"
        run = Run(["--device", self.line.device, "--baud", "9600", "--stop-bits", "2", "--out", out,
                   "--count", len(payload)], self.dir)
        for i in range(0, len(payload), 512):
            os.write(self.line.master, payload[i:i + 512])
        self.assertEqual(run.finish(), 0, run.stderr)
        self.assertEqual(out.read_bytes(), payload)
        self.assertRegex(run.stdout, rf"^received {len(payload)} bytes in [0-9.]+ s, "
                                     r"([0-9]+ B/s, [0-9.]+% of |rate n/a \()9600 8N2")

    def test_count_takes_exactly_that_many_bytes(self):
        payload = pattern(100)
        out = self.dir / "got.bin"
        run, rc = self.receive(["--out", out, "--count", 10], write=payload)
        self.assertEqual(rc, 0, run.stderr)
        self.assertEqual(out.read_bytes(), payload[:10])
        self.assertTrue(run.stdout.startswith("received 10 bytes in "), run.stdout)

    def test_a_stop_signal_keeps_every_byte_and_prints_the_summary(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(signal=sig.name):
                payload = pattern(1000)
                out = self.dir / f"{sig.name}.bin"
                run = Run(["--device", self.line.device, "--out", out], self.dir)
                os.write(self.line.master, payload)
                wait_for_output(out, len(payload))
                run.proc.send_signal(sig)
                self.assertEqual(run.finish(), status, run.stderr)
                self.assertEqual(out.read_bytes(), payload)
                self.assertTrue(run.stdout.startswith("received 1000 bytes in "), run.stdout)

    def test_send_streams_a_regular_file(self):
        payload = pattern(200_000)
        (self.dir / "big.bin").write_bytes(payload)
        run = Run(["--device", self.line.device, "--send", "big.bin", "--count", 1], self.dir)
        got = bytearray()
        end = time.monotonic() + 20
        while len(got) < len(payload) and time.monotonic() < end:
            if select.select([self.line.master], [], [], 0.5)[0]:
                got += os.read(self.line.master, 65536)
        os.write(self.line.master, b"!")  # the one byte it waits for
        self.assertEqual(run.finish(), 0, run.stderr)
        self.assertEqual(bytes(got), payload)

    def test_send_flow_rts_on_a_device_leaves_the_holds_to_the_kernel(self):
        payload = pattern(5000)
        (self.dir / "send.bin").write_bytes(payload)
        run = Run(["--device", self.line.device, "--send", "send.bin", "--send-flow", "rts", "--count", 1],
                  self.dir)
        got = bytearray()
        while len(got) < len(payload) and select.select([self.line.master], [], [], 5)[0]:
            got += os.read(self.line.master, 65536)
        os.write(self.line.master, b"!")
        self.assertEqual(run.finish(), 0, run.stderr)
        self.assertEqual(bytes(got), payload)
        self.assertEqual(run.stdout.splitlines()[1], "sent 5000 of 5000 bytes")

    def test_expect_reports_the_outcome_in_line_and_status(self):
        payload = pattern(100)
        changed = bytearray(payload)
        changed[37] ^= 0x40
        cases = [
            (payload, 100, "all 100 bytes match", 0),
            (bytes(changed), 100, "first difference at offset 37", 3),
            (payload, 90, "short by 10 bytes", 3),
            (payload[:90], 100, "10 extra bytes", 3),
        ]
        for expected, count, verdict, status in cases:
            with self.subTest(verdict=verdict):
                (self.dir / "expected.bin").write_bytes(expected)
                run, rc = self.receive(["--count", count, "--expect", "expected.bin"], write=payload[:count])
                self.assertEqual(rc, status, run.stderr)
                self.assertEqual(run.stdout.splitlines()[-1], verdict)

    def test_a_write_failure_ends_with_an_error(self):
        os.mkdir(self.dir / "a-folder")
        cases = [
            (["--out", "/dev/full"], "cannot write /dev/full: No space left on device"),
            (["--events", "missing/events.txt", "--nontransparent"],
             "cannot write --events missing/events.txt: No such file or directory"),
            (["--events", "a-folder", "--nontransparent"], "cannot write --events a-folder: Is a directory"),
            (["--out", "a-folder"], "cannot write --out a-folder: Is a directory"),
            (["--timestamps", "missing/t.txt"], "cannot write --timestamps missing/t.txt: No such file or directory"),
        ]
        for args, error in cases:
            with self.subTest(error=error):
                run, rc = self.receive([*args, "--count", 100], write=pattern(100))
                self.assertEqual(rc, 1)
                self.assertIn(f"wirefeed-receiver: {error}\n", run.stderr)


class Refusals(unittest.TestCase):
    """Bad input ends at once with a clear message and status 1, and
    changes no file."""

    def test_each_refusal_names_its_reason(self):
        line = Line()
        self.addCleanup(line.close)
        cases = [
            (["--device", "/nonexistent", "--out", "keep.bin"], 1,
             "wirefeed-receiver: open /nonexistent: No such file or directory"),
            (["--listen", 0, "--port-file", "missing/port"], 1,
             "wirefeed-receiver: cannot write port file missing/port: No such file or directory"),
            (["--listen", 0, "--send", "/dev/zero"], 1, "wirefeed-receiver: --send /dev/zero is not a regular file"),
            (["--listen", 0, "--send", "."], 1, "wirefeed-receiver: --send . is not a regular file"),
            (["--listen", 0, "--script", "/dev/zero"], 1,
             "wirefeed-receiver: --script /dev/zero is not a regular file"),
            (["--listen", 0, "--expect", "missing.bin"], 1,
             "wirefeed-receiver: cannot read --expect missing.bin: No such file or directory"),
            (["--listen", 0, "--out", "./keep.bin", "--expect", "keep.bin"], 1,
             "wirefeed-receiver: --out ./keep.bin is the --expect file"),
            (["--listen", 0, "--pace", 1000, "--hold", "cts"], 2,
             "wirefeed-receiver: --hold cts over TCP needs --nontransparent"),
            (["--device", line.device, "--out", "keep.bin", "--pace", 1000, "--hold", "CTS"], 1,
             f"wirefeed-receiver: --hold cts needs the RTS line of {line.device}: Inappropriate ioctl for device"),
            (["--listen", 0, "--send-flow", "rts"], 2,
             "wirefeed-receiver: --send-flow rts over TCP needs --nontransparent"),
            (["--device", line.device, "--pace", 1000, "--hold", "cts", "--send-flow", "rts"], 2,
             "wirefeed-receiver: --hold cts and --send-flow rts cannot share the RTS line of a device"),
            (["--listen", 0, "--out", "-", "--timestamps", "-"], 2,
             "wirefeed-receiver: only --out can be - (standard output)"),
            (["--listen", 0, "--baud", 0], 2, "--baud: Value 0 not in range 1 to 4000000"),
            (["--listen", 0, "--count", -1], 2, "--count: must not be negative"),
            (["--listen", 0, "--idle-ms", -5], 2, "--idle-ms: must not be negative"),
            (["--listen", 0, "--bogus"], 2, "The following argument was not expected: --bogus"),
            (["--out", "keep.bin"], 2, "one of --listen, --connect and --device is needed"),
            (["--listen", 0, "--send-flow", "maybe"], 2, "--send-flow: maybe not in {xon,rts,none}"),
            (["--listen", 0, "--send-flow", "xon"], 2,
             "wirefeed-receiver: --send-flow needs something to send: --send (or --script, --modem)"),
            (["--connect", "127.0.0.1:99999"], 2,
             "--connect: '127.0.0.1:99999' is not HOST:PORT with PORT 1 to 65535"),
            (["--connect", "127.0.0.1:65536"], 2,
             "--connect: '127.0.0.1:65536' is not HOST:PORT with PORT 1 to 65535"),
            (["--connect", "127.0.0.1:0"], 2, "--connect: '127.0.0.1:0' is not HOST:PORT with PORT 1 to 65535"),
            (["--connect", "127.0.0.1:+80"], 2, "--connect: '127.0.0.1:+80' is not HOST:PORT with PORT 1 to 65535"),
            (["--connect", "localhost"], 2, "--connect: 'localhost' is not HOST:PORT with PORT 1 to 65535"),
            (["--listen", 70000], 2, "--listen: Value 70000 not in range 0 to 65535"),
            (["--listen", "-1"], 2, "--listen: Value -1 not in range 0 to 65535"),
            (["--device", line.device, "-b", 4000001], 2, "--baud: Value 4000001 not in range 1 to 4000000"),
            (["--device", line.device, "-b", "fast"], 2, "--baud: Value fast not in range 1 to 4000000"),
            (["--device", line.device, "--baud", "9600.5"], 2, "--baud: Value 9600.5 not in range 1 to 4000000"),
            (["--device", line.device, "--data-bits", 6], 2, "--data-bits: 6 not in {7,8}"),
            (["--device", line.device, "--parity", "yes"], 2, "--parity: yes not in {none,even,odd,mark,space}"),
            (["--listen", 0, "--until", "256"], 2, "--until: '256' is not a byte: a character, ^Z, 26 or 0x1a"),
            (["--listen", 0, "--until", "0x"], 2, "--until: '0x' is not a byte: a character, ^Z, 26 or 0x1a"),
            (["--listen", 0, "--until", "ab"], 2, "--until: 'ab' is not a byte: a character, ^Z, 26 or 0x1a"),
            (["--listen", 0, "--until", ""], 2, "--until: '' is not a byte: a character, ^Z, 26 or 0x1a"),
            (["--listen", 0, "--out", ""], 2, "--out: needs a file name"),
            (["--device", ""], 2, "--device: needs a file name"),
            (["--listen", 0, "--send", ""], 2, "--send: needs a file name"),
        ]
        for args, status, message in cases:
            with self.subTest(message=message), tempfile.TemporaryDirectory() as tmp:
                keep = Path(tmp) / "keep.bin"
                keep.write_bytes(b"kept")
                run = Run(args, tmp)
                self.assertEqual(run.finish(timeout=10), status, run.stderr)
                self.assertEqual(run.stderr.splitlines()[0], message)
                self.assertEqual(run.stdout, "")
                self.assertEqual(keep.read_bytes(), b"kept")
                self.assertEqual(sorted(p.name for p in Path(tmp).iterdir()), ["keep.bin"])


class SendFlow(unittest.TestCase):
    """--send held by the other end over a socket: XOFF/XON in its bytes, or
    its RTS in the line-state escapes. Held, nothing more arrives; released,
    the rest arrives exactly."""
    SIZE = 200_000
    CASES = [
        # args, bytes that hold, bytes that release, the line is escaped
        (["--send-flow", "xon"], b"a\x13b", b"\x11c", False),
        (["--send-flow", "RTS", "--nontransparent"], b"a\xff\x00b", b"\xff\x01c", True),
    ]

    def read_for(self, link, quiet):
        """What arrives until nothing has come for `quiet` seconds."""
        got = bytearray()
        while select.select([link], [], [], quiet)[0]:
            chunk = link.recv(65536)
            if not chunk:
                break
            got += chunk
        return bytes(got)

    def test_a_hold_stops_the_sending_and_a_release_sends_the_rest_exactly(self):
        payload = pattern(self.SIZE - 2) + b"\xff\xff"
        for args, hold, release, escaped in self.CASES:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as tmp:
                tmp = Path(tmp)
                (tmp / "send.bin").write_bytes(payload)
                run = Run(["--listen", 0, "--port-file", "port", "--out", "got.bin", "--send", "send.bin",
                           "--line-baud", 1_000_000, *args], tmp)
                wait_for_size(tmp / "port", 1)
                link = socket.create_connection(("127.0.0.1", int((tmp / "port").read_text())))
                self.addCleanup(link.close)
                got = b""
                if escaped:  # RTS starts low: nothing goes until it rises
                    self.assertEqual(self.read_for(link, 0.5), b"")
                    link.sendall(b"\xff\x01")
                while len(got) < 20_000 and select.select([link], [], [], 5)[0]:
                    got += link.recv(65536)
                link.sendall(hold)
                got += self.read_for(link, 1.0)
                self.assertLess(len(got), len(payload) * (2 if escaped else 1) - 20_000)
                self.assertEqual(self.read_for(link, 1.0), b"")
                link.sendall(release)
                end = time.monotonic() + 20
                wire = payload.replace(b"\xff", b"\xff\xff") if escaped else payload
                while len(got) < len(wire) and time.monotonic() < end:
                    got += self.read_for(link, 1.0)
                link.close()
                self.assertEqual(run.finish(), 0, run.stderr)
                self.assertEqual(got, wire)
                self.assertEqual((tmp / "got.bin").read_bytes(), b"abc")
                self.assertIn(f"\nsent {len(payload)} of {len(payload)} bytes, held 1 time\n", run.stdout)


def connect(port_file):
    wait_for_size(port_file, 1)
    return socket.create_connection(("127.0.0.1", int(port_file.read_text())))


class Conventions(Case):
    """What a Linux user expects of a command: --version, --help with
    examples, '-' for standard output, the end of a finished check."""

    def test_version_and_help(self):
        version = subprocess.run([EXE, "--version"], capture_output=True, text=True)
        self.assertEqual((version.returncode, version.stdout), (0, "wirefeed-receiver 1.2\n"))
        helped = subprocess.run([EXE, "--help"], capture_output=True, text=True)
        self.assertEqual(helped.returncode, 0)
        examples = helped.stdout.rstrip("\n").split("Examples:\n")[1].splitlines()
        self.assertEqual([line for line in examples if line.startswith("    ")], [
            "    wirefeed-receiver --listen 5000 --out got.bin --idle-ms 5000",
            "    wirefeed-receiver --device /dev/ttyS0 --baud 115200 --expect DATA.BIN --idle-ms 5000",
            "    wirefeed-receiver --listen 5000 --send DATA.BIN --send-flow xon --idle-ms 10000",
            "    wirefeed-receiver --device /dev/ttyUSB0 -b 9600 --data-bits 7 --parity even --stop-bits 2 --tape -o O1234.nc",
            "    wirefeed-receiver --listen 5000 -o got.txt --until ^Z --first-byte-ms 60000",
            "    wirefeed-receiver --device /dev/ttyS0 -b 76800 -o - --idle-ms 2000 | hexdump -C",
        ])
        self.assertIn("2 a bad command line", helped.stdout)
        self.assertEqual(subprocess.run([EXE, "-V"], capture_output=True, text=True).stdout, version.stdout)
        self.assertEqual(subprocess.run([EXE, "-h"], capture_output=True, text=True).stdout, helped.stdout)
        # Every value is named for what it is, not for its C++ type.
        self.assertEqual(re.findall(r"\b(?:UINT|INT|TEXT)\b", helped.stdout), [])
        for words in ("MS", "BYTES/S", "BAUD", "HOST:PORT", "none|even|odd|mark|space",
                      "Without --out the received bytes are not kept",
                      "--idle-ms counts from the first byte on the line (before 1.2 it counted from the start)"):
            self.assertIn(words, helped.stdout)

    def test_out_dash_puts_the_data_alone_on_standard_output(self):
        payload = pattern(3000)
        run = Run(["--device", self.line.device, "--out", "-", "--count", len(payload)], self.dir, text=False)
        os.write(self.line.master, payload)
        self.assertEqual(run.finish(), 0, run.stderr)
        self.assertEqual(run.stdout, payload)
        self.assertTrue(run.stderr.startswith(b"received 3000 bytes in "), run.stderr)

    def test_out_dash_without_a_standard_output_is_refused(self):
        run = Run(["--device", self.line.device, "--out", "-", "--count", 10], self.dir,
                  preexec_fn=lambda: os.close(1))
        self.assertEqual(run.finish(), 1, run.stderr)
        self.assertEqual(run.stderr.splitlines()[0],
                         "wirefeed-receiver: cannot write --out to standard output: Bad file descriptor")

    def test_ctrl_c_after_every_expected_byte_matched_is_an_ordinary_end(self):
        payload = pattern(1000)
        cases = [
            (payload, signal.SIGINT, "all 1000 bytes match", 0),
            (payload + b"more", signal.SIGINT, "short by 4 bytes", 130),
            (payload, signal.SIGTERM, "all 1000 bytes match", 143),
        ]
        for expected, sig, verdict, status in cases:
            with self.subTest(verdict=verdict, signal=sig.name):
                (self.dir / "expected.bin").write_bytes(expected)
                out = self.dir / f"got-{len(expected)}-{sig.name}.bin"
                run = Run(["--device", self.line.device, "--out", out, "--expect", "expected.bin"], self.dir)
                os.write(self.line.master, payload)
                wait_for_output(out, len(payload))
                run.proc.send_signal(sig)
                self.assertEqual(run.finish(), status, run.stderr)
                self.assertEqual(run.stdout.splitlines()[-1], verdict)

    def test_a_summary_that_cannot_be_written_is_a_failure(self):
        reader, writer = os.pipe()
        os.close(reader)
        self.addCleanup(os.close, writer)
        full = open("/dev/full", "w")
        self.addCleanup(full.close)
        cases = [
            ("/dev/full", full, None, "No space left on device"),
            ("a closed pipe", writer, None, "Broken pipe"),
            ("no standard output", subprocess.PIPE, lambda: os.close(1), "Bad file descriptor"),
        ]
        for name, stdout, preexec_fn, reason in cases:
            with self.subTest(stdout=name):
                run = Run(["--device", self.line.device, "--out", "/dev/null", "--count", 10], self.dir, stdout=stdout,
                          preexec_fn=preexec_fn)
                os.write(self.line.master, pattern(10))
                self.assertEqual(run.finish(), 1, run.stderr)
                self.assertEqual(run.stderr, f"wirefeed-receiver: cannot write the summary: {reason}\n")


class Hostile(Case):
    """Peers and outputs that do not play along: every byte that came is
    kept and counted, memory stays bounded, a stop signal always ends it."""

    def test_a_reset_while_replying_still_reads_every_byte_that_came(self):
        out, port_file = self.dir / "got.bin", self.dir / "port"
        run = Run(["--listen", 0, "--port-file", port_file, "--modem", "--out", out], self.dir)
        link = connect(port_file)
        self.addCleanup(link.close)
        first, second = b"AT\r" * 1000, b"AT\r" * 10000
        link.sendall(first)
        wait_for_output(out, len(first))
        self.assertTrue(select.select([link], [], [], 10)[0])  # replies wait, unread
        # Stopped, the receiver has the rest queued when the reset comes.
        run.proc.send_signal(signal.SIGSTOP)
        try:
            link.sendall(second)
            end = time.monotonic() + 10
            while time.monotonic() < end and fcntl.ioctl(link, termios.TIOCOUTQ, b"\0\0\0\0") != b"\0" * 4:
                time.sleep(0.01)
            link.close()  # with replies unread: a reset
        finally:
            run.proc.send_signal(signal.SIGCONT)
        self.assertEqual(run.finish(), 1, run.stderr)
        self.assertEqual(out.read_bytes(), first + second)
        self.assertTrue(run.stdout.startswith("received 33000 bytes in "), run.stdout)
        self.assertEqual(run.stderr.splitlines()[-1],
                         "wirefeed-receiver: cannot write to the link: Connection reset by peer")

    def test_replies_nobody_reads_are_dropped_and_counted_in_bounded_memory(self):
        limit = 60 << 20
        port_file = self.dir / "port"
        # AddressSanitizer's shadow memory reserves far more address space
        # than any limit this test could set, so a sanitized receiver is
        # held to a peak resident size instead.
        bound = None if SANITIZED else lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        run = Run(["--listen", 0, "--port-file", port_file, "--modem"], self.dir, preexec_fn=bound)
        link = connect(port_file)
        self.addCleanup(link.close)
        lines = 30 << 20  # replies for them would take 120 MiB
        link.sendall(b"\r" * lines)
        link.shutdown(socket.SHUT_WR)
        while link.recv(65536):
            pass
        self.assertEqual(run.finish(), 0, run.stderr)
        if SANITIZED:  # the replies unbounded would take 120 MiB
            self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss << 10, 100 << 20)
        m = re.search(r"^answered (\d+) command lines, dropped (\d+) replies the other end did not read$",
                      run.stdout, re.MULTILINE)
        self.assertIsNotNone(m, run.stdout)
        self.assertEqual(int(m.group(1)), lines)
        self.assertGreater(int(m.group(2)), lines - (8 << 20))

    def fifo_with_a_silent_reader(self, name):
        fifo = self.dir / name
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        return fifo, reader

    def test_a_stop_signal_ends_a_write_to_an_output_nobody_reads(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig.name):
                fifo, reader = self.fifo_with_a_silent_reader(sig.name)
                run = Run(["--device", self.line.device, "--out", fifo], self.dir)
                threading.Thread(target=os.write, args=(self.line.master, pattern(200_000)), daemon=True).start()
                end = time.monotonic() + 10
                # Blocked: the pipe holds most of its 64 KiB and takes no more.
                queued, before = 0, -1
                while time.monotonic() < end and (queued < 32768 or queued != before):
                    before = queued
                    time.sleep(0.3)
                    queued = int.from_bytes(fcntl.ioctl(reader, termios.FIONREAD, b"\0" * 4), sys.byteorder)
                self.assertGreaterEqual(queued, 32768)
                run.proc.send_signal(sig)
                self.assertEqual(run.finish(timeout=10), status, run.stderr)
                self.assertRegex(run.stdout, r"^received \d+ bytes in ")
                termios.tcflush(self.line.master, termios.TCIOFLUSH)

    def test_a_stop_signal_while_the_output_waits_for_its_reader(self):
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        run = Run(["--device", self.line.device, "--out", fifo], self.dir)
        time.sleep(0.3)  # at any point, before the open or in it
        run.proc.send_signal(signal.SIGINT)
        self.assertEqual(run.finish(timeout=10), 130, run.stderr)
        self.assertEqual(run.stderr, "")
        self.assertTrue(run.stdout.startswith("received 0 bytes in "), run.stdout)


# The kernel's termios2 (TCGETS2): flags, line discipline, control
# characters, then the input and output rates as plain numbers.
TCGETS2 = 0x802C542A
TERMIOS2 = struct.Struct("<IIIIB19sII")
TIOCEXCL, TIOCNXCL, TIOCGEXCL = 0x540C, 0x540D, 0x80045440


def line_modes(fd):
    """(cflag, input baud, output baud) of a terminal, any rate included."""
    t = TERMIOS2.unpack(fcntl.ioctl(fd, TCGETS2, bytes(TERMIOS2.size)))
    return t[2], t[6], t[7]


def wait_until_raw(fd, proc, timeout=10):
    """Waits until the receiver has set the line up: echo and line editing off."""
    end = time.monotonic() + timeout
    while time.monotonic() < end and proc.poll() is None:
        if not termios.tcgetattr(fd)[3] & (termios.ECHO | termios.ICANON):
            return
        time.sleep(0.01)
    raise AssertionError("the receiver never set the line up")


# A root test runner opens any device: the refusals a user meets are seen
# from another user's run.
AS_NOBODY = dict(user=65534, group=65534, extra_groups=[], cwd="/") if os.geteuid() == 0 else {}


class Device(Case):
    """What the receiver does to the device itself: the line format it sets,
    the lock it takes, the modes it puts back."""

    def setUp(self):
        super().setUp()
        # A line as a shell leaves it: cooked, echoing, 9600 baud.
        modes = termios.tcgetattr(self.line.slave)
        modes[0] |= termios.ICRNL | termios.IXON
        modes[1] |= termios.OPOST
        modes[2] = (modes[2] & ~termios.CLOCAL) | termios.HUPCL
        modes[3] |= termios.ECHO | termios.ICANON | termios.ISIG
        modes[4] = modes[5] = termios.B9600
        modes[6][termios.VMIN] = 1
        termios.tcsetattr(self.line.slave, termios.TCSANOW, modes)
        self.found = termios.tcgetattr(self.line.slave), line_modes(self.line.slave)

    def start(self, args, **kw):
        run = Run(["--device", self.line.device, *args], self.dir, **kw)
        wait_until_raw(self.line.slave, run.proc)
        return run

    def assert_put_back(self):
        self.assertEqual((termios.tcgetattr(self.line.slave), line_modes(self.line.slave)), self.found)

    def test_the_line_is_put_back_on_every_ending(self):
        cases = [
            ("--count reached", ["--count", 3], None, 0),
            ("SIGINT", [], signal.SIGINT, 130),
            ("SIGTERM", [], signal.SIGTERM, 143),
            ("SIGHUP", [], signal.SIGHUP, 129),
            ("SIGQUIT", [], signal.SIGQUIT, 131),
        ]
        for name, args, sig, status in cases:
            with self.subTest(ending=name):
                run = self.start(["-b", 115200, "--out", "got.bin", *args])
                self.assertNotEqual(line_modes(self.line.slave)[2], 9600)
                os.write(self.line.master, b"abc")
                if sig:
                    wait_for_output(self.dir / "got.bin", 3)
                    run.proc.send_signal(sig)
                self.assertEqual(run.finish(), status, run.stderr)
                self.assertEqual((self.dir / "got.bin").read_bytes(), b"abc")
                self.assert_put_back()

    def test_the_line_is_put_back_when_the_run_fails_after_the_open(self):
        run = Run(["--device", self.line.device, "--pace", 1000, "--hold", "cts"], self.dir)
        self.assertEqual(run.finish(), 1, run.stderr)
        self.assertIn("needs the RTS line", run.stderr)
        self.assert_put_back()

    def test_a_device_in_use_is_refused_and_left_alone(self):
        first = self.start(["--out", "got.bin", "--count", 6, "--data-bits", 7])
        taken = termios.tcgetattr(self.line.slave), line_modes(self.line.slave)
        second = Run(["--device", self.line.device, "--out", "other.bin", "-b", 300], self.dir)
        self.assertEqual(second.finish(), 1, second.stderr)
        self.assertEqual(second.stderr.splitlines()[0],
                         f"wirefeed-receiver: {self.line.device} is in use: another program has it locked")
        self.assertEqual((termios.tcgetattr(self.line.slave), line_modes(self.line.slave)), taken)
        # Other programs may not even open it, as with TIOCEXCL for a user
        # without the right to override it.
        os.chmod(self.line.device, 0o666)
        probe = [EXE, "--device", self.line.device, "--out", "/dev/null", "--first-byte-ms", "1"]
        opened = subprocess.run(probe, capture_output=True, text=True, timeout=10, **AS_NOBODY)
        self.assertEqual(opened.stderr.splitlines()[0],
                         f"wirefeed-receiver: open {self.line.device}: Device or resource busy (another program "
                         "has it open for itself alone)")
        os.write(self.line.master, b"abcdef")
        self.assertEqual(first.finish(), 0, first.stderr)
        self.assertEqual((self.dir / "got.bin").read_bytes(), b"abcdef")
        self.assertFalse((self.dir / "other.bin").exists())
        opened = subprocess.run(probe, capture_output=True, text=True, timeout=10, **AS_NOBODY)
        self.assertEqual(opened.stderr.splitlines()[-1], "wirefeed-receiver: nothing arrived within --first-byte-ms 1")

    @unittest.skipUnless(os.geteuid() == 0, "only root opens a device another program holds exclusively")
    def test_a_device_held_exclusively_by_another_program_stays_so(self):
        fcntl.ioctl(self.line.slave, TIOCEXCL)
        try:
            run = self.start(["--out", "got.bin", "--count", 1])
            os.write(self.line.master, b"x")
            self.assertEqual(run.finish(), 0, run.stderr)
            exclusive = int.from_bytes(fcntl.ioctl(self.line.slave, TIOCGEXCL, bytes(4)), sys.byteorder)
        finally:
            fcntl.ioctl(self.line.slave, TIOCNXCL)
        self.assertEqual(exclusive, 1)

    def test_the_line_format_is_set_and_reported(self):
        # A pseudo-terminal's driver keeps the rate and the stop bits, but
        # always reads 8 bits without parity: the rest shows in the summary.
        csize = termios.CSTOPB
        cases = [
            (["-b", 9600, "--data-bits", 7, "--parity", "even", "--stop-bits", 2],
             termios.CSTOPB, 9600, "9600 7E2"),
            (["--baud", 1200, "--data-bits", 7, "--parity", "ODD"], 0, 1200, "1200 7O1"),
            (["-b", 76800, "--parity", "mark", "--stop-bits", 2], termios.CSTOPB, 76800, "76800 8M2"),
            (["-b", 250000, "--parity", "space"], 0, 250000, "250000 8S1"),
            (["-b", 3000000], 0, 3000000, "3000000 8N1"),
        ]
        for args, cflag, baud, name in cases:
            with self.subTest(line=name):
                run = self.start(["--out", "got.bin", "--count", 1, *args])
                got_cflag, ispeed, ospeed = line_modes(self.line.slave)
                self.assertEqual((got_cflag & csize, ispeed, ospeed), (cflag, baud, baud))
                os.write(self.line.master, b"x")
                self.assertEqual(run.finish(), 0, run.stderr)
                self.assertIn(f"({name})", run.stdout)

    def test_permission_denied_names_the_group_that_may_open_it(self):
        os.chmod(self.line.device, 0o660 if AS_NOBODY else 0)
        group = grp.getgrgid(os.stat(self.line.device).st_gid).gr_name
        run = subprocess.run([EXE, "--device", self.line.device, "--count", "1"], capture_output=True, text=True,
                             timeout=10, **AS_NOBODY)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stderr.splitlines()[0],
                         f"wirefeed-receiver: open {self.line.device}: Permission denied (the device is for "
                         f"group {group}: sudo usermod -aG {group} \"$USER\", then log in again)")


class Tcp(unittest.TestCase):
    """The receiver listening, the test the other end of the connection."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = Path(self.tmp.name)

    def listen(self, args, **kw):
        port_file = self.dir / "port"
        port_file.unlink(missing_ok=True)
        run = Run(["--listen", 0, "--port-file", port_file, *args], self.dir, **kw)
        link = connect(port_file)
        self.addCleanup(link.close)
        return run, link

    def read_all(self, link, size, timeout=20):
        got = bytearray()
        end = time.monotonic() + timeout
        while len(got) < size and time.monotonic() < end and select.select([link], [], [], 1)[0]:
            chunk = link.recv(65536)
            if not chunk:
                break
            got += chunk
        return bytes(got)


class Endings(Tcp):
    """How a run ends, and what it leaves behind, whatever the peer does."""

    def test_a_run_that_received_nothing_fails_and_leaves_the_file_alone(self):
        cases = [
            ("the peer closes", [], "wirefeed-receiver: nothing arrived"),
            ("--first-byte-ms runs out", ["--first-byte-ms", 200],
             "wirefeed-receiver: nothing arrived within --first-byte-ms 200"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                out = self.dir / "got.bin"
                out.write_bytes(b"kept")
                run, link = self.listen(["-o", out, *args])
                if not args:
                    link.close()
                self.assertEqual(run.finish(), 1, run.stderr)
                self.assertEqual(run.stderr.splitlines()[-1], message)
                self.assertTrue(run.stdout.startswith("received 0 bytes"), run.stdout)
                self.assertEqual(out.read_bytes(), b"kept")
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["got.bin", "port"])
                link.close()

    def test_out_takes_the_place_of_its_file_only_at_the_end(self):
        out = self.dir / "got.bin"
        out.write_bytes(b"the old file")
        os.chmod(out, 0o640)
        payload = pattern(5000)
        run, link = self.listen(["--out", out])
        link.sendall(payload)
        wait_for_output(out, len(payload))
        self.assertEqual(out.read_bytes(), b"the old file")
        link.close()
        self.assertEqual(run.finish(), 0, run.stderr)
        self.assertEqual(out.read_bytes(), payload)
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o640)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["got.bin", "port"])

    def test_a_killed_run_leaves_the_old_file_whole(self):
        out = self.dir / "got.bin"
        out.write_bytes(b"the old file")
        run, link = self.listen(["--out", out])
        link.sendall(pattern(5000))
        wait_for_output(out, 5000)
        run.proc.kill()
        run.finish()
        self.assertEqual(out.read_bytes(), b"the old file")

    def test_without_out_a_warning_says_the_bytes_are_not_kept(self):
        cases = [
            ([], True),
            (["--out", "/dev/null"], False),
            (["--out", "-"], False),
        ]
        for args, warned in cases:
            with self.subTest(args=args):
                run, link = self.listen(args)
                link.sendall(b"abc")
                link.close()
                self.assertEqual(run.finish(), 0, run.stderr)
                warning = ("wirefeed-receiver: warning: without --out the received bytes are not kept "
                           "(--out FILE keeps them, --out - writes them to standard output)")
                self.assertEqual(warning in run.stderr.splitlines(), warned, run.stderr)

    def test_a_terminator_or_a_closed_tape_ends_the_run(self):
        tape = b"\0\0\0\x12%\nO1234\nG0 X1 Y2\nM30\n%"
        cases = [
            (["--until", "0x1a"], b"hello\x1aafter", b"hello\x1a"),
            (["--until", "^Z"], b"hello\x1aafter", b"hello\x1a"),
            (["--until", "26", "--count", 3], b"hello\x1a", b"hel"),
            (["--until", "!"], b"ab!cd!", b"ab!"),
            (["--tape"], tape + b"\n\0\0\0", tape),
            (["--tape", "--nontransparent"], (tape + b"\xff\xff\0").replace(b"\0", b"\xff\xff"),
             tape.replace(b"\0", b"\xff")),
        ]
        for args, sent, kept in cases:
            with self.subTest(args=args):
                out = self.dir / "got.bin"
                run, link = self.listen(["--out", out, *args])
                link.sendall(sent)
                # The link stays open: the bytes alone end the run.
                self.assertEqual(run.finish(), 0, run.stderr)
                self.assertEqual(out.read_bytes(), kept)
                self.assertTrue(run.stdout.startswith(f"received {len(kept)} bytes"), run.stdout)
                link.close()

    def test_send_alone_ends_once_the_file_has_left(self):
        payload = pattern(300_000)
        (self.dir / "send.bin").write_bytes(payload)
        run, link = self.listen(["--send", "send.bin"])
        got = self.read_all(link, len(payload))
        # The peer stays connected and silent: only the sending ends the run.
        self.assertEqual(run.finish(), 0, run.stderr)
        self.assertEqual(got, payload)
        self.assertEqual(run.stdout.splitlines(),
                         ["received 0 bytes in 0.00 s, rate n/a (115200 8N1, assumed: --line-baud sets it)",
                          "sent 300000 of 300000 bytes"])

    def test_a_send_cut_short_by_the_peer_fails(self):
        (self.dir / "send.bin").write_bytes(pattern(20000))
        run, link = self.listen(["--send", "send.bin", "--send-flow", "xon", "--line-baud", 57600])
        got = link.recv(100)
        link.sendall(bytes([XOFF]))
        link.close()  # while it holds
        self.assertEqual(run.finish(), 1, run.stderr)
        sent = re.search(r"^sent (\d+) of 20000 bytes, held 1 time$", run.stdout, re.M)
        self.assertIsNotNone(sent, run.stdout)
        self.assertLess(int(sent.group(1)), 20000)
        self.assertGreaterEqual(int(sent.group(1)), len(got))
        self.assertEqual(run.stderr.splitlines()[-1],
                         f"wirefeed-receiver: --send send.bin did not get out whole: {sent.group(1)} of 20000 "
                         "bytes sent")

    def test_the_summary_names_the_line_it_measured_against(self):
        cases = [
            ([], "115200 8N1, assumed: --line-baud sets it"),
            (["-b", 9600], "9600 8N1"),
            (["--line-baud", 38400, "--data-bits", 7, "--parity", "even"], "38400 7E1"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                run, link = self.listen(["--out", "/dev/null", *args])
                link.sendall(b"x")
                link.close()
                self.assertEqual(run.finish(), 0, run.stderr)
                self.assertEqual(run.stdout, f"received 1 bytes in 0.00 s, rate n/a ({line})\n")


class Waits(Tcp):
    """Waits on the wall clock: the peer is slower than --idle-ms on
    purpose, by a wide margin."""

    def test_idle_counts_from_the_first_byte(self):
        out = self.dir / "got.bin"
        run, link = self.listen(["--out", out, "--idle-ms", 300])
        time.sleep(1.0)  # a peer slow to start
        self.assertIsNone(run.proc.poll())
        link.sendall(b"late")
        # Nothing more: after 300 ms of quiet it ends by itself.
        self.assertEqual(run.finish(), 0, run.stderr)
        self.assertEqual(out.read_bytes(), b"late")

    def test_a_hold_longer_than_idle_ms_is_not_idle(self):
        payload = pattern(20000)
        (self.dir / "send.bin").write_bytes(payload)
        run, link = self.listen(["--send", "send.bin", "--send-flow", "xon", "--line-baud", 57600,
                                 "--idle-ms", 300])
        got = link.recv(100)
        link.sendall(bytes([XOFF]))
        got += self.read_all(link, len(payload), timeout=1.5)  # held three times --idle-ms and more
        self.assertIsNone(run.proc.poll())
        self.assertLess(len(got), len(payload))
        link.sendall(bytes([XON]))
        got += self.read_all(link, len(payload) - len(got))
        self.assertEqual(run.finish(), 0, run.stderr)
        self.assertEqual(got, payload)
        self.assertIn("sent 20000 of 20000 bytes, held 1 time", run.stdout)


def summary_figures(stdout):
    return {k: int(v) for k, v in re.findall(r"^(pauses|overflow) (\d+)$", stdout, re.MULTILINE)}


class Paced(Case):
    """A sender that writes 16 bytes every 2 ms (8 KB/s) into a device that
    takes 2000 bytes/s with a 1024-byte buffer."""
    PAYLOAD = pattern(8192)
    PACE = ["--pace", 2000, "--buffer", 1024]

    def feed(self, write, read, obey):
        """Writes the payload, reading the receiver's replies between writes;
        obey(reply bytes, held) says whether the sender is held now."""
        held, pauses, at = False, 0, 0
        self.fed_from = time.monotonic()
        end = self.fed_from + 30
        while at < len(self.PAYLOAD) and time.monotonic() < end:
            reply = read(0.002)
            if reply:
                now_held = obey(reply, held)
                pauses += now_held and not held
                held = now_held
            if not held:
                write(self.PAYLOAD[at:at + 16])
                at += 16
        return pauses

    def check(self, run, rc, out, holds):
        self.assertEqual(rc, 0, run.stderr)
        self.assertEqual(out.read_bytes(), self.PAYLOAD)
        figures = summary_figures(run.stdout)
        self.assertEqual(sorted(figures), ["overflow", "pauses"], run.stdout)
        if holds:
            self.assertGreater(figures["pauses"], 10)
            self.assertEqual(figures["overflow"], 0)
        else:
            self.assertEqual(figures["pauses"], 0)
            # In the time the feed took, the device cannot have taken more.
            taken = 2000 * (time.monotonic() - self.fed_from)
            self.assertGreaterEqual(figures["overflow"], len(self.PAYLOAD) - 1024 - taken)
            self.assertGreater(figures["overflow"], 0)
        return figures

    def assert_pauses_seen(self, figures, pauses):
        # The last hold may come after the last write, unseen by the feed.
        self.assertIn(figures["pauses"] - pauses, (0, 1), (figures, pauses))

    def pty_read(self, timeout):
        return os.read(self.line.master, 64) if select.select([self.line.master], [], [], timeout)[0] else b""

    def test_xoff_holds_the_sender_so_nothing_overflows(self):
        out = self.dir / "got.bin"
        run = Run(["--device", self.line.device, "--out", out, "--count", len(self.PAYLOAD), *self.PACE,
                   "--hold", "xon"], self.dir)

        def obey(reply, held):
            for b in reply:
                held = {XOFF: True, XON: False}.get(b, held)
            return held

        pauses = self.feed(lambda b: os.write(self.line.master, b), self.pty_read, obey)
        figures = self.check(run, run.finish(), out, holds=True)
        self.assert_pauses_seen(figures, pauses)

    def test_without_a_hold_the_device_overflows(self):
        out = self.dir / "got.bin"
        run = Run(["--device", self.line.device, "--out", out, "--count", len(self.PAYLOAD), *self.PACE,
                   "--hold", "none"], self.dir)
        self.assertEqual(self.feed(lambda b: os.write(self.line.master, b), self.pty_read, lambda r, h: h), 0)
        self.check(run, run.finish(), out, holds=False)

    def test_cts_holds_an_emulated_pc_through_line_state_escapes(self):
        out = self.dir / "got.bin"
        port_file = self.dir / "port"
        run = Run(["--listen", 0, "--port-file", port_file, "--nontransparent", "--out", out,
                   "--count", len(self.PAYLOAD), *self.PACE, "--hold", "cts"], self.dir)
        wait_for_size(port_file, 1)
        link = socket.create_connection(("127.0.0.1", int(port_file.read_text())))
        self.addCleanup(link.close)
        states = []

        def read(timeout):
            return link.recv(64) if select.select([link], [], [], timeout)[0] else b""

        def obey(reply, held):
            # FF then a state byte: bit 0 CTS, bit 1 DSR. No data comes back.
            self.assertEqual(len(reply) % 2, 0, reply)
            for i in range(0, len(reply), 2):
                self.assertEqual(reply[i], 0xFF, reply)
                states.append(reply[i + 1])
                held = not reply[i + 1] & 0x01
            return held

        escaped = lambda b: link.sendall(b.replace(b"\xff", b"\xff\xff"))
        pauses = self.feed(escaped, read, obey)
        figures = self.check(run, run.finish(), out, holds=True)
        self.assert_pauses_seen(figures, pauses)
        self.assertEqual(states[0], 0x03)  # ready at the start: CTS and DSR up
        self.assertEqual(set(states), {0x02, 0x03})


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]])
