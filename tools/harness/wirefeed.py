"""WIREFEED.COM sessions, for the end-to-end tests (tests/e2e/wirefeed_*.py)
and bench/wirefeed_rate.py: test data, settings files, a DOS session plan
in which every run of the program is framed by SNAPSHOT.COM, and the checks
every run gets (exact console text, exit code, machine state put back).

A plan turns each run into these DOS steps:

    copy CFGnn.CFG WIREFEED.CFG   (or del WIREFEED.CFG when it has none)
    SNAPSHOT > OUTa.TXT
    WIREFEED ARGS > OUTb.TXT      (exit code through the errorlevel ladder)
    SNAPSHOT > OUTc.TXT

so several runs can share one DOSBox; with one receiver on a port, the bytes
of consecutive runs arrive back to back and are split by the lengths
expected."""

import dataclasses
import os
import re
import sys
import tempfile
from pathlib import Path

from . import dosbox
from .chunks import read_chunks
from .messages import MSG, text

REPORT_CLEAN = text("MSG_LINE_REPORT", 0, 0, 0, 0)
NO_SETTINGS = MSG["MSG_NO_SETTINGS"]


def cannot_create(reason, *values):
    """"Cannot create COM port" with the reason MSG_REASON_<reason>."""
    return MSG["MSG_CANNOT_CREATE"] + text("MSG_REASON_" + reason, *values)
SNAPSHOT_LINES = 12  # 7 vectors, the PIC mask, 4 UARTs
SNAPSHOT_LINE = re.compile(r"^(vector [0-9a-f]{2} [0-9a-f]{4}:[0-9a-f]{4}|pic mask [0-9a-f]{2}|"
                           r"uart [0-9a-f]{3} ier [0-9a-f]{2} lcr [0-9a-f]{2} mcr [0-9a-f]{2} "
                           r"dll [0-9a-f]{2} dlm [0-9a-f]{2} scr [0-9a-f]{2} fifo [0-9a-f]{2})$")


CFG_KEPT = object()  # a Plan.run cfg: leave WIREFEED.CFG as the steps before made it


def done(n, report=REPORT_CLEAN):
    return text("MSG_SEND_DONE", n) + report


def received(n, report=REPORT_CLEAN):
    return text("MSG_RECEIVE_DONE", n) + report


def illegal(port):
    return text("MSG_ILLEGAL_PORT", port)


def from_settings(refusal, place="wirefeed.cfg"):
    """A refusal of a settings file's word, and the line that names the file."""
    return refusal + text("MSG_HINT_IN_SETTINGS", place)


def test_data(n, seed=0):
    """n bytes; the first 256 are every byte value once, starting with those
    a text-mode read would change or stop at (1Ah, CR LF, 00h, FFh); then an
    order that shifts from block to block and from seed to seed, so a lost,
    doubled, swapped or foreign byte shows."""
    head = [0x1A, 0x0D, 0x0A, 0x00, 0xFF]
    first = head + [v for v in (((i * 7 + seed * 31) & 0xFF) for i in range(256)) if v not in head]
    rest = (((i * 7 + (i >> 8) + seed * 31) & 0xFF) for i in range(256, max(256, n)))
    return bytes(first[:n]) + bytes(rest)


def settings(baud, stop, port, sep="\r\n"):
    return f"{baud}{sep}{stop}{sep}{port}{sep}".encode()


@dataclasses.dataclass
class Run:
    label: str
    step: int            # index of the WIREFEED step
    stdout: str = None   # expected console text, None: checked by the caller
    exit_code: int = 0
    port: int = None     # the COM port whose receiver gets the bytes
    data: bytes = b""    # what that receiver must get from this run
    # State the run is expected to leave changed: {"uart 3e8": {"scr": "55"}}
    changes: dict = dataclasses.field(default_factory=dict)


@dataclasses.dataclass
class HostFile:
    """A file for a receiver, written into the session folder when it starts."""
    name: str
    content: bytes


class Plan:
    """The DOS session of one test: files on C:, steps, expected runs."""

    def __init__(self, build=None):
        self.build = Path(build or dosbox.find_build_dir())
        dos = self.build / "dos"
        self.files = {"WIREFEED.COM": dos / "WIREFEED.COM", "SNAPSHOT.COM": dos / "SNAPSHOT.COM",
                      "TSRBREAK.COM": dos / "TSRBREAK.COM", "SCRGRAB.COM": dos / "SCRGRAB.COM",
                      "CONSOLE.COM": dos / "CONSOLE.COM"}
        self.steps = []
        self.runs = []
        self.env = {}
        self._cfgs = 0
        self._datas = {}

    def file(self, name, content):
        self.files[name] = content
        return name

    def work_file(self, name, content):
        return HostFile(name, bytes(content))

    def data_file(self, data):
        """A DOS name for these bytes (the same bytes share one file)."""
        key = bytes(data)
        if key not in self._datas:
            self._datas[key] = self.file(f"D{len(self._datas):02d}.BIN", key)
        return self._datas[key]

    def command(self, text, capture=False):
        self.steps.append(dosbox.Step(text, capture))
        return len(self.steps) - 1

    def run(self, label, cfg, args, stdout=None, exit_code=0, port=None, data=b"", command="WIREFEED",
            changes=None):
        """One framed run. cfg: the settings file's bytes, or None for no
        settings file in the current directory, or CFG_KEPT."""
        if cfg is CFG_KEPT:
            pass
        elif cfg is None:
            self.command("if exist WIREFEED.CFG del WIREFEED.CFG")
        else:
            name = self.file(f"CFG{self._cfgs:02d}.CFG", cfg)
            self._cfgs += 1
            self.command(f"copy {name} WIREFEED.CFG")
        self.command("SNAPSHOT", capture=True)
        step = self.command(f"{command} {args}".rstrip(), capture=True)
        self.command("SNAPSHOT", capture=True)
        r = Run(label, step, stdout, exit_code, port, bytes(data), changes or {})
        self.runs.append(r)
        return r


class Outcome:
    """A finished session and the failures found in it."""

    def __init__(self, plan, session, received, summaries):
        self.plan = plan
        self.session = session
        self.received = received
        self.summaries = summaries
        self.failures = []

    def fail(self, message):
        self.failures.append(message)

    def stdout(self, run):
        return self.session[run.step].stdout

    def check_runs(self, bytes_too=True):
        """Console text, exit code and snapshot equality of every run, and
        (bytes_too) the bytes of each port split among the runs that sent
        there."""
        if self.session.timed_out:
            self.fail("DOSBox timed out")
        for r in self.plan.runs:
            self._check_console(r)
            self._check_snapshot(r)
        if bytes_too:
            self._check_bytes()

    def _check_console(self, r):
        got = self.session[r.step]
        if r.stdout is not None and got.stdout != r.stdout:
            self.fail(f"{r.label}: stdout {got.stdout!r}, expected {r.stdout!r}")
        if got.exit_code != r.exit_code:
            self.fail(f"{r.label}: exit code {got.exit_code}, expected {r.exit_code}")

    def _check_snapshot(self, r):
        before = self.session[r.step - 1].stdout
        after = self.session[r.step + 1].stdout
        for failure in snapshot_failures(r.label, before, after, r.changes):
            self.fail(failure)

    def _check_bytes(self):
        ports = sorted({r.port for r in self.plan.runs if r.port is not None} | set(self.received))
        for n in ports:
            got = self.received.get(n, b"")
            pos = 0
            for r in (r for r in self.plan.runs if r.port == n):
                part = got[pos:pos + len(r.data)]
                if part != r.data:
                    self.fail(f"{r.label}: COM{n} got {describe_difference(part, r.data)}")
                pos += len(r.data)
            if len(got) != pos:
                self.fail(f"COM{n}: receiver got {len(got)} bytes, the runs sent {pos}")


def snapshot_failures(label, before, after, changes=None):
    """What differs between SNAPSHOT.COM's output before a run and after it,
    but for the changes expected ({"uart 3e8": {"scr": "55"}}), as failures."""
    lines = before.splitlines()
    if len(lines) != SNAPSHOT_LINES or not all(SNAPSHOT_LINE.match(x) for x in lines):
        return [f"{label}: the snapshot before the run is not {SNAPSHOT_LINES} state lines: {before!r}"]
    want = parse_snapshot(before)
    for key, fields in (changes or {}).items():
        want[key].update(fields)
    got = parse_snapshot(after)
    if got == want:
        return []
    diff = [f"{k}: {want.get(k)} -> {got.get(k)}" for k in sorted(set(want) | set(got))
            if want.get(k) != got.get(k)]
    return [f"{label}: machine state after the run not as expected: {'; '.join(diff)}"]


def parse_snapshot(text):
    """{"vector 08": {"at": "f000:fea5"}, "pic mask": {"value": "b8"},
    "uart 3f8": {"ier": "00", ...}} from SNAPSHOT.COM's lines."""
    state = {}
    for line in text.splitlines():
        words = line.split()
        key = " ".join(words[:2])
        if words[0] == "uart":
            state[key] = dict(zip(words[2::2], words[3::2]))
        else:
            state[key] = {"value": " ".join(words[2:])}
    return state


def describe_difference(got, want):
    if got == want:
        return "the expected bytes"
    n = min(len(got), len(want))
    first = next((i for i in range(n) if got[i] != want[i]), n)
    return f"{len(got)} of {len(want)} bytes, first difference at offset {first}"


def is_prefix(got, data):
    return data[:len(got)] == got


def execute(plan, receivers=None, serial_options=None, timeout=120.0, show=True, cycles="max", statuses=None):
    """Runs the plan in one DOSBox. receivers: {port: list of receiver
    arguments}; ports not named are disabled. Each receiver also records
    when each chunk arrived (outcome.chunks: port -> [Chunk(ms, offset,
    size)], see harness.chunks). statuses: {port: the status its receiver
    must end with}; where not given, the receiver's own rule (see
    dosbox.Receiver)."""
    keep = os.environ.get("WIREFEED_E2E_KEEP")  # a folder to keep the session in, for debugging
    with tempfile.TemporaryDirectory(prefix="wirefeed-e2e-", dir=keep) as work:
        if keep:
            work = tempfile.mkdtemp(prefix="session-", dir=keep)
            print(f"session folder {work}")
        started = {}
        files = dict(plan.files)
        try:
            for n, args in (receivers or {}).items():
                args = [host_path(work, a) for a in args]
                started[n] = dosbox.Receiver(work, f"com{n}", args, build_dir=plan.build, chunk_log=True,
                                             status=(statuses or {}).get(n))
            session = dosbox.run_session(work, plan.steps, serial=started, files=files, env=plan.env, timeout=timeout,
                                         serial_options=serial_options, cycles=cycles)
            summaries = {n: r.wait(timeout=15).strip() for n, r in started.items()}
        finally:
            for r in started.values():
                r.stop()
        received = {n: r.data() for n, r in started.items()}
        chunks = {n: read_chunks(r.chunk_log) for n, r in started.items()}
        session.drive = None  # the folder goes with the tempdir
    outcome = Outcome(plan, session, received, summaries)
    outcome.chunks = chunks
    if show:
        show_session(outcome)
    return outcome


def host_path(work, arg):
    if not isinstance(arg, HostFile):
        return arg
    path = Path(work) / arg.name
    path.write_bytes(arg.content)
    return path


def show_session(outcome):
    print(f"DOSBox {outcome.session.dosbox_seconds:.1f} s")
    for r in outcome.plan.runs:
        got = outcome.session[r.step]
        print(f"--- {r.label}: {got.command} (exit code {got.exit_code})")
        sys.stdout.write(got.stdout if got.stdout.endswith("\n") or not got.stdout else got.stdout + "\n")
    for n, s in outcome.summaries.items():
        print(f"[COM{n} receiver] {s}")


def require_programs(plan):
    """Raises dosbox.NotBuilt unless the plan's programs and the receiver
    are built."""
    missing = [str(p) for p in plan.files.values() if isinstance(p, Path) and not p.exists()]
    if not dosbox.receiver_exe(plan.build).exists():
        missing.append(str(dosbox.receiver_exe(plan.build)))
    if missing:
        raise dosbox.NotBuilt(", ".join(missing))
