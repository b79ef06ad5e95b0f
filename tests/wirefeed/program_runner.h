// Runs the host build of the program as a user would: in a folder of its
// own, with chosen arguments, environment and standard input, capturing both
// output streams, the exit code and what went out on the serial line.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "wirefeed/messages.h"

struct ProgramRun {
    std::string out;  // standard output
    std::string err;  // standard error
    int exit_code = -1;
    std::string line;  // bytes the simulated UARTs sent
};

struct ProgramCase {
    std::vector<std::string> args;             // after the program name
    std::map<std::string, std::string> files;  // relative path -> contents
    std::map<std::string, std::string> env;    // added to a minimal environment
    std::string stdin_text;
    int stdin_silent_ms = 0;       // standard input stays open and silent this long before the text
    std::string line_in;           // bytes the peer sends
    bool stderr_terminal = false;  // standard error on a pseudo-terminal (raw), not a pipe
};

ProgramRun run_program(const ProgramCase& c);
std::string program_work_dir();  // the folder of the last run

// Line or file bytes compared by size and first difference: a dump of 70000
// bytes helps nobody.
inline ::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure()
           << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
}

// A message of wirefeed/messages.h as the program prints it.
template <typename... Args>
std::string message(const char* format, Args... args) {
    char text[1024];
    snprintf(text, sizeof text, format, args...);
    return text;
}

// The line-error report of a run that lost nothing.
inline const std::string REPORT_CLEAN = message(MSG_LINE_REPORT, 0, 0, 0, 0ul);
inline const std::string NO_SETTINGS = MSG_NO_SETTINGS;
// "Done, sent N bytes" and "Done, received N bytes".
inline std::string sent_text(unsigned long n) { return message(MSG_SEND_DONE, n); }
inline std::string received_text(unsigned long n) { return message(MSG_RECEIVE_DONE, n); }

// "On file NAME open failed: WHY" (failure MSG_OPEN_FAILED) or "... create
// failed: ...", as perror ends it.
inline std::string file_refused(const std::string& name, const char* failure, const char* why) {
    return message(MSG_ON_FILE, name.c_str()) + failure + ": " + why + "\n";
}

// Every byte value, DC1 and DC3 among them, in an order that shifts from
// block to block.
inline std::string every_byte(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + (i >> 8)) & 0xFF);
    return s;
}
