#!/usr/bin/env python3
"""Runs DOS programs in a headless DOSBox whose COM ports are TCP null modems
to wirefeed-receiver processes on the host, and collects what each program
printed, its exit code and what each receiver got.

The DOSBox check scripts (tests/e2e/*.py, tests/dos_runtime/*.py) are built
on it; each shows what only the real .COM under DOSBox can show, and leaves
the rest to the host tests. A check script is:

    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
    from harness import dosbox  # noqa: E402

    def run(args):
        program = dosbox.dos_program(args, 0, "NAME.COM")
        with tempfile.TemporaryDirectory() as work:
            session = dosbox.run_session(work, ["NAME"], files={"NAME.COM": program})
        failures = dosbox.session_failures(session)
        ...                                 # append what else is wrong
        return failures

    if __name__ == "__main__":
        dosbox.main(run)

- main(run): the one entry point. run(args) gets the command-line
  arguments after the script's name and returns the failures, a list of
  messages (empty: all is well). main adds a failure for each receiver
  that had to be killed or ended with an unexpected status
  (Receiver.ending_failure), prints the verdict (verdict()) and ends the
  process with its exit code. A program that was not built
  (NotBuilt) is a failure too.
- verdict(name, failures): the one verdict printer, "FAIL: message" per
  failure, then "NAME: ok" or "NAME: N failure(s)"; returns 0 or 1.
- dos_program(args, index, default): the .COM named on the command line or
  build/dos/<default>; raises NotBuilt when it is missing.
- session_failures(session, step, exit_code): what every run is checked for,
  DOSBox ending in time and the step's exit code.
- Receiver, Step, run_session: the receivers, the DOS steps and the session.
  Receiver(..., chunk_log=True) also has the receiver log when each chunk
  arrived, at receiver.chunk_log (read it with harness.chunks).

Also runnable by hand:

    python3 tools/harness/dosbox.py --program build/dos/WIREFEED.COM --args DATA.BIN \
        --file DATA.BIN=somefile --file WIREFEED.CFG=cfgfile --serial1
"""

import argparse
import dataclasses
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE_DIR = HERE.parent.parent


def find_build_dir():
    env = os.environ.get("WIREFEED_BUILD_DIR")
    if env:
        return Path(env)
    return SOURCE_DIR / "build"


class NotBuilt(Exception):
    """A program a check needs is not in the build."""


def verdict(name, failures):
    """Prints a check script's verdict; returns its exit code."""
    for f in failures:
        print("FAIL:", f)
    print(f"{name}: ok" if not failures else f"{name}: {len(failures)} failure(s)")
    return 0 if not failures else 1


def main(run):
    """Runs run(command-line arguments), prints the verdict named after the
    script and exits with its code."""
    name = Path(sys.argv[0]).stem
    try:
        failures = list(run(sys.argv[1:]))
    except NotBuilt as e:
        failures = [f"not built: {e}"]
    failures += [f for f in (r.ending_failure() for r in Receiver.started) if f]
    sys.exit(verdict(name, failures))


def dos_program(args, index, default):
    """args[index] if given, else the build's dos/<default>."""
    program = Path(args[index]) if len(args) > index else find_build_dir() / "dos" / default
    if not program.exists():
        raise NotBuilt(program)
    return program


def session_failures(session, step=0, exit_code=0):
    """DOSBox timed out, or the step's exit code is not exit_code."""
    failures = []
    if session.timed_out:
        failures.append("DOSBox timed out")
    got = session[step].exit_code
    if got != exit_code:
        failures.append(f"exit code {got}, expected {exit_code}")
    return failures


def receiver_exe(build_dir=None):
    return Path(build_dir or find_build_dir()) / "tools" / "wirefeed-receiver"


class Receiver:
    """A wirefeed-receiver listening on a free loopback port.

    Start it before DOSBox: DOSBox connects once, at start-up. It must end
    by itself, with `status`, once DOSBox closes the link; main() fails the
    check of any receiver of the process that did not (ending_failure).
    Without a status given, the receiver's own rule decides: 0 when the link
    closed after what it was asked to do, 1 when no byte ever arrived."""

    started = []  # every receiver of this process, for main()

    def __init__(self, workdir, name="com1", args=(), build_dir=None, out=True, chunk_log=False, status=None):
        self.workdir = Path(workdir)
        self.name = name
        self.expected_status = status
        self.killed = False   # by wait(), at the end of its time
        self.stopped = False  # by stop(), on purpose
        self.ended_summary = None
        self.out_path = self.workdir / f"{name}.bin" if out else None
        self.chunk_log = self.workdir / f"{name}.chunks" if chunk_log else None
        self.port_file = self.workdir / f"{name}.port"
        self.summary_path = self.workdir / f"{name}.summary"
        self.stderr_path = self.workdir / f"{name}.stderr"
        cmd = [str(receiver_exe(build_dir)), "--listen", "0", "--port-file", str(self.port_file),
               "--quiet"]
        if self.out_path:
            cmd += ["--out", str(self.out_path)]
        if self.chunk_log:
            cmd += ["--timestamps", str(self.chunk_log)]
        cmd += [str(a) for a in args]
        self.cmd = cmd
        self.proc = subprocess.Popen(cmd, stdout=open(self.summary_path, "w"),
                                     stderr=open(self.stderr_path, "w"))
        Receiver.started.append(self)
        self.port = self._wait_for_port()

    def _wait_for_port(self, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.port_file.exists():
                text = self.port_file.read_text().strip()
                if text:
                    return int(text)
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError(f"receiver {self.name} did not start: "
                           f"{self.stderr_path.read_text() if self.stderr_path.exists() else ''}")

    def wait(self, timeout=30.0):
        """Its summary once it has ended; killed (a failure, see
        ending_failure) if it is still running after timeout seconds."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.killed = True
            self.proc.kill()
            self.proc.wait()
        self.ended_summary = self.summary()  # judged by main(), after the work folder is gone
        return self.ended_summary

    def ending_failure(self):
        """What was wrong with the way it ended, or None: killed by wait()
        at the end of its time, or ended with another status than the one
        expected. One that stop() ended, or that still runs, is not judged."""
        if self.killed:
            return f"receiver {self.name} was still running when its wait ran out, and was killed"
        status = self.proc.returncode
        expected = self.expected_status
        if expected is None:
            expected = 1 if self.received_nothing() else 0
        if self.stopped or status is None or status == expected:
            return None
        stderr = self.stderr_path.read_text().strip() if self.stderr_path.exists() else ""
        return (f"receiver {self.name} ended with status {status}, expected {expected}"
                + (f": {stderr}" if stderr else ""))

    def received_nothing(self):
        summary = self.ended_summary if self.ended_summary is not None else self.summary()
        return re.search(r"\breceived 0 bytes\b", summary) is not None

    def summary(self):
        return self.summary_path.read_text() if self.summary_path.exists() else ""

    def data(self):
        return self.out_path.read_bytes() if self.out_path and self.out_path.exists() else b""

    def stop(self):
        if self.proc.poll() is None:
            self.stopped = True
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


@dataclasses.dataclass
class Step:
    """One command of the DOS session. Its standard output is redirected to
    a file of the mounted drive; its exit code is caught with an errorlevel
    ladder (IF ERRORLEVEL n is true for n or more)."""
    command: str
    capture: bool = True


@dataclasses.dataclass
class StepResult:
    command: str
    stdout: str        # CR LF turned into \n
    raw_stdout: bytes
    exit_code: int     # -1 when the ladder did not run (DOSBox died)


@dataclasses.dataclass
class Session:
    steps: list
    dosbox_seconds: float
    timed_out: bool
    drive: Path        # the mounted C: folder, kept until the caller's tempdir goes

    def __getitem__(self, i):
        return self.steps[i]


LADDER_MAX = 9


def errorlevel_ladder(index):
    """Batch lines that write the last exit code (0..9, or 10 for 10 and
    more) to RCn.TXT."""
    rc = f"RC{index}.TXT"
    lines = [f"if errorlevel {LADDER_MAX + 1} goto r{index}_{LADDER_MAX + 1}"]
    for n in range(LADDER_MAX, 0, -1):
        lines.append(f"if errorlevel {n} goto r{index}_{n}")
    lines.append(f"echo 0 > {rc}")
    lines.append(f"goto d{index}")
    for n in range(1, LADDER_MAX + 2):
        lines += [f":r{index}_{n}", f"echo {n} > {rc}", f"goto d{index}"]
    lines.append(f":d{index}")
    return lines


def serial_line(n, receiver, transparent=True, rxdelay=None, extra=""):
    if receiver is None:
        return f"serial{n}=disabled"
    line = (f"serial{n}=nullmodem server:127.0.0.1 port:{receiver.port} "
            f"transparent:{1 if transparent else 0}")
    if rxdelay is not None:
        line += f" rxdelay:{rxdelay}"
    if extra:
        line += " " + extra
    return line


def batch_lines(steps):
    """The steps as RUN.BAT. DOSBox's autoexec holds only a few KiB, too
    little for many steps with their errorlevel ladders; a batch file has no
    such limit."""
    lines = []
    for i, step in enumerate(steps):
        lines.append(step.command + (f" > OUT{i}.TXT" if step.capture else ""))
        lines += errorlevel_ladder(i)
    return lines


def write_config(path, drive, steps, serial_lines, env, cycles):
    (Path(drive) / "RUN.BAT").write_bytes(("\r\n".join(batch_lines(steps)) + "\r\n").encode())
    autoexec = [f'mount c "{drive}"', "c:"]
    for name, value in env.items():
        autoexec.append(f"set {name}={value}")
    autoexec += ["call RUN.BAT", "exit"]
    conf = [
        "[sdl]", "fullscreen=false", "output=surface", "autolock=false",
        "[dosbox]", "machine=svga_s3", "memsize=16",
        "[cpu]", "core=auto", f"cycles={cycles}",
        "[mixer]", "nosound=true",
        "[speaker]", "pcspeaker=false", "tandy=off", "disney=false",
        "[sblaster]", "sbtype=none",
        "[gus]", "gus=false",
        "[midi]", "mpu401=none",
        "[joystick]", "joysticktype=none",
        "[serial]", *serial_lines,
        "[dos]", "xms=true", "ems=true", "umb=true",
        "[autoexec]", *autoexec,
    ]
    Path(path).write_text("\n".join(conf) + "\n")


def run_session(workdir, steps, serial=None, files=None, env=None, timeout=120.0,
                cycles="max", serial_options=None):
    """Runs `steps` in one DOSBox.

    serial: {1: Receiver or None, ...} for COM1..COM4 (missing ones disabled).
    files: {"DOSNAME.EXT": source path or bytes} copied to the C: drive.
    serial_options: {n: dict(transparent=..., rxdelay=..., extra=...)}.
    """
    workdir = Path(workdir)
    drive = workdir / "c"
    drive.mkdir(parents=True, exist_ok=True)
    home = workdir / "home"
    home.mkdir(exist_ok=True)
    for name, src in (files or {}).items():
        target = drive / name
        target.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(src, (bytes, bytearray)):
            target.write_bytes(src)
        else:
            shutil.copyfile(src, target)
    steps = [s if isinstance(s, Step) else Step(s) for s in steps]
    serial = serial or {}
    serial_options = serial_options or {}
    lines = [serial_line(n, serial.get(n), **serial_options.get(n, {})) for n in range(1, 5)]
    conf = workdir / "dosbox.conf"
    write_config(conf, drive, steps, lines, env or {}, cycles)
    run_env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=str(home))
    started = time.monotonic()
    timed_out = False
    with open(workdir / "dosbox.log", "w") as log:
        proc = subprocess.Popen(["dosbox", "-conf", str(conf)], stdout=log, stderr=subprocess.STDOUT,
                                env=run_env, cwd=workdir)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            proc.kill()
            proc.wait()
    seconds = time.monotonic() - started
    results = []
    for i, step in enumerate(steps):
        raw = _read_dos_file(drive, f"OUT{i}.TXT")
        rc_text = _read_dos_file(drive, f"RC{i}.TXT").decode(errors="replace").strip()
        results.append(StepResult(step.command, raw.replace(b"\r\n", b"\n").decode("latin-1"), raw,
                                  int(rc_text) if rc_text.isdigit() else -1))
    return Session(results, seconds, timed_out, drive)


def _read_dos_file(drive, name):
    # DOS may have written the name in any case.
    for p in drive.iterdir():
        if p.name.upper() == name.upper():
            return p.read_bytes()
    return b""


def run_by_hand(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True, help="the .COM to run")
    ap.add_argument("--args", default="", help="its command line")
    ap.add_argument("--file", action="append", default=[], help="DOSNAME=hostpath to copy to C:")
    ap.add_argument("--serial1", action="store_true", help="COM1 to a receiver")
    ap.add_argument("--receiver-args", default="", help="extra receiver arguments")
    ap.add_argument("--set", action="append", default=[], help="NAME=VALUE in the DOS environment")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    a = ap.parse_args(argv)
    work = Path(tempfile.mkdtemp(prefix="wirefeed-dosbox-"))
    files = {Path(a.program).name.upper(): a.program}
    for f in a.file:
        name, _, src = f.partition("=")
        files[name] = src
    receivers = {}
    if a.serial1:
        receivers[1] = Receiver(work, "com1", a.receiver_args.split())
    env = dict(s.split("=", 1) for s in a.set)
    prog = Path(a.program).name.upper()
    session = run_session(work, [f"{prog} {a.args}".strip()], receivers, files, env, a.timeout)
    step = session[0]
    sys.stdout.write(step.stdout)
    print(f"[exit code {step.exit_code}, DOSBox {session.dosbox_seconds:.1f} s"
          f"{', timed out' if session.timed_out else ''}]")
    for n, r in receivers.items():
        print(f"[COM{n}] {r.wait().strip()}")
    if a.keep:
        print(f"[work folder {work}]")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if step.exit_code == 0 and not session.timed_out else 1


if __name__ == "__main__":
    sys.exit(run_by_hand())
