// Runs the host build of the program as a user would: in a folder of its
// own, with chosen arguments, environment and standard input, capturing both
// output streams, the exit code and what went out on the serial line.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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
