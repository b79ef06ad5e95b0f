// The whole program on the simulated PC: what a user sees on both output
// streams, the exit code, and the bytes on the line.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/wirefeed/program_runner.h"

namespace {


ProgramCase sending(const std::string& data, const std::string& settings = "115200 0 com1\n") {
    ProgramCase c;
    c.args = {"data.bin"};
    c.files = {{"wirefeed.cfg", settings}, {"data.bin", data}};
    return c;
}

TEST(Program, SendsTheFileAndReportsAfterTheDrain) {
    std::string data = every_byte(3000);
    ProgramRun r = run_program(sending(data));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, sent_text(3000) + REPORT_CLEAN);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(r.line, data));
}

TEST(Program, AcceptedPortForms) {
    // The address form moves index 0 to wherever the machine has its UART.
    struct Case {
        const char* spec;
        const char* machine;
    } cases[] = {
        {"com1", "3f8:16550a:4"},     {"COM4", "2e8:16550a:3"},   {"cOm2", "2f8:16550a:3"},
        {"2f8,3", "2f8:16550a:3"},    {"3f8,4", "3f8:16550a:4"},  {"ffff,3", "3f8:16550a:3"},
        {"2e8,ffff", "2e8:16550a:4"}, {"2f8,3x", "2f8:16550a:3"}, {"2f8,3,9", "2f8:16550a:3"},
        {"com3", "3e8:8250:4"},       {"com1", "3f8:16450:4"},
    };
    for (const Case& c : cases) {
        ProgramCase run = sending("hello", std::string("9600 1 ") + c.spec + "\n");
        run.env["WIREFEED_SIM_UARTS"] = c.machine;
        ProgramRun r = run_program(run);
        EXPECT_EQ(r.exit_code, 0) << c.spec << ": " << r.out;
        EXPECT_EQ(r.out, sent_text(5) + REPORT_CLEAN) << c.spec;
        EXPECT_EQ(r.line, "hello") << c.spec;
    }
}

TEST(Program, PortThatDoesNotInterruptIsFoundBeforeAnythingIsQueued) {
    // ffff,3 keeps com1's address but listens on IRQ 3, where this UART does
    // not interrupt; a UART whose transmitter never empties never asks for a
    // byte either. Neither run sends, reports line errors, or succeeds.
    struct Case {
        const char* settings;
        const char* stall;
        std::string out;
    } cases[] = {
        {"9600 0 ffff,3\n", "0", message(MSG_PORT_SILENT, "ffff,3")},
        {"9600 0 3f8,3\n", "0", message(MSG_PORT_SILENT, "3f8,3")},
        {"9600 0 com1\n", "1", message(MSG_PORT_SILENT, "com1")},
    };
    for (const Case& k : cases) {
        ProgramCase c = sending("hello", k.settings);
        c.env["WIREFEED_SIM_UARTS"] = "3f8:16550a:4";
        c.env["WIREFEED_SIM_STALL_TX"] = k.stall;
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.exit_code, 1) << k.settings;
        EXPECT_EQ(r.line, "") << k.settings;
    }
}

TEST(Program, TransmitterThatStopsEndsTheRunAsAFailure) {
    // The transmitter stops 100 ms in. 3000 bytes at 9600 baud all fit the
    // ring, so "Done" comes first and the drain finds the stall; 20000 at
    // 115200 fill the ring, and the send loop's wait finds it.
    struct Case {
        const char* settings;
        size_t size;
        std::string out_start;
    } cases[] = {
        {"9600 0 com1\n", 3000, sent_text(3000) + message(MSG_STALLED, "com1")},
        {"115200 0 com1\n", 20000, message(MSG_STALLED, "com1")},
    };
    for (const Case& k : cases) {
        std::string data = every_byte(k.size);
        ProgramCase c = sending(data, k.settings);
        c.env["WIREFEED_SIM_STALL_TX_MS"] = "100";
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out, k.out_start + REPORT_CLEAN) << k.settings;
        EXPECT_EQ(r.exit_code, 1) << k.settings;
        EXPECT_LT(r.line.size(), data.size()) << k.settings;
        EXPECT_TRUE(same_bytes(r.line, data.substr(0, r.line.size()))) << k.settings;
    }
}

TEST(Program, HelpListsEverySwitchWhereverItStands) {
    // No settings file is needed for the help, and no port is touched.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"/?"}, {"/h"}, {"/H"}, {"data.bin", "/?"}, {"/D:junk", "/h"}, {"/HELP"}, {"-?"}, {"-h"},
             {"--help"}}) {
        ProgramCase help;
        help.args = args;
        ProgramRun r = run_program(help);
        EXPECT_EQ(r.out.rfind("WIREFEED [switches] [file|*.NC]  sends a file out of a serial port", 0), 0u)
            << args[0] << ": " << r.out;
        for (const char* sw :
             {"/P:", "/F:", "/L:", "/W:", "/D:", "/E:", "/T ", "/R ", "/I:", "/N:", "/? /H", "/O:", "/Z ", "/G:",
              "/S:", "/X:", "/Y ", "/U:", "/B:", "/C "})
            EXPECT_NE(r.out.find(sw), std::string::npos) << sw;
        // A line of 80 characters or more wraps on the 80-column screen.
        for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
            EXPECT_LT(end - at, 80u) << r.out.substr(at, end - at);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.line, "");
    }

    // A word like a switch that is none and names no file is refused as a
    // switch; anything else names a file.
    for (const char* name : {"/??", "/hx", "-x"}) {
        ProgramCase c = sending("x");
        c.args = {name};
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out, message(MSG_UNKNOWN_SWITCH, name));
        EXPECT_EQ(r.exit_code, 1) << name;
    }
    ProgramCase c = sending("x");
    c.args = {"?"};
    ProgramRun r = run_program(c);
    EXPECT_EQ(r.out, message(MSG_NO_MATCH, "?"));
    EXPECT_EQ(r.exit_code, 1);
}

TEST(Program, NoUartAtThePort) {
    ProgramCase c = sending("abc");
    c.env["WIREFEED_SIM_UARTS"] = "3f8:none:4";
    ProgramRun r = run_program(c);
    EXPECT_EQ(r.out, MSG_CANNOT_CREATE + message(MSG_REASON_NO_UART, 0x3F8u) + message(MSG_HINT_NO_UART, "com1"));
    EXPECT_EQ(r.exit_code, 1);
}

TEST(Program, SettingsPlaces) {
    // The current directory wins; HOME is not looked at then.
    ProgramCase both = sending("x", "9600 0 com2\n");
    both.files["home/.wirefeed.cfg"] = "9600 0 com7\n";
    both.env["HOME"] = "home";
    ProgramRun r = run_program(both);
    EXPECT_EQ(r.out, sent_text(1) + REPORT_CLEAN);

    ProgramCase home_only;
    home_only.args = {"data.bin"};
    home_only.files = {{"data.bin", "x"}, {"home/.wirefeed.cfg", "9600 0 com7\n"}};
    home_only.env["HOME"] = "home";
    r = run_program(home_only);
    // The refusal names the place it read.
    EXPECT_EQ(r.out, message(MSG_ILLEGAL_PORT, "com7") + message(MSG_HINT_IN_SETTINGS, "home/.wirefeed.cfg"));

    ProgramCase trailing_slash = home_only;
    trailing_slash.env["HOME"] = "home/";  // gives home//.wirefeed.cfg, which still opens
    r = run_program(trailing_slash);
    EXPECT_EQ(r.out, message(MSG_ILLEGAL_PORT, "com7") + message(MSG_HINT_IN_SETTINGS, "home//.wirefeed.cfg"));

    ProgramCase no_home = home_only;
    no_home.env.erase("HOME");
    r = run_program(no_home);
    EXPECT_EQ(r.out, NO_SETTINGS);
    EXPECT_EQ(r.exit_code, 1);

    ProgramCase empty_home = home_only;
    empty_home.env["HOME"] = "";  // tries /.wirefeed.cfg
    r = run_program(empty_home);
    EXPECT_EQ(r.out, NO_SETTINGS);
    EXPECT_EQ(r.exit_code, 1);

    ProgramCase long_home = home_only;
    long_home.env["HOME"] = std::string(250, 'h');  // the path would not fit
    r = run_program(long_home);
    EXPECT_EQ(r.out, NO_SETTINGS);

    // Last, the folder the program was started from; HOME comes before it.
    ProgramCase beside = home_only;
    beside.files["tools/wirefeed.cfg"] = "9600 0 com3\n";
    beside.env["WIREFEED_SIM_PROGRAM"] = "tools/WIREFEED.COM";
    r = run_program(beside);
    EXPECT_EQ(r.out, message(MSG_ILLEGAL_PORT, "com7") + message(MSG_HINT_IN_SETTINGS, "home/.wirefeed.cfg"));
    beside.env.erase("HOME");
    r = run_program(beside);
    EXPECT_EQ(r.out, sent_text(1) + REPORT_CLEAN);
    beside.env["WIREFEED_SIM_PROGRAM"] = "WIREFEED.COM";  // no folder: not looked for
    r = run_program(beside);
    EXPECT_EQ(r.out, NO_SETTINGS);
}

TEST(Program, FileThatCannotBeOpened) {
    // A directory is no file to DOS, so the host refuses it at the open too.
    struct Case {
        const char* name;
        std::string err;
    } cases[] = {
        {"missing.bin", file_refused("missing.bin", MSG_OPEN_FAILED, "No such file or directory")},
        {"folder", file_refused("folder", MSG_OPEN_FAILED, "Permission denied")},
    };
    for (const Case& k : cases) {
        ProgramCase c = sending("");
        c.files["folder/inside"] = "";
        c.args = {k.name, "ignored.bin"};
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.exit_code, 1);
    }
}

TEST(Program, APatternSendsEachFileItMatchesInTurn) {
    // Found in name order on the host (DOS gives its directory's order);
    // folders, names longer than 8.3 and other extensions are no match.
    std::map<std::string, std::string> files = {
        {"wirefeed.cfg", "115200 0 com1\n"}, {"b.nc", "second\n"}, {"a.nc", "first\n"},
        {"long_name.nc", "x"}, {"c.txt", "x"}, {"dir.nc/inside.nc", "x"},
        {"progs/o10.nc", "O10\n"}, {"progs/o11.nc", "O11\n"}, {"progs/o110.nc", "x"}, {"progs/o2.nc", "x"},
        {"cr/a.nc", "x\r"}, {"cr/b.nc", "\ny"}};
    struct Case {
        std::vector<std::string> args;
        std::string line;
        std::string out;
    } cases[] = {
        {{"*.NC"}, "first\nsecond\n", sent_text(6) + sent_text(7)},
        {{"progs/o1?.nc"}, "O10\nO11\n", sent_text(4) + sent_text(4)},
        {{"pro*/../?.nc"}, "", message(MSG_NO_MATCH, "pro*/../?.nc")},  // a pattern in the directory finds nothing
        // Feed data around each file, as a run of its own gives it.
        {{"/S:%^J", "/X:%", "progs/o1?.nc"}, "%\nO10\n%%\nO11\n%", sent_text(4) + sent_text(4)},
        {{"a.nc"}, "first\n", sent_text(6)},
        // The LF that starts a file is a line end of its own after a CR
        // that ended the file before.
        {{"/O:lf", "cr/*.nc"}, "x\n\ny", sent_text(2) + sent_text(2)},
    };
    for (const Case& k : cases) {
        ProgramCase c;
        c.files = files;
        c.args = k.args;
        ProgramRun r = run_program(c);
        bool sent = !k.line.empty();
        EXPECT_EQ(r.out, sent ? k.out + REPORT_CLEAN : k.out) << k.args.back();
        EXPECT_EQ(r.exit_code, sent ? 0 : 1) << k.args.back();
        EXPECT_EQ(r.err, "") << k.args.back();
        EXPECT_TRUE(same_bytes(r.line, k.line)) << k.args.back();
    }
}

TEST(Program, APatternIsRefusedBeforeThePortOrAFileIsTouched) {
    // No UART at COM1: a run that opened the port would say so.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"*.nc"}, message(MSG_NO_MATCH, "*.nc")},
        {{"folder/*.*"}, message(MSG_NO_MATCH, "folder/*.*")},  // it holds a folder only
        {{"/R", "*.bin"}, message(MSG_WILD_RECEIVE, "*.bin")},
        {{"/R", "/Y", "kept.b?n"}, message(MSG_WILD_RECEIVE, "kept.b?n")},
    };
    for (const Case& k : cases) {
        ProgramCase c;
        c.files = {{"wirefeed.cfg", "115200 0 com1\n"}, {"kept.bin", "stored"}, {"folder/sub/x.nc", "x"}};
        c.env["WIREFEED_SIM_UARTS"] = "2f8:16550a:3";
        c.args = k.args;
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 1);
        std::ifstream kept(program_work_dir() + "/kept.bin");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "stored");
    }
}

TEST(Program, EachFileOfAPatternWaitsForTheStartSignalAndCtrlCEndsTheRun) {
    // One XON: the first file goes, the second waits for its own until the
    // Ctrl-C, and the third is never opened.
    ProgramCase c;
    c.files = {{"wirefeed.cfg", "115200 0 com1\n"}, {"a.nc", "first\n"}, {"b.nc", "second\n"}, {"c.nc", "third\n"}};
    c.args = {"/W:xon", "*.nc"};
    c.env["WIREFEED_SIM_UARTS"] = "3f8:16550a:4";
    c.env["WIREFEED_SIM_CTRL_C_MS"] = "2000";
    c.line_in = std::string(3000, '.') + "\x11";  // after the open, as in StartSignalHoldsTheFirstByte
    ProgramRun r = run_program(c);
    EXPECT_EQ(r.out, sent_text(6) + message(MSG_SEND_ABORTED, 0ul) + REPORT_CLEAN);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(same_bytes(r.line, "first\n"));
}

TEST(Program, NamesThatDoNotFitAreRefusedNotCut) {
    std::string long_name(300, 'n');
    ProgramCase c = sending("");
    c.files[long_name.substr(0, 255)] = "a file that a cut name would send";
    c.args = {long_name};
    ProgramRun r = run_program(c);
    EXPECT_EQ(r.err, file_refused(long_name, MSG_OPEN_FAILED, "File name too long"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.line, "");

    c.args = {};
    c.stdin_text = long_name + "\n";
    r = run_program(c);
    EXPECT_EQ(r.out, std::string(MSG_PROMPT_SEND) + "\n");
    EXPECT_EQ(r.err, file_refused(long_name.substr(0, 255), MSG_OPEN_FAILED, "File name too long"));
    EXPECT_EQ(r.line, "");
}

TEST(Program, AsksForTheNameWithoutAnArgument) {
    ProgramCase c = sending("typed");
    c.args = {};
    c.stdin_text = "  \n data.bin  other\n";
    ProgramRun r = run_program(c);
    EXPECT_EQ(r.out, "Enter file name to send\nDone, sent 5 bytes\n" + REPORT_CLEAN);
    EXPECT_EQ(r.line, "typed");

    c.stdin_text = "";  // end of input at the prompt
    r = run_program(c);
    EXPECT_EQ(r.out, std::string(MSG_PROMPT_SEND) + "\n");
    EXPECT_EQ(r.err, file_refused("", MSG_OPEN_FAILED, "No such file or directory"));
    EXPECT_EQ(r.exit_code, 1);
}

TEST(Program, ReadFailureStillDrainsAndReports) {
    ProgramCase c = sending("");
    c.args = {"/proc/self/mem"};  // opens, but address 0 is not mapped: reading fails
    ProgramRun r = run_program(c);
    EXPECT_EQ(r.err, "\nfile read failed\n: Input/output error\n");
    EXPECT_EQ(r.out, REPORT_CLEAN);
    EXPECT_EQ(r.exit_code, 1);
}

TEST(Program, CountsCoverWholeBlocksAndLargeFiles) {
    for (size_t n : {0u, 256u, 512u, 70000u}) {
        std::string data = every_byte(n);
        ProgramRun r = run_program(sending(data));
        EXPECT_EQ(r.out, sent_text(n) + REPORT_CLEAN) << n;
        EXPECT_TRUE(same_bytes(r.line, data)) << n;
    }
}

TEST(Program, SlowLinesFinishInTheirOwnFormatBeforeTheClose) {
    // At 300 baud the FIFO's last 16 bytes take half a second, far longer
    // than the pause before the close puts the UART's old divisor back.
    std::string data = every_byte(40);
    ProgramCase c = sending(data, "300 1 com1\n");
    c.env["WIREFEED_SIM_LINE_LOG"] = "line.log";
    ProgramRun r = run_program(c);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(same_bytes(r.line, data));
    std::ifstream log(program_work_dir() + "/line.log");
    std::string value, divisor, lcr, time;
    int lines = 0;
    while (log >> value >> divisor >> lcr >> time) {
        ++lines;
        EXPECT_EQ(divisor + " " + lcr, "0180 07") << "byte " << lines;  // 115200/300, 8N2
    }
    EXPECT_EQ(lines, 40);
}

TEST(Program, CtrlCEndsAWaitOnAPortThatNeverSends) {
    // A transmitter that stops at 100 ms: the ring fills and stays full, and
    // Ctrl-C ends the wait before the stall bound does.
    ProgramCase c = sending(every_byte(20000));
    c.env["WIREFEED_SIM_STALL_TX_MS"] = "100";
    c.env["WIREFEED_SIM_CTRL_C_MS"] = "300";
    ProgramRun r = run_program(c);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("Send aborted, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" bytes sent\n" + REPORT_CLEAN), std::string::npos) << r.out;
}

// The progress lines a run drew, in order, and whether the last was erased
// (blanked to the widest one and the cursor back at column 0) with nothing
// after it.
struct ProgressShown {
    std::vector<std::string> lines;
    bool erased_at_end = false;
    std::string summary;  // the line after the erased one, if any
};

ProgressShown progress_lines(std::string err) {
    ProgressShown shown;
    std::smatch m;
    if (std::regex_search(err, m, std::regex("(^|\r)(\\d+ bytes in \\d+\\.\\d s(, \\d+ B/s)?\n)$"))) {
        shown.summary = m[2];
        err.erase(err.size() - shown.summary.size());
    }
    size_t erase = err.size() >= 2 ? err.rfind('\r', err.size() - 2) : std::string::npos;
    if (erase == std::string::npos || err.back() != '\r') return shown;
    size_t widest = 0;
    for (size_t pos = 0; pos < erase;) {
        if (err[pos] != '\r') return shown;
        size_t end = std::min(err.find('\r', pos + 1), erase);
        std::string line = err.substr(pos + 1, end - pos - 1);
        pos = end;
        // An erase within: the line drawn again after the final line (the
        // drain) starts from nothing.
        if (line.find_first_not_of(' ') == std::string::npos) {
            widest = 0;
            continue;
        }
        widest = std::max(widest, line.size());
        shown.lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    shown.erased_at_end = err.substr(erase) == "\r" + std::string(widest, ' ') + "\r";
    return shown;
}

TEST(Program, ProgressLineOnTheConsoleOnly) {
    std::string data = every_byte(70000);
    ProgramCase c = sending(data);
    c.stderr_terminal = true;
    ProgramRun r = run_program(c);
    EXPECT_EQ(r.out, sent_text(70000) + REPORT_CLEAN);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(same_bytes(r.line, data));
    ProgressShown shown = progress_lines(r.err);
    EXPECT_TRUE(shown.erased_at_end) << r.err;
    // The summary: the bytes, and the time and rate of about 6 s at the line rate.
    std::smatch sm;
    ASSERT_TRUE(
        std::regex_match(shown.summary, sm, std::regex("70000 bytes in (\\d+)\\.(\\d) s, (\\d+) B/s\n")))
        << r.err;
    double seconds = std::stod(sm[1].str() + "." + sm[2].str());
    EXPECT_GE(seconds, 6.0);
    EXPECT_LE(seconds, 70000 / (11520 / 3.0));
    EXPECT_NEAR(std::stol(sm[3]), 70000 / seconds, 70000 / seconds / 20);
    // 70000 bytes at 115200 8N1 take about 6 s: a line every quarter second.
    EXPECT_GE(shown.lines.size(), 12u) << r.err;
    const std::regex form("(\\d+) of 70000 bytes, (\\d+)%, (\\d+) B/s, (\\d+):(\\d\\d) left");
    long last_sent = -1;
    for (const std::string& line : shown.lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        long sent = std::stol(m[1]), percent = std::stol(m[2]), rate = std::stol(m[3]);
        long left = std::stol(m[4]) * 60 + std::stol(m[5]);
        EXPECT_GT(sent, last_sent) << line;
        EXPECT_EQ(percent, sent * 100 / 70000) << line;
        // At most the line rate; how far below depends on how the host
        // machine lets the simulated one run.
        EXPECT_GT(rate, 11520 / 3) << line;
        EXPECT_LE(rate, 11520 * 21 / 20) << line;
        EXPECT_NEAR(left, (70000 - sent) / rate, 1) << line;
        last_sent = sent;
    }

    // The same run with standard error redirected shows nothing there.
    c.stderr_terminal = false;
    r = run_program(c);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sent_text(70000) + REPORT_CLEAN);
}

// The summary counts what left the port and times it from the first byte:
// a Ctrl-C leaves queued bytes unsent, /T puts more on the line than the
// file holds, and a send shorter than a second gets no rate.
long summary_bytes(const ProgressShown& shown) {
    std::smatch m;
    std::regex_search(shown.summary, m, std::regex("^(\\d+) bytes in"));
    return m.empty() ? -1 : std::stol(m[1]);
}

TEST(Program, SummaryGivesTheBytesThatLeftThePort) {
    ProgramCase aborted = sending(every_byte(65536), "9600 0 com1\n");
    aborted.env["WIREFEED_SIM_CTRL_C_MS"] = "2000";
    aborted.stderr_terminal = true;
    ProgramRun r = run_program(aborted);
    unsigned long queued = 0;
    ASSERT_EQ(sscanf(r.out.c_str(), MSG_SEND_ABORTED, &queued), 1) << r.out;
    long left = summary_bytes(progress_lines(r.err));
    // The line carries 960 B/s; what the UART's FIFO still held when the
    // summary was drawn went out after it.
    EXPECT_GE(static_cast<long>(r.line.size()), left) << r.err;
    EXPECT_LE(static_cast<long>(r.line.size()), left + 17) << r.err;
    EXPECT_LT(left, 2500);
    EXPECT_GT(static_cast<long>(queued), left + 2000) << "the aborted line counts what was queued";

    std::string text;
    for (int i = 0; i < 3000; ++i) text += "G1 X1\n";
    ProgramCase crlf = sending(text);
    crlf.args.insert(crlf.args.begin(), "/T");
    crlf.stderr_terminal = true;
    r = run_program(crlf);
    EXPECT_EQ(r.out, sent_text(text.size()) + REPORT_CLEAN);
    ASSERT_EQ(r.line.size(), text.size() + 3000);
    ProgressShown shown = progress_lines(r.err);
    EXPECT_EQ(summary_bytes(shown), static_cast<long>(r.line.size())) << shown.summary;
    EXPECT_NE(shown.summary.find(" B/s"), std::string::npos) << "a second and more has a rate";

    ProgramCase short_send = sending(std::string(26, 'x'), "9600 0 com1 none 7E\n");
    short_send.stderr_terminal = true;
    r = run_program(short_send);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\r)26 bytes in 0\\.\\d s\n$"))) << r.err;
}

// The line follows the bytes that left the port, also while the send
// pauses after each byte or is held, where no block is finished for long.
TEST(Program, ProgressLineMovesDuringPausesAndHolds) {
    ProgramCase paced = sending(std::string(100, 'x'));
    paced.args.insert(paced.args.begin(), "/D:50");
    ProgramCase held = sending(std::string(40, 'x'));
    held.env["WIREFEED_SIM_PEER"] = "xon:5:3000000";
    held.args.insert(held.args.begin(), "/F:xon");
    struct Case {
        const char* label;
        ProgramCase run;
        long total;
    } cases[] = {{"/D:50", paced, 100}, {"held by XOFF", held, 40}};
    for (Case& k : cases) {
        k.run.stderr_terminal = true;
        ProgramRun r = run_program(k.run);
        ASSERT_EQ(r.exit_code, 0) << k.label << r.out;
        ProgressShown shown = progress_lines(r.err);
        std::vector<long> counts;
        for (const std::string& line : shown.lines) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex("^(\\d+) of "))) counts.push_back(std::stol(m[1]));
        }
        ASSERT_GE(counts.size(), 8u) << k.label << ": " << r.err;
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << k.label;
        // Lines part way through, with what had gone so far: above 0, below the whole.
        EXPECT_TRUE(std::any_of(counts.begin(), counts.end(), [&](long n) { return n > 0 && n < k.total; }))
            << k.label << ": " << r.err;
    }
}

// The bytes a feeder's switches put on the line: line ends replaced (also
// a CR LF split between two blocks, and byte by byte with a pause), an
// ASCII file ended at its Ctrl-Z, the leader, texts and trailer around the
// data. The final line counts the file's bytes that were sent.
TEST(Program, LineEndsCtrlZAndFeedDataOnTheLine) {
    const std::string ends = "a\r\nb\nc\rd\n\r";  // CR LF, LF, CR, then LF and CR
    std::string split(255, 'x');
    split += "\r\ny";  // the CR ends the first block, the LF starts the second
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string data;
        std::string line;
        unsigned long counted;
    } cases[] = {
        {"/O:cr", {"/O:cr"}, ends, "a\rb\rc\rd\r\r", ends.size()},
        {"/O:lf", {"/O:lf"}, ends, "a\nb\nc\nd\n\n", ends.size()},
        {"/O:crlf", {"/O:crlf"}, ends, "a\r\nb\r\nc\r\nd\r\n\r\n", ends.size()},
        {"/O:crlf paced", {"/O:crlf", "/D:1", "/E:1"}, ends, "a\r\nb\r\nc\r\nd\r\n\r\n", ends.size()},
        {"/O:lf across blocks", {"/O:lf"}, split, std::string(255, 'x') + "\ny", split.size()},
        {"/Z", {"/Z"}, std::string("G1 X1\r\n\x1a\0junk", 13), "G1 X1\r\n", 7},
        {"/Z in a later block", {"/Z"}, std::string(300, 'x') + "\x1a" + "junk", std::string(300, 'x'), 300},
        {"without /Z a 1Ah is data", {}, std::string("ab\x1a" "c"), std::string("ab\x1a" "c"), 4},
        {"feed data", {"/G:3,2", "/S:%^M^J^R", "/X:%^T"}, "G1\n", std::string("\0\0\0%\r\n\x12G1\n%\x14\0\0", 14),
         3},
        {"feed data with /T", {"/T", "/G:1", "/S:^J", "/X:^J"}, "G1\n", std::string("\0\nG1\r\n\n\0", 8), 3},
        {"a leader alone, an empty file", {"/G:40,0"}, "", std::string(40, '\0'), 0},
    };
    for (const Case& k : cases) {
        ProgramCase c = sending(k.data);
        c.args.insert(c.args.begin(), k.args.begin(), k.args.end());
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out, sent_text(k.counted) + REPORT_CLEAN) << k.label;
        EXPECT_EQ(r.exit_code, 0) << k.label;
        EXPECT_TRUE(same_bytes(r.line, k.line)) << k.label;
    }
}

TEST(Program, ProgressLineFitsTheScreen) {
    // The BIOS's column count: the line takes one column less (a character in
    // the last one would move the cursor to the next row) and ends after the
    // last field that fits; 0, as a BIOS that never set it leaves it, counts
    // as 80.
    struct Case {
        const char* columns;
        size_t room;
        const char* form;
    } cases[] = {
        {"40", 39, "\\d+ of 70000 bytes, \\d+%, \\d+ B/s(, \\d+:\\d\\d left)?"},
        {"25", 24, "\\d+ of 70000 bytes(, \\d+%)?"},
        {"0", 79, "\\d+ of 70000 bytes, \\d+%, \\d+ B/s, \\d+:\\d\\d left"},
    };
    std::string data = every_byte(70000);
    for (const Case& k : cases) {
        ProgramCase c = sending(data);
        c.stderr_terminal = true;
        c.env["WIREFEED_SIM_COLUMNS"] = k.columns;
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out, sent_text(70000) + REPORT_CLEAN) << k.columns;
        ProgressShown shown = progress_lines(r.err);
        EXPECT_TRUE(shown.erased_at_end) << k.columns << ": " << r.err;
        EXPECT_GE(shown.lines.size(), 12u) << k.columns;
        for (const std::string& line : shown.lines)
            EXPECT_TRUE(std::regex_match(line, std::regex(k.form))) << k.columns << ": " << line;
        // Every piece between two CRs, blanks included, fits.
        for (size_t pos = 0, end; pos < r.err.size(); pos = end + 1) {
            end = r.err.find('\r', pos);
            if (end == std::string::npos) end = r.err.size();
            EXPECT_LE(end - pos, k.room) << k.columns << ": " << r.err.substr(pos, end - pos);
        }
    }
}

TEST(Program, ProgressLineIsErasedBeforeEveryEnding) {
    // A device has no size: bytes and rate only. Each ending's own text
    // starts on a clean line.
    ProgramCase aborted = sending("");
    aborted.args = {"/dev/zero"};
    aborted.env["WIREFEED_SIM_CTRL_C_MS"] = "1500";
    ProgramCase stalled = sending(every_byte(40000));
    stalled.env["WIREFEED_SIM_STALL_TX_MS"] = "1000";
    ProgramCase read_fails = sending("");
    read_fails.args = {"/proc/self/mem"};
    struct Case {
        const char* label;
        ProgramCase run;
        const char* out_start;
        const char* line_form;
    } cases[] = {
        {"Ctrl-C", aborted, "Send aborted, ", "\\d+ bytes, \\d+ B/s"},
        {"stall", stalled, "Port com1 stopped sending\n", "\\d+ of 40000 bytes, .*"},
    };
    for (Case& k : cases) {
        k.run.stderr_terminal = true;
        ProgramRun r = run_program(k.run);
        EXPECT_EQ(r.out.rfind(k.out_start, 0), 0u) << k.label << ": " << r.out;
        ProgressShown shown = progress_lines(r.err);
        EXPECT_TRUE(shown.erased_at_end) << k.label << ": " << r.err;
        EXPECT_GE(shown.lines.size(), 3u) << k.label;
        for (const std::string& line : shown.lines)
            EXPECT_TRUE(std::regex_match(line, std::regex(k.line_form))) << k.label << ": " << line;
    }
    read_fails.stderr_terminal = true;
    ProgramRun r = run_program(read_fails);
    EXPECT_EQ(r.err, "\nfile read failed\n: Input/output error\n");  // nothing was drawn yet
}

struct PeerReport {
    long pauses = -1, late = -1, held_at_exit = -1, rts_low = -1;
};

PeerReport read_peer_report() {
    PeerReport p;
    std::ifstream in(program_work_dir() + "/peer.txt");
    std::string word;
    while (in >> word) {
        if (word == "pauses")
            in >> p.pauses;
        else if (word == "late")
            in >> p.late;
        else if (word == "exit")  // "held at exit N"
            in >> p.held_at_exit;
        else if (word == "low")  // "rts low N"
            in >> p.rts_low;
    }
    return p;
}

// The key words left in the BIOS keyboard buffer after the run
// (WIREFEED_SIM_KEYS_LEFT=keys.txt), in order.
std::string keys_left() {
    std::ifstream in(program_work_dir() + "/keys.txt");
    std::string keys, key;
    while (in >> key) keys += (keys.empty() ? "" : " ") + key;
    return keys;
}

ProgramCase held_by_peer(const std::string& data, const std::string& flow, const std::string& peer) {
    ProgramCase c = sending(data, "115200 0 com1 " + flow + "\n");
    c.env["WIREFEED_SIM_UARTS"] = "3f8:16550a:4";
    c.env["WIREFEED_SIM_PEER"] = peer;
    c.env["WIREFEED_SIM_PEER_REPORT"] = "peer.txt";
    return c;
}

TEST(Program, FlowControlKeepsToThePeersPausesAndAddsNothing) {
    // A pause after every 8 bytes: 4096 pauses, more than the receive ring's
    // high-water mark (3687) could take if the XOFFs stayed in it. Without
    // flow control the sender runs on through every pause (of 5 ms here, long
    // enough to show).
    struct Case {
        const char* flow;
        const char* peer;
        long pauses;
        bool keeps_pauses;
    } cases[] = {
        {"xon", "xon:8:500", 4096, true},    {"XON", "xon:8:500", 4096, true},
        {"rts", "cts:8:500", 4096, true},    {"Rts", "cts:8:500", 4096, true},
        {"dsr", "dsr:8:500", 4096, true},    {"DTR/DSR", "dsr:8:500", 4096, true},
        {"dsr", "dsr:64:5000", 512, true},  // as long as the pauses none runs through
        {"none", "xon:64:5000", 512, false},
    };
    std::string data = every_byte(32768);
    for (const Case& k : cases) {
        ProgramRun r = run_program(held_by_peer(data, k.flow, k.peer));
        EXPECT_EQ(r.out, sent_text(32768) + REPORT_CLEAN) << k.flow;
        EXPECT_EQ(r.exit_code, 0) << k.flow;
        EXPECT_TRUE(same_bytes(r.line, data)) << k.flow;
        PeerReport p = read_peer_report();
        EXPECT_EQ(p.pauses, k.pauses) << k.flow;
        if (k.keeps_pauses)
            EXPECT_EQ(p.late, 0) << k.flow;
        else
            EXPECT_GT(p.late, p.pauses) << k.flow;  // runs on through the pauses
    }
}

TEST(Program, AHoldIsNoStallButCtrlCStillEndsIt) {
    // Held for 3 s, past the 2 s a stopped transmitter gets: nothing is lost.
    // Held for ever: Ctrl-C ends the wait for room and the drain.
    struct Case {
        const char* flow;
        const char* peer;
        size_t size;
        const char* ctrl_c_ms;
        std::string out_start;
    } cases[] = {
        {"xon", "xon:1000:3000000", 1500, nullptr, sent_text(1500)},
        {"rts", "cts:1000:3000000", 1500, nullptr, sent_text(1500)},
        {"dsr", "dsr:1000:3000000", 1500, nullptr, sent_text(1500)},
        {"xon", "xon:1000:0", 20000, "3000", "Send aborted, "},
        {"rts", "cts:1000:0", 20000, "3000", "Send aborted, "},
        {"dsr", "dsr:1000:0", 20000, "3000", "Send aborted, "},
        {"xon", "xon:1000:0", 1500, "3000", sent_text(1500)},  // in the drain
    };
    for (const Case& k : cases) {
        std::string data = every_byte(k.size);
        ProgramCase c = held_by_peer(data, k.flow, k.peer);
        if (k.ctrl_c_ms) c.env["WIREFEED_SIM_CTRL_C_MS"] = k.ctrl_c_ms;
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out.rfind(k.out_start, 0), 0u) << k.peer << ": " << r.out;
        EXPECT_NE(r.out.find(REPORT_CLEAN), std::string::npos) << k.peer << ": " << r.out;
        EXPECT_EQ(r.exit_code, 0) << k.peer;
        if (k.ctrl_c_ms) {
            // What the UART had taken when the hold began still went out.
            // The peer's XOFF after its 1000th byte is a lone byte in the
            // receive FIFO, below trigger level 4: the service routine sees
            // it at the character time-out, 1 + 4 character times after it
            // started, and the line goes on meanwhile. A 15-byte burst that
            // refilled the transmit FIFO in that time still goes out:
            // 1000 + 4 + 1 + 15 at most.
            EXPECT_GE(r.line.size(), 1000u) << k.peer;
            EXPECT_LE(r.line.size(), 1020u) << k.peer;
            EXPECT_TRUE(same_bytes(r.line, data.substr(0, r.line.size()))) << k.peer;
        } else {
            EXPECT_TRUE(same_bytes(r.line, data)) << k.peer;
        }
    }
}

// Each sent byte's simulated time, from the line log.
std::vector<uint64_t> byte_times() {
    std::ifstream log(program_work_dir() + "/line.log");
    std::vector<uint64_t> times;
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        std::string value, divisor, lcr;
        uint64_t ns = 0;
        fields >> value >> divisor >> lcr >> ns;
        times.push_back(ns);
    }
    return times;
}

TEST(Program, EachBareLfGoesOutAsCrLf) {
    struct Case {
        const char* args;
        std::string file, line;
        const char* pace = nullptr;  // a switch that pauses, so each byte goes out on its own
    } cases[] = {
        {"/T", "a\nb\r\nc\n\n", "a\r\nb\r\nc\r\n\r\n"},
        {"/T", "a\nb\r\nc\n\n", "a\r\nb\r\nc\r\n\r\n", "/E:1"},
        {"/t", "\n", "\r\n"},
        {"", "a\nb\r\n", "a\nb\r\n"},  // off unless asked
        {"/T", std::string("\r") + std::string(300, 'x') + "\n\r",
         std::string("\r") + std::string(300, 'x') + "\r\n\r"},
        // A CR LF split by the 256-byte reads stays one line end.
        {"/T", std::string(255, 'x') + "\r\n\n", std::string(255, 'x') + "\r\n\r\n"},
        {"/T", std::string(255, 'x') + "\n\n", std::string(255, 'x') + "\r\n\r\n"},
    };
    for (const Case& k : cases) {
        ProgramCase c = sending(k.file);
        if (*k.args) c.args = {k.args, "data.bin"};
        if (k.pace) c.args.insert(c.args.begin(), k.pace);
        // A line end that never stops expanding fails here, not at the runner's limit.
        c.env["WIREFEED_SIM_LIMIT_MS"] = "10000";
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.exit_code, 0) << k.args << " " << r.err;
        EXPECT_EQ(r.out, sent_text(k.file.size()) + REPORT_CLEAN);
        EXPECT_EQ(r.line, k.line) << k.args;
    }
}

TEST(Program, DelaysCountFromTheByteOnTheLineToWithinAMillisecond) {
    // At 9600 8N1 a byte lasts 1.042 ms; the delay comes on top of it,
    // counted from when the byte has left the transmitter.
    constexpr uint64_t BYTE_NS = 10 * 1000000000ull / 9600;
    constexpr uint64_t MS = 1000000;
    struct Case {
        std::vector<std::string> args;
        uint64_t after_byte_ms, after_lf_ms;
    } cases[] = {
        {{"/D:2"}, 2, 2},
        {{"/E:15"}, 0, 15},
        {{"/D:1", "/E:7"}, 1, 8},
        {{"/D:12"}, 12, 12},  // longer than a tick
    };
    std::string data = "ab\ncd\n" + std::string(40, 'e') + "\n";
    for (const Case& k : cases) {
        ProgramCase c = sending(data, "9600 0 com1\n");
        c.args = k.args;
        c.args.push_back("data.bin");
        c.env["WIREFEED_SIM_UARTS"] = "3f8:16550a:4";
        c.env["WIREFEED_SIM_LINE_LOG"] = "line.log";
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.exit_code, 0) << k.args[0];
        EXPECT_EQ(r.line, data);
        std::vector<uint64_t> t = byte_times();
        ASSERT_EQ(t.size(), data.size()) << k.args[0];
        for (size_t i = 1; i < t.size(); ++i) {
            uint64_t want = BYTE_NS + (data[i - 1] == '\n' ? k.after_lf_ms : k.after_byte_ms) * MS;
            uint64_t gap = t[i] - t[i - 1];
            EXPECT_GE(gap, want) << k.args[0] << " byte " << i;
            EXPECT_LE(gap, want + MS) << k.args[0] << " byte " << i;
        }
    }
}

TEST(Program, StartSignalHoldsTheFirstByte) {
    // What the device sends before the file, and when CTS rises.
    struct Case {
        const char* signal;
        std::string line_in;
        const char* cts_ms;
        bool starts;
        const char* waiting;
        bool typed;  // the Ctrl-C that ends a wait is a key press, not INT 23h
    } cases[] = {
        {"/W:xon", "\x11", nullptr, true, "waiting for the device (XON)", false},
        {"/W:XON", "AB\x11", nullptr, true, "waiting for the device (XON)", false},
        {"/W:xon", "A", nullptr, false, "waiting for the device (XON)", false},
        {"/W:xon", "A", nullptr, false, "waiting for the device (XON)", true},
        {"/W:any", "A", nullptr, true, "waiting for the device (any byte)", false},
        {"/W:any", "", nullptr, false, "waiting for the device (any byte)", true},
        {"/W:cts", "", "1500", true, "waiting for the device (CTS)", false},
        {"/W:cts", "", "100000", false, "waiting for the device (CTS)", false},
        {"/W:cts", "", "100000", false, "waiting for the device (CTS)", true},
    };
    std::string data = every_byte(2000);
    for (const Case& k : cases) {
        ProgramCase c = sending(data, "115200 0 com1\n");
        c.args = {k.signal, "data.bin"};
        c.env["WIREFEED_SIM_UARTS"] = "3f8:16550a:4";
        c.env["WIREFEED_SIM_LINE_LOG"] = "line.log";
        // The device talks from the start; 3000 bytes of chatter first (a
        // quarter second of line) put the signal after the port's open,
        // which discards what came before it, however slowly the program
        // starts (a sanitized build).
        c.line_in = k.line_in.empty() ? "" : std::string(3000, '.') + k.line_in;
        c.stderr_terminal = true;
        if (k.cts_ms) c.env["WIREFEED_SIM_CTS_MS"] = k.cts_ms;
        if (!k.starts && k.typed) c.env["WIREFEED_SIM_KEYS"] = "2000:2e03";
        if (!k.starts && !k.typed) c.env["WIREFEED_SIM_CTRL_C_MS"] = "2000";  // Ctrl-C ends the wait
        ProgramRun r = run_program(c);
        std::string label = std::string(k.signal) + " " + k.line_in;
        EXPECT_EQ(r.exit_code, 0) << label;
        EXPECT_NE(r.err.find(k.waiting), std::string::npos) << label << ": " << r.err;
        if (k.starts) {
            EXPECT_EQ(r.out, sent_text(2000) + REPORT_CLEAN) << label;
            std::vector<uint64_t> t = byte_times();
            EXPECT_TRUE(same_bytes(r.line, data)) << label;
            if (k.cts_ms && !t.empty()) EXPECT_GE(t[0], 1500000000ull) << label;
        } else {
            EXPECT_EQ(r.out, message(MSG_SEND_ABORTED, 0ul) + REPORT_CLEAN) << label;
            EXPECT_EQ(r.line, "") << label;
        }
    }
}

TEST(Program, ProgressLineSaysWhatHoldsTheSend) {
    struct Case {
        const char* flow;
        const char* peer;
        const char* held;
    } cases[] = {
        {"xon", "xon:5000:1500000", "held by device (XOFF)"},
        {"rts", "cts:5000:1500000", "held by device (CTS)"},
        {"dsr", "dsr:5000:1500000", "held by device (DSR)"},
    };
    for (const Case& k : cases) {
        std::string data = every_byte(12000);
        ProgramCase c = held_by_peer(data, k.flow, k.peer);
        c.stderr_terminal = true;
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out, sent_text(12000) + REPORT_CLEAN) << k.flow;
        EXPECT_TRUE(same_bytes(r.line, data)) << k.flow;
        ProgressShown shown = progress_lines(r.err);
        EXPECT_TRUE(shown.erased_at_end) << r.err;
        size_t held = 0;
        for (const std::string& line : shown.lines) {
            if (line.find(k.held) == std::string::npos) continue;
            ++held;
            EXPECT_TRUE(std::regex_match(
                line, std::regex("\\d+ of 12000 bytes, .*, held by device \\((XOFF|CTS|DSR)\\)")))
                << line;
        }
        // The holds of 1.5 s at 5000 and 10000 bytes (that one in the drain,
        // after the final line), a line every quarter second; the last line
        // shows the send going again.
        EXPECT_GE(held, 8u) << r.err;
        ASSERT_FALSE(shown.lines.empty());
        EXPECT_EQ(shown.lines.back().find("held"), std::string::npos) << r.err;
    }
}

TEST(Program, TheReceiveSideNeverHoldsTheDevice) {
    // The file is standard input, silent for 2 s as a slow device would be:
    // the read blocks while the device sends 10000 bytes, more than the
    // receive ring's high-water mark. Nothing but the file goes out (no XOFF
    // of the program's own), and every byte leaves with RTS up. (The
    // holding peers here never hold: one gives CTS.)
    std::string data = every_byte(300);
    std::string chatter(10000, 'x');
    for (const char* flow : {"xon", "rts"}) {
        ProgramCase c =
            held_by_peer("", flow, flow == std::string("xon") ? "xon:1000000:0" : "cts:1000000:0");
        c.args = {"/dev/stdin"};
        c.stdin_text = data;
        c.stdin_silent_ms = 2000;
        c.line_in = chatter;
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out.rfind(sent_text(300), 0), 0u) << flow << ": " << r.out;
        EXPECT_EQ(r.exit_code, 0) << flow;
        EXPECT_TRUE(same_bytes(r.line, data)) << flow;
        EXPECT_EQ(read_peer_report().rts_low, 0) << flow;
    }
}

TEST(Program, ARunThatEndsHeldWaitsForTheDevicesXon) {
    // The device holds the sender once its last byte is in, for 0.5 s: the
    // program closes the port only after the XON, so the next run does not
    // start into a full device. Held for ever, Ctrl-C (by the vector, and
    // typed) ends the wait; the run still counts as done. Under rts nothing
    // is waited for: CTS itself stays low across runs.
    struct Case {
        const char* flow;
        const char* peer;
        const char* ctrl_c_ms;
        const char* keys;
        long held_at_exit;
    } cases[] = {
        {"xon", "xon:1500:500000", nullptr, nullptr, 0},
        {"xon", "xon:1500:0", "2000", nullptr, 1},
        {"xon", "xon:1500:0", nullptr, "2000:2e03", 1},
        {"rts", "cts:1500:0", nullptr, nullptr, 1},
    };
    std::string data = every_byte(1500);
    for (const Case& k : cases) {
        ProgramCase c = held_by_peer(data, k.flow, k.peer);
        if (k.ctrl_c_ms) c.env["WIREFEED_SIM_CTRL_C_MS"] = k.ctrl_c_ms;
        if (k.keys) c.env["WIREFEED_SIM_KEYS"] = k.keys;
        c.env["WIREFEED_SIM_KEYS_LEFT"] = "keys.txt";
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out, sent_text(1500) + REPORT_CLEAN) << k.peer;
        EXPECT_EQ(r.exit_code, 0) << k.peer;
        EXPECT_TRUE(same_bytes(r.line, data)) << k.peer;
        EXPECT_EQ(read_peer_report().held_at_exit, k.held_at_exit) << k.peer;
        EXPECT_EQ(keys_left(), "") << k.peer;
    }
}

TEST(Program, ATypedCtrlCEndsEveryWaitAndIsTaken) {
    // A Ctrl-C key (2E03h) in the BIOS keyboard buffer, as a key press puts
    // it there, with no INT 23h: during the send, during a hold that never
    // ends (XOFF and CTS), and during the drain. It is taken with the keys
    // typed before it (1E61h, "a"); keys typed after it stay for the shell,
    // and so do keys without a Ctrl-C among them.
    struct Case {
        const char* label;
        const char* settings;
        const char* peer;  // nullptr: none
        size_t size;
        const char* keys;
        std::string out_start;
        const char* left;
        const char* pace = nullptr;     // a switch that pauses after every byte
        const char* keys_at = nullptr;  // where the empty buffer starts; 1Eh unless told
    } cases[] = {
        {"send", "115200 0 com1\n", nullptr, 70000, "1000:1e61,2e03", "Send aborted, ", ""},
        {"send, a key after", "115200 0 com1\n", nullptr, 70000, "1000:2e03,3062", "Send aborted, ",
         "3062"},
        {"held by XOFF", "115200 0 com1 xon\n", "xon:1000:0", 20000, "3000:2e03", "Send aborted, ", ""},
        {"held by CTS", "115200 0 com1 rts\n", "cts:1000:0", 20000, "3000:2e03", "Send aborted, ", ""},
        {"drain", "9600 0 com1\n", nullptr, 3000, "1000:1e61,2e03", sent_text(3000), ""},
        {"no Ctrl-C", "115200 0 com1\n", nullptr, 3000, "10:1e61,3062", sent_text(3000),
         "1e61 3062"},
        {"a paced pause", "115200 0 com1\n", nullptr, 3000, "1000:2e03", "Send aborted, ", "",
         "/D:60000"},
        // The first key in the buffer's last slot, the Ctrl-C in its first.
        {"the buffer wraps", "115200 0 com1 xon\n", "xon:1000:0", 20000, "3000:1e61,2e03", "Send aborted, ", "",
         nullptr, "3c"},
    };
    for (const Case& k : cases) {
        std::string data = every_byte(k.size);
        ProgramCase c = sending(data, k.settings);
        c.env["WIREFEED_SIM_UARTS"] = "3f8:16550a:4";
        // A Ctrl-C not seen holds the run for ever: it fails here instead.
        c.env["WIREFEED_SIM_LIMIT_MS"] = "15000";
        if (k.keys_at) c.env["WIREFEED_SIM_KEYS_AT"] = k.keys_at;
        if (k.peer) c.env["WIREFEED_SIM_PEER"] = k.peer;
        c.env["WIREFEED_SIM_KEYS"] = k.keys;
        c.env["WIREFEED_SIM_KEYS_LEFT"] = "keys.txt";
        if (k.pace) c.args = {k.pace, "data.bin"};
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out.rfind(k.out_start, 0), 0u) << k.label << ": " << r.out;
        // The key ends the minute's pause after the first byte.
        if (k.pace) EXPECT_EQ(r.line.size(), 1u) << k.label;
        EXPECT_NE(r.out.find(REPORT_CLEAN), std::string::npos) << k.label << ": " << r.out;
        EXPECT_EQ(r.exit_code, 0) << k.label;
        EXPECT_TRUE(same_bytes(r.line, data.substr(0, r.line.size()))) << k.label;
        if (std::string(k.out_start) == sent_text(3000) && *k.left == '\0')
            EXPECT_LT(r.line.size(), data.size()) << k.label << ": the drain was not cut short";
        if (std::string(k.out_start) == "Send aborted, ")
            EXPECT_LT(r.line.size(), data.size()) << k.label;
        EXPECT_EQ(keys_left(), k.left) << k.label;
    }
}

}  // namespace
