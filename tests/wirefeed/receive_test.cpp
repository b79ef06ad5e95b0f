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

// The feeding device's report (WIREFEED_SIM_PEER_REPORT=peer.txt): whether
// the program left it held, and how many bytes it sent.
struct FeedReport {
    long held_at_exit = -1, fed = -1;
};

FeedReport read_feed_report() {
    FeedReport p;
    std::ifstream in(program_work_dir() + "/peer.txt");
    std::string word;
    while (in >> word) {
        if (word == "exit")  // "held at exit N"
            in >> p.held_at_exit;
        else if (word == "fed")
            in >> p.fed;
    }
    return p;
}

// Every ending of a receive lets the device go: the slow disk has the
// program hold it again and again, and the run ends in the middle of that.
// Under xon the last byte the program sent after its last XOFF is an XON;
// under rts, RTS is up when the close drops DTR.
TEST(Receive, EveryEndingLetsTheDeviceGo) {
    struct Ending {
        const char* what;
        std::vector<std::string> args;
        const char* env;
        const char* value;
        int exit_code;
        const char* out_start;
    } endings[] = {
        {"count", {"/R", "/N:5000", "got.bin"}, "WIREFEED_SIM_WRITE_MS", "300", 0, "Done, received 5000 bytes\n"},
        {"count", {"/R", "/N:9000", "got.bin"}, "WIREFEED_SIM_WRITE_MS", "300", 0, "Done, received 9000 bytes\n"},
        {"typed Ctrl-C", {"/R", "got.bin"}, "WIREFEED_SIM_KEYS", "1500:2e03", 0, "Receive aborted"},
        {"Ctrl-C", {"/R", "got.bin"}, "WIREFEED_SIM_CTRL_C_MS", "1500", 0, "Receive aborted"},
        {"full disk", {"/R", "got.bin"}, "WIREFEED_SIM_DISK_ROOM", "6000", 1, "Disk full"},
    };
    std::string data = every_byte(200000);
    for (const char* flow : {"xon", "rts"}) {
        for (const Ending& e : endings) {
            SCOPED_TRACE(std::string(flow) + " " + e.what + " " + e.args[1]);
            ProgramCase c = receiving(data, flow, e.args);
            if (std::string(e.env) != "WIREFEED_SIM_WRITE_MS") c.env["WIREFEED_SIM_WRITE_MS"] = "300";
            c.env[e.env] = e.value;
            c.env["WIREFEED_SIM_PEER_REPORT"] = "peer.txt";
            ProgramRun r = run_program(c);
            EXPECT_EQ(r.exit_code, e.exit_code) << r.out << r.err;
            EXPECT_EQ(r.out.rfind(e.out_start, 0), 0u) << r.out;
            FeedReport p = read_feed_report();
            EXPECT_EQ(p.held_at_exit, 0);
            if (std::string(flow) == "xon") {
                size_t last_xoff = r.line.rfind('\x13');
                ASSERT_NE(last_xoff, std::string::npos) << "the slow disk held the device";
                EXPECT_NE(r.line.find('\x11', last_xoff), std::string::npos);
            }
            std::string got = received_file();
            EXPECT_TRUE(same_bytes(got, data.substr(0, got.size())));
        }
    }
}

// What the ring drops once it holds the rest of the count came after the
// count: the run lost nothing. (600 ms a write: some 6900 bytes arrive
// during the first, more than the ring holds.)
TEST(Receive, DropsPastTheCountAreNotTheRuns) {
    std::string data = every_byte(30000);
    ProgramCase c = receiving(data, "none", {"/R", "/N:5000", "got.bin"});
    c.env["WIREFEED_SIM_WRITE_MS"] = "600";
    ProgramRun r = run_program(c);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, received_text(5000) + REPORT_CLEAN);
    EXPECT_TRUE(same_bytes(received_file(), data.substr(0, 5000)));
}

TEST(Receive, FilesThatCannotBeWritten) {
    // A name that cannot be created: the port, checked before the file is
    // created, closes with nothing received and nothing to report.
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

// A stored file stays as it was unless /Y is given and a byte arrived: the
// refusal, each port failure and a run that ends before the first byte
// leave it. Without a stored file those runs create none.
TEST(Receive, AStoredFileIsReplacedOnlyByData) {
    const std::string stored = "O7777 (STORED PROGRAM)\r\nM30\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* settings;
        const char* uarts;  // WIREFEED_SIM_UARTS; null: the standard four
        std::string data;
        int exit_code;
        std::string out;  // "": unchecked
        bool replaced;
    } cases[] = {
        {"no /Y", {"/R", "got.bin"}, "115200 0 com1", nullptr, "new", 1, message(MSG_FILE_EXISTS, "got.bin"), false},
        {"no UART", {"/R", "/Y", "got.bin"}, "115200 0 com1", "3f8:none:4", "new", 1,
         message(MSG_CANNOT_CREATE) + message(MSG_REASON_NO_UART, 0x3F8) + message(MSG_HINT_NO_UART, "com1"),
         false},
        {"wrong IRQ", {"/R", "/Y", "got.bin"}, "115200 0 com1", "3f8:16550a:3", "new", 1,
         message(MSG_PORT_SILENT, "com1"), false},
        {"baud the divisor cannot make", {"/R", "/Y", "/L:96000", "got.bin"}, "115200 0 com1", nullptr, "new", 1, "",
         false},
        {"stop selector 2", {"/R", "/Y", "got.bin"}, "115200 2 com1", nullptr, "new", 1,
         message(MSG_CANNOT_CREATE) + MSG_REASON_STOP, false},
        {"Ctrl-C before a byte", {"/R", "/Y", "got.bin"}, "115200 0 com1", nullptr, "", 0,
         message(MSG_RECEIVE_ABORTED, 0ul) + REPORT_CLEAN, false},
        {"data with /Y", {"/R", "/Y", "/I:1", "got.bin"}, "115200 0 com1", nullptr, "new", 0,
         received_text(3) + REPORT_CLEAN, true},
    };
    for (bool was_stored : {true, false}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (was_stored ? ", stored" : ", new"));
            ProgramCase c;
            c.args = k.args;
            c.files = {{"wirefeed.cfg", std::string(k.settings) + "\n"}};
            if (was_stored) c.files["got.bin"] = stored;
            if (k.uarts) c.env["WIREFEED_SIM_UARTS"] = k.uarts;
            c.line_in = k.data;
            c.env["WIREFEED_SIM_FEED"] = "none";  // a device that starts once the port is up
            if (k.data.empty()) c.env["WIREFEED_SIM_CTRL_C_MS"] = "2000";
            ProgramRun r = run_program(c);
            if (!was_stored && k.exit_code == 1 && k.out == message(MSG_FILE_EXISTS, "got.bin")) {
                // Nothing stored: the run receives.
                EXPECT_EQ(received_file(), "new");
                continue;
            }
            EXPECT_EQ(r.exit_code, k.exit_code) << r.out << r.err;
            if (!k.out.empty()) EXPECT_EQ(r.out, k.out);
            if (k.replaced)
                EXPECT_EQ(received_file(), k.data);
            else if (was_stored)
                EXPECT_EQ(received_file(), stored);
            else if (k.exit_code == 1)
                EXPECT_FALSE(file_exists("got.bin"));
        }
    }
}

// The run ends at the terminator, which is kept; what follows is not the
// run's. The device goes on sending: without the terminator the run would
// take all of it.
TEST(Receive, EndsAtTheTerminator) {
    const std::string tape = "%\r\nO1000\r\nG0X1\r\nM30\r\n%";
    const std::string after(30000, 'X');
    struct Case {
        const char* until;
        std::string data;
        std::string file;
    } cases[] = {
        {"/U:%", tape + "\r\n" + after, tape},         // the second %
        {"/U:0x25", tape + "\r\n" + after, "%"},        // a % by number: the first
        {"/U:^Z", "ABC\x1a" + after, "ABC\x1a"},
        {"/U:26", "ABC\x1a" + after, "ABC\x1a"},
        {"/U:^@", std::string("AB\0", 3) + after, std::string("AB\0", 3)},
        {"/U:M", "G0X1\r\nM30" + after, "G0X1\r\nM"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.until);
        ProgramRun r = run_program(receiving(k.data, "none", {"/R", k.until, "got.bin"}));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, received_text(k.file.size()) + REPORT_CLEAN);
        EXPECT_TRUE(same_bytes(received_file(), k.file));
    }
}

// With 7 data bits bit 7 of every stored byte is clear, whatever the line
// delivered; /C leaves out the tape's NUL leader and trailer, DC2, DC4 and
// DEL; an 8-bit receive without /C keeps every byte (WritesWhatArrives...).
TEST(Receive, CleaningAndSevenBits) {
    const std::string program = "%\r\nO1000\r\nG0X1\r\n%";
    const std::string punched = std::string(40, '\0') + "\x12" + program + "\x14" + std::string(40, '\0');
    std::string high;  // the program with bit 7 set in every other byte
    for (size_t i = 0; i < program.size(); ++i) high += char(program[i] | (i % 2 ? 0x80 : 0));
    struct Case {
        const char* settings;
        std::vector<std::string> args;
        std::string data;
        std::string file;
    } cases[] = {
        {"115200 0 com1 7E", {"/R", "/I:1", "got.bin"}, high, program},
        {"115200 0 com1 7N", {"/R", "/I:1", "got.bin"}, "\xA5\xFF", "%\x7F"},
        {"115200 0 com1 8N", {"/R", "/I:1", "got.bin"}, high, high},
        {"115200 0 com1", {"/R", "/C", "/I:1", "got.bin"}, punched, program},
        {"115200 0 com1", {"/R", "/C", "/I:1", "got.bin"}, "A\x7F\x12\x14" "B\x11\x13\r\n", "AB\x11\x13\r\n"},
        {"115200 0 com1", {"/R", "/I:1", "got.bin"}, punched, punched},
        {"115200 0 com1 7E", {"/R", "/C", "/U:%", "got.bin"}, punched + std::string(9000, '\0'), program},
        // The terminator is kept though /C would leave it out.
        {"115200 0 com1", {"/R", "/C", "/U:^T", "got.bin"}, punched, program + "\x14"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.settings) + " " + k.args[1]);
        ProgramCase c;
        c.args = k.args;
        c.files = {{"wirefeed.cfg", std::string(k.settings) + "\n"}};
        c.line_in = k.data;
        c.env["WIREFEED_SIM_FEED"] = "none";  // a device that starts once the port is up
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, received_text(k.file.size()) + REPORT_CLEAN);
        EXPECT_TRUE(same_bytes(received_file(), k.file));
    }
}

// /B: a run that gets no byte in that time ends with exit code 1, and a
// stored file replaced with /Y stays as it was; a byte in time starts the
// run as before.
TEST(Receive, FirstByteLimit) {
    ProgramCase idle = receiving("", "none", {"/R", "/Y", "/B:2", "got.bin"});
    idle.files["got.bin"] = "O7777\r\n";
    idle.env["WIREFEED_SIM_LIMIT_MS"] = "10000";
    ProgramRun r = run_program(idle);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, message(MSG_NOTHING_RECEIVED, 2ul) + REPORT_CLEAN);
    EXPECT_EQ(received_file(), "O7777\r\n");

    r = run_program(receiving("ABC", "none", {"/R", "/B:2", "/I:1", "got.bin"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, received_text(3) + REPORT_CLEAN);
    EXPECT_EQ(received_file(), "ABC");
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
        // A mistyped switch and a serial port are no file to create, and
        // the file named after them is not taken instead.
        {{"/R", "-N50", "got.bin"}, message(MSG_UNKNOWN_SWITCH, "-N50")},
        {{"/R", "com1:", "got.bin"}, message(MSG_SERIAL_TARGET, "com1:")},
    };
    for (const Case& c : cases) {
        ProgramRun r = run_program(receiving("abc", "none", c.args));
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.exit_code, 1) << c.args[1];
        EXPECT_FALSE(file_exists("got.bin")) << c.args[1];
        EXPECT_FALSE(file_exists(c.args[1].c_str())) << c.args[1];
    }
}

}  // namespace
