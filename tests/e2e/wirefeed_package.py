#!/usr/bin/env python3
"""WIREFEED.ZIP as a DOS user gets it: it holds WIREFEED.COM (the program
just built), WIREFEED.TXT and WIREFEED.CFG and nothing else, all under 8.3
names; both text files have CR LF line ends only and lines of at most 78
columns; every 8.3 file name the guide mentions is one the package holds
or one of its examples. Then the archive is unpacked into a DOSBox drive,
and the program sends the guide with the sample settings file as it comes
(9600 baud, COM1): the receiver gets the guide byte for byte.

    python3 tests/e2e/wirefeed_package.py
"""

import re
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from harness import dosbox  # noqa: E402
from harness import wirefeed as wf  # noqa: E402

NAMES = {"WIREFEED.COM", "WIREFEED.TXT", "WIREFEED.CFG"}
EIGHT_THREE = re.compile(r"^[A-Z0-9_$~!#%&'(){}^-]{1,8}(\.[A-Z0-9_$~!#%&'(){}^-]{1,3})?$")
EXAMPLES = {"PLOT.HPG", "DATA.BIN"}
MAX_COLUMNS = 78


def check_text(name, data, failures):
    if re.search(rb"(?<!\r)\n|\r(?!\n)", data):
        failures.append(f"{name}: a line end that is not CR LF")
    for i, line in enumerate(data.split(b"\r\n"), 1):
        if len(line) > MAX_COLUMNS:
            failures.append(f"{name}: line {i} has {len(line)} columns")


def check_archive(plan, contents):
    failures = []
    names = set(contents)
    if names != NAMES:
        failures.append(f"the archive holds {sorted(names)}, expected {sorted(NAMES)}")
    failures += [f"{n}: not an 8.3 name" for n in names if not EIGHT_THREE.match(n)]
    if contents.get("WIREFEED.COM") != Path(plan.files["WIREFEED.COM"]).read_bytes():
        failures.append("WIREFEED.COM in the archive is not the program built")
    for name in ("WIREFEED.TXT", "WIREFEED.CFG"):
        check_text(name, contents.get(name, b""), failures)
    guide = contents.get("WIREFEED.TXT", b"").decode("latin-1")
    for mentioned in set(re.findall(r"\b[A-Z0-9]{1,8}\.[A-Z]{3}\b", guide)) - NAMES - EXAMPLES:
        failures.append(f"WIREFEED.TXT mentions {mentioned}, which the package does not hold")
    return failures


def run(args):
    plan = wf.Plan()
    wf.require_programs(plan)
    archive = plan.build / "WIREFEED.ZIP"
    if not archive.exists():
        raise dosbox.NotBuilt(archive)
    with zipfile.ZipFile(archive) as z:
        contents = {i.filename: z.read(i) for i in z.infolist()}
    failures = check_archive(plan, contents)
    for name, data in contents.items():
        plan.file(name, data)
    guide = contents.get("WIREFEED.TXT", b"")
    plan.run("the package as it comes", wf.CFG_KEPT, "WIREFEED.TXT", wf.done(len(guide)), port=1, data=guide)
    outcome = wf.execute(plan, {1: ["--baud", "9600"]}, timeout=60)
    outcome.failures += failures
    outcome.check_runs()
    return outcome.failures


if __name__ == "__main__":
    dosbox.main(run)
