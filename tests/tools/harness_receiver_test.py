#!/usr/bin/env python3
"""How the harness judges the way a receiver ended (tools/harness/dosbox.py,
Receiver.ending_failure, which dosbox.main adds to every check's verdict):
killed at the end of its wait, or ended with a status other than the one
expected, is a failure. Needs the receiver: WIREFEED_BUILD_DIR names the
build."""

import socket
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness.dosbox import Receiver  # noqa: E402


class ReceiverEndingTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.work.cleanup()

    def receiver(self, args, **kw):
        rx = Receiver(self.work.name, args=args, **kw)
        self.addCleanup(rx.stop)
        return rx

    def send(self, rx, data):
        with socket.create_connection(("127.0.0.1", rx.port)) as peer:
            peer.sendall(data)
        rx.wait(timeout=20)

    def test_one_that_ends_by_itself_with_its_status_passes(self):
        rx = self.receiver(["--count", "3"])
        self.send(rx, b"abc")
        self.assertEqual(rx.proc.returncode, 0)
        self.assertIsNone(rx.ending_failure())

    def test_one_still_running_when_its_wait_runs_out_fails(self):
        rx = self.receiver([])  # nothing ever connects
        rx.wait(timeout=0.2)
        self.assertIn("was killed", rx.ending_failure())

    def test_another_status_than_the_expected_one_fails(self):
        expect = Path(self.work.name) / "expect.bin"
        expect.write_bytes(b"abd")
        rx = self.receiver(["--expect", str(expect)])
        self.send(rx, b"abc")
        self.assertEqual(rx.proc.returncode, 3)  # the receiver's status for a mismatch
        self.assertIn("ended with status 3, expected 0", rx.ending_failure())

    def test_without_a_status_given_nothing_received_must_end_with_1(self):
        for name, status, failure in (("com1", None, None), ("com2", 0, "ended with status 1, expected 0")):
            rx = self.receiver([], name=name, status=status)
            self.send(rx, b"")  # connects and closes: no byte ever arrives
            self.assertEqual(rx.proc.returncode, 1)  # the receiver's status for nothing received
            if failure:
                self.assertIn(failure, rx.ending_failure())
            else:
                self.assertIsNone(rx.ending_failure())

    def test_the_expected_status_is_a_parameter(self):
        expect = Path(self.work.name) / "expect.bin"
        expect.write_bytes(b"abd")
        rx = self.receiver(["--expect", str(expect)], status=3)
        self.send(rx, b"abc")
        self.assertIsNone(rx.ending_failure())

    def test_one_the_harness_stopped_on_purpose_is_not_judged(self):
        rx = self.receiver([])
        rx.stop()
        self.assertIsNone(rx.ending_failure())


if __name__ == "__main__":
    unittest.main()
