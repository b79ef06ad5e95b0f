#!/usr/bin/env python3
"""The user's guide (packaging/WIREFEED.TXT) against the program's message
texts (wirefeed/messages.h): every refusal and error the program can print
is in the guide's list of messages, and every message that list gives is one
the program prints. In the guide X, N and a value such as 2F8h stand for
what the program fills in, "..." for the rest of the line."""

import re
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
from harness.messages import ERRORS, MSG  # noqa: E402

GUIDE = ROOT / "packaging" / "WIREFEED.TXT"
CONVERSION = re.compile(r"%[-0-9]*l?[sdxXu]")

# Texts that the program prints only as parts of a message, and how.
PIECES = {"MSG_ILLEGAL_SWITCH", "MSG_CANNOT_CREATE", "MSG_ON_FILE", "MSG_OPEN_FAILED", "MSG_CREATE_FAILED",
          "MSG_DISK_FULL"}


def printed_messages():
    """Every refusal and error as one line, its conversions left in."""
    lines = []
    for name in ERRORS:
        if name in PIECES or name.startswith(("MSG_VALUE_", "MSG_REASON_")):
            continue
        lines.append(MSG[name])
    lines += [MSG["MSG_ILLEGAL_SWITCH"] % ("%s", MSG[n]) for n in ERRORS if n.startswith("MSG_VALUE_")]
    lines += [MSG["MSG_CANNOT_CREATE"] + MSG[n] for n in ERRORS if n.startswith("MSG_REASON_")]
    # perror's ": " and the system's message after each failure word.
    lines += [MSG["MSG_ON_FILE"] + MSG[n] + ": %s" for n in ("MSG_OPEN_FAILED", "MSG_CREATE_FAILED")]
    return [line.strip("\n") for line in lines]


def guide_messages():
    """The lines of the guide's "Messages" section that give a message (two
    blanks in; explanations have six), each " / " a separator."""
    text = GUIDE.read_text(encoding="latin-1").replace("\r\n", "\n")
    section = text.split("\nMessages\n--------\n", 1)[1].split("\n\n\n", 1)[0]
    found = []
    for line in section.splitlines():
        if line.startswith("  ") and not line.startswith("   "):
            found += line[2:].split(" / ")
    return found


def program_pattern(message):
    return "".join(".+" if CONVERSION.fullmatch(part) else re.escape(part)
                   for part in re.split(f"({CONVERSION.pattern})", message))


def guide_pattern(line):
    parts = re.split(r"(\.\.\.|\bX\b|\bN\b)", line)
    return "".join(".*" if p == "..." else ".+" if p in ("X", "N") else re.escape(p) for p in parts)


def same_message(message, line):
    """The guide's line is the message with values in it, or the message with
    X for every value fits the guide's line with its placeholders."""
    return bool(re.fullmatch(program_pattern(message), line) or
                re.fullmatch(guide_pattern(line), CONVERSION.sub("X", message)))


class GuideMessagesTest(unittest.TestCase):
    def test_every_message_the_program_prints_is_in_the_guide(self):
        lines = guide_messages()
        missing = [m for m in printed_messages() if not any(same_message(m, line) for line in lines)]
        self.assertEqual(missing, [], "in the program, not in WIREFEED.TXT")

    def test_every_message_the_guide_gives_is_printed(self):
        messages = printed_messages()
        stale = [line for line in guide_messages() if not any(same_message(m, line) for m in messages)]
        self.assertEqual(stale, [], "in WIREFEED.TXT, not in the program")

    def test_the_check_sees_a_drift(self):
        self.assertFalse(same_message(MSG["MSG_ILLEGAL_SWITCH"] % ("%s", MSG["MSG_VALUE_COUNT"]),
                                      "Illegal switch X, the count must be 1 to 2147483647"))
        self.assertTrue(same_message(MSG["MSG_CANNOT_CREATE"] + MSG["MSG_REASON_NO_UART"].strip("\n"),
                                     "Cannot create COM port: no UART answers at 2F8h"))


if __name__ == "__main__":
    unittest.main()
