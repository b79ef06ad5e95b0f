// What the program says, in one place: the C++ tests include this header,
// the DOSBox harness (tools/harness/messages.py) reads it, and the guide
// check (tests/wirefeed/guide_messages_test.py) holds packaging/WIREFEED.TXT
// against it. Each text is one string literal, as printf takes it.
#pragma once

// ---- The run's own lines (standard output) ---------------------------------

constexpr const char* MSG_PROMPT_SEND = "Enter file name to send";
constexpr const char* MSG_PROMPT_RECEIVE = "Enter file name to receive";
constexpr const char* MSG_SEND_DONE = "Done, sent %lu bytes\n";
constexpr const char* MSG_SEND_ABORTED = "Send aborted, %lu bytes sent\n";
constexpr const char* MSG_RECEIVE_DONE = "Done, received %lu bytes\n";
constexpr const char* MSG_RECEIVE_ABORTED = "Receive aborted, %lu bytes received\n";
constexpr const char* MSG_LINE_REPORT = "Parity err %d framing err %d overrun err %d dropped %lu\n";

// ---- Refusals and errors: each in the guide's list of messages -------------

constexpr const char* MSG_NO_SETTINGS = "Unable to open wirefeed.cfg or $HOME/.wirefeed.cfg\n";
constexpr const char* MSG_UNKNOWN_SWITCH = "Unknown switch %s, WIREFEED /? lists them\n";
constexpr const char* MSG_SWITCH_TAKES_NO_VALUE = "Switch %s takes no value\n";
constexpr const char* MSG_SWITCH_NEEDS_VALUE = "Switch %s needs a value after a colon\n";
// The switch as typed, then one of the MSG_VALUE_* rules.
constexpr const char* MSG_ILLEGAL_SWITCH = "Illegal switch %s, %s\n";
constexpr const char* MSG_VALUE_DELAY = "the delay must be 0 to 60000 ms";
constexpr const char* MSG_VALUE_QUIET = "the quiet time must be 1 to 3600 s";
constexpr const char* MSG_VALUE_COUNT = "the count must be 1 to 4294967295";
constexpr const char* MSG_VALUE_START = "the start signal must be xon, any or cts";
constexpr const char* MSG_VALUE_LINE =
    "the line is baud 2 to 115200[,parity N E O M or S[,data bits 7 or 8[,stop bits 1 or 2]]]";
constexpr const char* MSG_ILLEGAL_FORMAT =
    "Illegal line format %s, must be 7 or 8 data bits and parity N, E, O, M or S (7E)\n";
constexpr const char* MSG_ILLEGAL_PORT = "Illegal port %s, must be com1 to com4\n";
constexpr const char* MSG_ILLEGAL_FLOW = "Illegal flow control %s, must be none, xon or rts\n";
// Then one of the MSG_REASON_* reasons.
constexpr const char* MSG_CANNOT_CREATE = "Cannot create COM port";
constexpr const char* MSG_REASON_NO_UART = ": no UART answers at %Xh\n";
constexpr const char* MSG_REASON_NO_DIVISOR = ": %ld baud cannot be made (divisor %ld gives %ld)\n";
constexpr const char* MSG_REASON_BAUD_RANGE = ": the baud rate must be 2 to 115200\n";
constexpr const char* MSG_REASON_STOP = ": the stop selector must be 0 or 1\n";
constexpr const char* MSG_REASON_NO_RINGS = ": no memory for its rings\n";
constexpr const char* MSG_PORT_SILENT = "Port %s does not interrupt, check its IRQ\n";
constexpr const char* MSG_STALLED = "Port %s stopped sending\n";
// A name with * or ? that no file fits.
constexpr const char* MSG_NO_MATCH = "No file matches %s\n";
// Standard error: "On file NAME ", then perror's "open failed: ..." or
// "create failed: ...".
constexpr const char* MSG_ON_FILE = "On file %s ";
constexpr const char* MSG_OPEN_FAILED = "open failed";
constexpr const char* MSG_CREATE_FAILED = "create failed";
// Standard error, through perror: the text (the line "file read failed"),
// ": " and the system's message.
constexpr const char* MSG_READ_FAILED = "\nfile read failed\n";
// The system's message (or MSG_DISK_FULL), the bytes written, the file.
constexpr const char* MSG_WRITE_FAILED = "%s, %lu bytes written to %s\n";
constexpr const char* MSG_DISK_FULL = "Disk full";

// ---- The file a receive creates --------------------------------------------

constexpr const char* MSG_FILE_EXISTS = "File %s exists, /Y overwrites it\n";
constexpr const char* MSG_WILD_RECEIVE = "No wildcards with /R: %s\n";
constexpr const char* MSG_SERIAL_TARGET = "Cannot receive into %s, a serial port: name a file\n";
constexpr const char* MSG_NOTHING_RECEIVED = "Nothing received in %lu s\n";
constexpr const char* MSG_VALUE_FIRST_BYTE = "the first-byte wait must be 1 to 3600 s";
constexpr const char* MSG_VALUE_UNTIL =
    "the terminator is a character, %, ^Z, a number 0 to 255 or 0x1A";

// ---- The command line's and the settings file's words ----------------------

constexpr const char* MSG_ILLEGAL_BAUD_WORD = "Illegal baud rate %s, must be a number (9600)\n";
constexpr const char* MSG_ILLEGAL_STOP_WORD = "Illegal stop selector %s, must be 0 or 1\n";
constexpr const char* MSG_SEND_ONLY = "Switch %s is for a send, not with /R\n";
constexpr const char* MSG_RECEIVE_ONLY = "Switch %s is for a receive, with /R only\n";
// Hints: a line of their own after the message above them.
constexpr const char* MSG_HINT_IN_SETTINGS = "In %s: baud stop port [flow] [7E..]\n";
constexpr const char* MSG_HINT_PARTIAL = "No %s on the command line: /L:9600,N,8,1 /P:COM1 gives all\n";
constexpr const char* MSG_HINT_FLOW_WORDS = "Also taken: xonxoff xon/xoff, rts/cts cts hardware, dsr dtr/dsr\n";
constexpr const char* MSG_HINT_NO_UART = "That is port %s: check its card, or give another with /P\n";
constexpr const char* MSG_VALUE_LINE_END = "the line end must be cr, lf or crlf";
constexpr const char* MSG_VALUE_LEADER = "the NULs are 0 to 65535 (100 or 100,50)";
constexpr const char* MSG_VALUE_TEXT = "a text is up to 64 bytes, ^B or \\x02 a control byte";
constexpr const char* MSG_ILLEGAL_SETTING = "Illegal setting %s, %s\n";
