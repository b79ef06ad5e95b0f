"""The program's message texts, read from their one home, wirefeed/messages.h,
for the DOSBox checks and the guide check: MSG maps each MSG_* name to its
text as printf takes it, ERRORS names the refusals and errors (the guide's
list of messages), and text() fills a text in as the program prints it."""

import ast
import re
from pathlib import Path

HEADER = Path(__file__).resolve().parents[2] / "wirefeed" / "messages.h"
ERRORS_MARK = "// ---- Refusals and errors"
_DEFINITION = re.compile(r'constexpr const char\* (MSG_\w+) =((?:\s*"(?:[^"\\]|\\.)*")+);')


def _read():
    source = HEADER.read_text(encoding="latin-1")
    head, _, errors = source.partition(ERRORS_MARK)
    texts = {name: ast.literal_eval(body.strip()) for name, body in _DEFINITION.findall(source)}
    return texts, [name for name, _ in _DEFINITION.findall(errors)]


MSG, ERRORS = _read()


def text(name, *values):
    """MSG[name] as printf fills it in with values (C's length letters
    dropped: Python's % has none)."""
    return re.sub(r"%(-?\d*)l([dux])", r"%\1\2", MSG[name]) % values
