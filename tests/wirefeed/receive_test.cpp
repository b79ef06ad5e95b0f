// Receiving (WIREFEED /R) as a whole program on the simulated PC: a device
// on COM1 sends a file into it, at the line rate, obeying the program's flow
// control; a slow disk makes every write take long.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/wirefeed/program_runner.h"

namespace {


std::string received_file(const char* name = "got.bin") {
    std::ifstream in(std::filesystem::path(program_work_dir()) / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const char* name) {
    return std::filesystem::exists(std::filesystem::path(program_work_dir()) / name);
}

// Whether `part` is `whole` with some bytes left out (and none changed).
bool is_subsequence(const std::string& part, const std::string& whole) {
    size_t j = 0;
    for (size_t i = 0; i < whole.size() && j < part.size(); ++i)
        if (whole[i] == part[j]) ++j;
    return j == part.size();
}

ProgramCase receiving(const std::string& data, const char* flow, std::vector<std::string> args) {
    ProgramCase c;
    c.args = std::move(args);
    c.files = {{"wirefeed.cfg", std::string("115200 0 com1 ") + flow + "\n"}};
    c.line_in = data;
    c.env["WIREFEED_SIM_FEED"] = flow;
    return c;
}

TEST(Receive, WritesWhatArrivesUntilTheLineIsQuiet) {
    std::string data = every_byte(20000);
    for (const char* flow : {"none", "xon", "rts"}) {
        SCOPED_TRACE(flow);
        ProgramRun r = run_program(receiving(data, flow, {"/R", "/I:1", "got.bin"}));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, received_text(20000) + REPORT_CLEAN);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(same_bytes(received_file(), data));
    }
}

TEST(Receive, EndsAfterTheCountWithExactlyThatMany) {
    std::string data = every_byte(12000);
    ProgramRun r = run_program(receiving(data, "none", {"/r", "/n:5000", "got.bin"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, received_text(5000) + REPORT_CLEAN);
    EXPECT_TRUE(same_bytes(received_file(), data.substr(0, 5000)));
}

TEST(Receive, CtrlCEndsTheWaitAndTheRun) {
    // Nothing ever arrives: the wait for the first byte has no time limit.
    ProgramCase idle = receiving("", "none", {"/R", "got.bin"});
    idle.env["WIREFEED_SIM_CTRL_C_MS"] = "8000";
    ProgramRun r = run_program(idle);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, message(MSG_RECEIVE_ABORTED, 0ul) + REPORT_CLEAN);
    EXPECT_TRUE(file_exists("got.bin"));
    EXPECT_EQ(received_file(), "");

    // A Ctrl-C typed on the keyboard does the same, taken from the BIOS
    // keyboard buffer with the keys before it; the one after stays.
    ProgramCase typed = receiving("", "none", {"/R", "got.bin"});
    typed.env["WIREFEED_SIM_KEYS"] = "3000:1e61,2e03,3062";
    typed.env["WIREFEED_SIM_KEYS_LEFT"] = "keys.txt";
    r = run_program(typed);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, message(MSG_RECEIVE_ABORTED, 0ul) + REPORT_CLEAN);
    EXPECT_EQ(received_file("keys.txt"), "3062\n");

    // 200000 bytes take some 17 s; the key comes after 3.
    std::string data = every_byte(200000);
    ProgramCase busy = receiving(data, "xon", {"/R", "got.bin"});
    busy.env["WIREFEED_SIM_CTRL_C_MS"] = "3000";
    r = run_program(busy);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m,
                                 std::regex("Receive aborted, (\\d+) bytes received\n" + REPORT_CLEAN)))
        << r.out;
    size_t n = std::stoul(m[1]);
    std::string got = received_file();
    EXPECT_EQ(got.size(), n);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, data.size());
    EXPECT_TRUE(same_bytes(got, data.substr(0, n)));
}

// Each write takes 300 simulated ms while the device goes on sending: with
// flow control it is held and nothing is lost; without, what the ring
// cannot hold is dropped, counted and reported.
TEST(Receive, SlowDisk) {
    std::string data = every_byte(32768);
    for (const char* flow : {"xon", "rts"}) {
        SCOPED_TRACE(flow);
        ProgramCase c = receiving(data, flow, {"/R", "/I:1", "got.bin"});
        c.env["WIREFEED_SIM_WRITE_MS"] = "300";
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, received_text(32768) + REPORT_CLEAN);
        EXPECT_TRUE(same_bytes(received_file(), data));
    }
    // 600 ms a write: at 115200 baud some 6900 bytes arrive meanwhile, more
    // than the 4096-byte ring holds.
    ProgramCase c = receiving(data, "none", {"/R", "/I:1", "got.bin"});
    c.env["WIREFEED_SIM_WRITE_MS"] = "600";
    ProgramRun r = run_program(c);
    EXPECT_EQ(r.exit_code, 1);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(r.out, m,
                         std::regex("Done, received (\\d+) bytes\n"
                                    "Parity err 0 framing err 0 overrun err 0 dropped (\\d+)\n")))
        << r.out;
    std::string got = received_file();
    EXPECT_EQ(got.size(), std::stoul(m[1]));
    EXPECT_GT(std::stoul(m[2]), 0u);
    EXPECT_EQ(got.size() + std::stoul(m[2]), data.size()) << "every byte is in the file or counted";
    EXPECT_TRUE(is_subsequence(got, data));
}

TEST(Receive, FilesThatCannotBeWritten) {
    // A name that cannot be created: the port is never opened.
    ProgramRun r = run_program(receiving("abc", "none", {"/R", "nodir/got.bin"}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, file_refused("nodir/got.bin", MSG_CREATE_FAILED, "No such file or directory"));
    EXPECT_EQ(r.out, "");

    // A full disk: the message says so, and every byte that fitted is in
    // the file.
    // the file. The disk takes whole writes of at most a ring (4096 bytes).
    std::string data = every_byte(20000);
    for (size_t room : {0, 10000}) {
        ProgramCase full = receiving(data, "xon", {"/R", "/I:1", "got.bin"});
        full.env["WIREFEED_SIM_DISK_ROOM"] = std::to_string(room);
        r = run_program(full);
        EXPECT_EQ(r.exit_code, 1) << room;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            r.out, m, std::regex("Disk full, (\\d+) bytes written to got.bin\n" + REPORT_CLEAN)))
            << r.out << r.err;
        size_t n = std::stoul(m[1]);
        EXPECT_LE(n, room);
        EXPECT_GT(n + 4096, room);
        EXPECT_TRUE(same_bytes(received_file(), data.substr(0, n))) << room;
    }
}

// A refused switch or port word leaves no file behind. (What each switch
// refuses is the configuration's own test.)
TEST(Receive, RefusalsCreateNoFile) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"/R", "/I:0", "got.bin"}, message(MSG_ILLEGAL_SWITCH, "/I:0", MSG_VALUE_QUIET)},
        {{"/R", "/N:12k", "got.bin"}, message(MSG_ILLEGAL_SWITCH, "/N:12k", MSG_VALUE_COUNT)},
        {{"/R", "/Q", "got.bin"}, message(MSG_UNKNOWN_SWITCH, "/Q")},
        // The port word is checked before the file is created.
        {{"/R", "/P:com7", "got.bin"}, message(MSG_ILLEGAL_PORT, "com7")},
    };
    for (const Case& c : cases) {
        ProgramRun r = run_program(receiving("abc", "none", c.args));
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.exit_code, 1) << c.args[1];
        EXPECT_FALSE(file_exists("got.bin")) << c.args[1];
    }
}

}  // namespace
