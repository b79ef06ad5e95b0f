// The configuration on its own: command lines and settings files against
// the resolved value, or against the refusal main would print. Each case
// runs in a fresh folder with no $HOME, on the host's files as DOS opens
// them (CR LF, 1Ah); the address form's table row is put back after each.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/serial_fixture.h"
#include "wirefeed/config.h"
#include "wirefeed/messages.h"

namespace {

// A refusal as main prints it.
std::string printed(const char* format, const char* value = "", const char* reason = "") {
    // The text is cut at 511 characters. Formats that take one value or none leave the extra
    // arguments unread, so one call can serve messages with no, one or two values.
    char text[512];
    snprintf(text, sizeof text, format, value, reason);
    return text;
}

// A refusal and its hint line.
std::string hinted(const std::string& refusal, const char* hint, const char* value = "") {
    // The two are joined with nothing between them, just as refusal() joins them, so a line break
    // has to be in the messages themselves.
    return refusal + printed(hint, value);
}

// The name as the hints print it; resolve() writes and removes a file of the same name in the
// scratch folder.
const char* const CFG = "wirefeed.cfg";

// Indexed by the line's flow value, so the words must stand in the order of the numbers behind
// them: 1 is printed as xon, 2 as rts, 3 as dsr. A further flow control needs its word here, or
// described() reads past the end.
const char* const FLOW[] = {"none", "xon", "rts", "dsr"};
// Indexed by the send's start value. It shares just its first two words with FLOW: 2 is any here
// and rts there, 3 is cts here and dsr there.
const char* const START[] = {"none", "xon", "any", "cts"};

// Every field of the resolved value a run depends on, on one line.
std::string described(const Config& c) {
    const Options& o = c.options;
    const PortLine& l = c.settings.line;
    char text[512];
    // Keep "port " at the front: tests below tell a resolved case from a refusal by it. The casts
    // give %ld and %lu the exact type they read, whatever the field's width. "9600 1 2f8,3 rts 7e"
    // gives "port 0 2f8,3 baud 9600 7E2 flow rts": the port word is printed as typed next to its
    // index, the parity letter comes out as a capital, and stop selector 1 becomes 2 stop bits. A
    // null file name is shown as (asked).
    snprintf(text, sizeof text,
             "port %d %s baud %ld %d%c%d flow %s | start %s delay %lu/%lu crlf %d | receive %d quiet %lu limit %lu "
             "| file %s",
             l.index, l.shown, static_cast<long>(l.baud), l.data_bits, l.parity, l.stop_bits, FLOW[l.flow],
             START[o.send.start], static_cast<unsigned long>(o.send.pacing.byte_delay_ms),
             static_cast<unsigned long>(o.send.pacing.line_delay_ms), o.send.pacing.lf_as_crlf ? 1 : 0,
             o.receive ? 1 : 0, static_cast<unsigned long>(o.receive_options.quiet_seconds),
             static_cast<unsigned long>(o.receive_options.limit), o.file_name ? o.file_name : "(asked)");
    return text;
}

// One row for resolve(), which reads settings and args; label and want are for the caller. What
// want holds depends on the test: described()'s line, a summary of other fields that the test
// formats itself, or a refusal with its hint.
struct Case {
    const char* label;
    std::string settings;  // wirefeed.cfg; NONE: none
    std::vector<std::string> args;
    std::string want;  // the resolved value as described(), or the refusal printed
};

// Both places that are given it, the settings file's port and /P, refuse it with an empty value,
// so the long word itself is not printed.
const std::string LONG_WORD(256, 'c');  // one more than a word may hold
// Compared by its characters, since settings is a std::string, so no case can have a settings file
// with exactly this text.
const char* const NONE = "<none>";

// Help wins even after a bad switch; otherwise the first refusal stands, so /D:x /Q is refused for
// /D:x. A run needs a baud rate, stop bits and a port, from the file or from switches. With no
// file, /P:COM2 alone gets a hint naming "baud rate or stop bits", /L:9600,E,7 one naming "stop
// bits or port", and a line with neither switch gets no hint. Parity and data bits may be left out
// and are then N and 8.
std::vector<Case> cases() {
    // An empty part of /L keeps what the file says: /L:2400,,8 over a file with 7E gives 8E1 at
    // 2400 baud. Parity and data bits may change places, but giving either twice is refused. Short
    // rates are MODE's on the command line alone, so /L:96 is 9600 while the file's 96 stays 96.
    // Limits are tried on both sides: /I takes 3600 and refuses 0 and 3601, /N takes 4294967295
    // and refuses 4294967296.
    return {
        // The command line.
        {"help wins over a bad switch before it", NONE, {"/Q", "/h"}, "help"},
        {"unknown switch", "115200 0 com1", {"/Q:1", "F"}, printed(MSG_UNKNOWN_SWITCH, "/Q:1")},
        {"plain switch with a value", "115200 0 com1", {"/T:1"}, printed(MSG_SWITCH_TAKES_NO_VALUE, "/T:1")},
        {"valued switch without one", "115200 0 com1", {"/P"}, printed(MSG_SWITCH_NEEDS_VALUE, "/P")},
        {"the first refusal is the one", "115200 0 com1", {"/D:x", "/Q"},
         printed(MSG_ILLEGAL_SWITCH, "/D:x", MSG_VALUE_DELAY)},
        {"delay past 60000", NONE, {"/E:60001"}, printed(MSG_ILLEGAL_SWITCH, "/E:60001", MSG_VALUE_DELAY)},
        {"quiet time 0", NONE, {"/R", "/I:0"}, printed(MSG_ILLEGAL_SWITCH, "/I:0", MSG_VALUE_QUIET)},
        {"quiet time past an hour", NONE, {"/I:3601"}, printed(MSG_ILLEGAL_SWITCH, "/I:3601", MSG_VALUE_QUIET)},
        {"quiet time empty", NONE, {"/I:"}, printed(MSG_SWITCH_NEEDS_VALUE, "/I:")},
        {"count 0", NONE, {"/N:0"}, printed(MSG_ILLEGAL_SWITCH, "/N:0", MSG_VALUE_COUNT)},
        {"count with a unit", NONE, {"/N:12k"}, printed(MSG_ILLEGAL_SWITCH, "/N:12k", MSG_VALUE_COUNT)},
        {"count past 32 bits", NONE, {"/N:4294967296"},
         printed(MSG_ILLEGAL_SWITCH, "/N:4294967296", MSG_VALUE_COUNT)},
        {"start signal unknown", NONE, {"/W:dsr"}, printed(MSG_ILLEGAL_SWITCH, "/W:dsr", MSG_VALUE_START)},
        {"baud below 2", NONE, {"/L:1"}, printed(MSG_ILLEGAL_SWITCH, "/L:1", MSG_VALUE_LINE)},
        {"baud past 115200", NONE, {"/L:115201"}, printed(MSG_ILLEGAL_SWITCH, "/L:115201", MSG_VALUE_LINE)},
        {"parity letter", NONE, {"/L:9600,X"}, printed(MSG_ILLEGAL_SWITCH, "/L:9600,X", MSG_VALUE_LINE)},
        {"stop bits 3", NONE, {"/L:9600,E,7,3"}, printed(MSG_ILLEGAL_SWITCH, "/L:9600,E,7,3", MSG_VALUE_LINE)},
        {"a fifth part", NONE, {"/L:9600,,,2,"}, printed(MSG_ILLEGAL_SWITCH, "/L:9600,,,2,", MSG_VALUE_LINE)},
        {"baud, stop and port given: no file needed", NONE, {"/l:9600,e,7,2", "/P:com2", "/F:XON", "F"},
         "port 1 com2 baud 9600 7E2 flow xon | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"stop bits missing: the file is needed", NONE, {"/L:9600", "/P:com2"},
         hinted(printed(MSG_NO_SETTINGS), MSG_HINT_PARTIAL, "stop bits")},
        {"pacing and start", "115200 0 com1", {"/D:5", "/E:7", "/T", "/W:cts", "F", "G"},
         "port 0 com1 baud 115200 8N1 flow none | start cts delay 5/7 crlf 1 | receive 0 quiet 5 limit 0 | file F"},
        {"receive options", "115200 0 com1", {"/R", "/I:3600", "/N:4294967295"},
         "port 0 com1 baud 115200 8N1 flow none | start none delay 0/0 crlf 0 | receive 1 quiet 3600 limit "
         "4294967295 | file (asked)"},
        {"a root file is no switch", "115200 0 com1", {"<dir>/DATA.BIN"},
         "port 0 com1 baud 115200 8N1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file "
         "<dir>/DATA.BIN"},
        {"a file whose name starts with a dash", "115200 0 com1", {"-DATA.BIN"},
         "port 0 com1 baud 115200 8N1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file "
         "-DATA.BIN"},
        {"a dash switch that names no file", "115200 0 com1", {"-P", "COM2", "F"}, printed(MSG_UNKNOWN_SWITCH, "-P")},
        {"a slash word that names no file", "115200 0 com1", {"F", "/P=COM2"},
         printed(MSG_UNKNOWN_SWITCH, "/P=COM2")},
        {"a root file to receive into need not be there", "115200 0 com1", {"/R", "<dir>/NEW.BIN"},
         "port 0 com1 baud 115200 8N1 flow none | start none delay 0/0 crlf 0 | receive 1 quiet 5 limit 0 | file "
         "<dir>/NEW.BIN"},
        {"a slash word after the file to receive into", "115200 0 com1", {"/R", "GOT.BIN", "/P=COM2"},
         printed(MSG_UNKNOWN_SWITCH, "/P=COM2")},
        {"/HELP", NONE, {"F", "/HELP"}, "help"},
        {"-?", NONE, {"-?"}, "help"},
        {"-h", NONE, {"-h"}, "help"},
        {"--help", NONE, {"--Help"}, "help"},
        {"switches run together", "115200 0 com1", {"/R/I:10/N:7"},
         "port 0 com1 baud 115200 8N1 flow none | start none delay 0/0 crlf 0 | receive 1 quiet 10 limit 7 | file "
         "(asked)"},
        {"an unknown switch in a run", "115200 0 com1", {"/R/Q"}, printed(MSG_UNKNOWN_SWITCH, "/Q")},
        {"a bad value in a run", "115200 0 com1", {"/T/D:x/E:5"}, printed(MSG_ILLEGAL_SWITCH, "/D:x", MSG_VALUE_DELAY)},
        {"a value's own slash starts no switch", "115200 0 com1", {"/F:XON/XOFF/T", "F"},
         "port 0 com1 baud 115200 8N1 flow xon | start none delay 0/0 crlf 1 | receive 0 quiet 5 limit 0 | file F"},
        {"MODE's 96 is 9600", NONE, {"/L:96,E,7,1", "/P:COM1", "F"},
         "port 0 COM1 baud 9600 7E1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"MODE's 11 is 110", NONE, {"/L:11,,,2", "/P:COM1", "F"},
         "port 0 COM1 baud 110 8N2 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"MODE's 19 is 19200", NONE, {"/L:19,,,1", "/P:COM1", "F"},
         "port 0 COM1 baud 19200 8N1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"75 is no MODE form", NONE, {"/L:75,,,1", "/P:COM1", "F"},
         "port 0 COM1 baud 75 8N1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"the file's 96 stays 96", "96 0 com1", {"F"},
         "port 0 com1 baud 96 8N1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"data bits before parity", NONE, {"/L:9600,7,E,1", "/P:COM1", "F"},
         "port 0 COM1 baud 9600 7E1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"parity in the data bits' place", "9600 0 com1 7O", {"/L:2400,,E", "F"},
         "port 0 com1 baud 2400 7E1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"parity twice", NONE, {"/L:9600,E,O"}, printed(MSG_ILLEGAL_SWITCH, "/L:9600,E,O", MSG_VALUE_LINE)},
        {"data bits twice", NONE, {"/L:9600,7,8"}, printed(MSG_ILLEGAL_SWITCH, "/L:9600,7,8", MSG_VALUE_LINE)},
        {"a quoted name", "115200 0 com1", {"\"PART.NC\""},
         "port 0 com1 baud 115200 8N1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file "
         "PART.NC"},
        {"flow switch empty", "115200 0 com1 xon", {"/F:", "F"}, printed(MSG_SWITCH_NEEDS_VALUE, "/F:")},
        {"port switch empty", "115200 0 com1", {"/P:", "F"}, printed(MSG_SWITCH_NEEDS_VALUE, "/P:")},
        {"flow switch unknown", "115200 0 com1", {"/F:dtr", "F"},
         hinted(printed(MSG_ILLEGAL_FLOW, "dtr"), MSG_HINT_FLOW_WORDS)},
        {"quiet time on a send", "115200 0 com1", {"/I:10", "F"}, printed(MSG_RECEIVE_ONLY, "/I:10")},
        {"count on a send", "115200 0 com1", {"F", "/N:5"}, printed(MSG_RECEIVE_ONLY, "/N:5")},
        {"overwrite on a send", "115200 0 com1", {"/Y", "F"}, printed(MSG_RECEIVE_ONLY, "/Y")},
        {"terminator on a send", "115200 0 com1", {"F", "/U:%"}, printed(MSG_RECEIVE_ONLY, "/U:%")},
        {"cleaning on a send", "115200 0 com1", {"/C", "F"}, printed(MSG_RECEIVE_ONLY, "/C")},
        {"first-byte wait on a send", "115200 0 com1", {"/B:5", "F"}, printed(MSG_RECEIVE_ONLY, "/B:5")},
        {"byte delay on a receive", "115200 0 com1", {"/R", "/D:5", "F"}, printed(MSG_SEND_ONLY, "/D:5")},
        {"line delay on a receive", "115200 0 com1", {"/E:5", "/R", "F"}, printed(MSG_SEND_ONLY, "/E:5")},
        {"CR LF on a receive", "115200 0 com1", {"/R/T", "F"}, printed(MSG_SEND_ONLY, "/T")},
        {"start signal on a receive", "115200 0 com1", {"/R", "/W:xon", "F"}, printed(MSG_SEND_ONLY, "/W:xon")},
        {"a port alone", NONE, {"/P:COM2", "F"}, hinted(printed(MSG_NO_SETTINGS), MSG_HINT_PARTIAL, "baud rate or stop bits")},
        {"no stop bits, no port", NONE, {"/L:9600,E,7", "F"},
         hinted(printed(MSG_NO_SETTINGS), MSG_HINT_PARTIAL, "stop bits or port")},
        {"the whole line, no port", NONE, {"/L:9600,E,7,1", "F"}, hinted(printed(MSG_NO_SETTINGS), MSG_HINT_PARTIAL, "port")},
        {"no switches, no file", NONE, {"F"}, printed(MSG_NO_SETTINGS)},
        {"pacing alone, no file", NONE, {"/T", "F"}, printed(MSG_NO_SETTINGS)},
        // The settings file.
        {"three values", "115200 0 COM4\r\n",
         {},
         "port 3 COM4 baud 115200 8N1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file "
         "(asked)"},
        {"address form, flow and format", "9600 1 2f8,3 rts 7e", {"F"},
         "port 0 2f8,3 baud 9600 7E2 flow rts | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"format before flow", "9600 0 com2 8o xon", {"F"},
         "port 1 com2 baud 9600 8O1 flow xon | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"base 100h is a card's", "115200 0 100,4", {"F"},
         "port 0 100,4 baud 115200 8N1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file "
         "F"},
        {"base below 100h", "115200 0 ff,4", {"F"}, hinted(printed(MSG_ILLEGAL_PORT, "ff,4"), MSG_HINT_IN_SETTINGS, CFG)},
        {"IRQ the driver refuses", "115200 0 2f8,9", {"F"}, hinted(printed(MSG_ILLEGAL_PORT, "2f8,9"), MSG_HINT_IN_SETTINGS, CFG)},
        {"com5", "115200 0 com5", {"F"}, hinted(printed(MSG_ILLEGAL_PORT, "com5"), MSG_HINT_IN_SETTINGS, CFG)},
        {"a port word too long is no port word", "115200 0 " + LONG_WORD, {"F"},
         hinted(printed(MSG_ILLEGAL_PORT, ""), MSG_HINT_IN_SETTINGS, CFG)},
        {"a /P word too long is no port word", "115200 0 com1", {"/P:" + LONG_WORD, "F"},
         printed(MSG_ILLEGAL_PORT, "")},
        {"flow word unknown", "115200 0 com1 dtr", {"F"}, hinted(printed(MSG_ILLEGAL_FLOW, "dtr"), MSG_HINT_IN_SETTINGS, CFG)},
        {"format word unknown", "115200 0 com1 9N", {"F"}, hinted(printed(MSG_ILLEGAL_FORMAT, "9N"), MSG_HINT_IN_SETTINGS, CFG)},
        {"stop selector 2 is left to the open", "115200 2 com1", {"F"},
         "port 0 com1 baud 115200 8N0 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"comment lines", "; the mill\r\n# second line\r\n9600 0 com2 ; its flow\r\n# more\r\nxon 7E\r\n", {"F"},
         "port 1 com2 baud 9600 7E1 flow xon | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"MODE's order in the file", "9600,E,7,1 COM1", {"F"},
         hinted(printed(MSG_ILLEGAL_STOP_WORD, ",E,7,1"), MSG_HINT_IN_SETTINGS, CFG)},
        {"the port first in the file", "COM1 9600 0", {"F"},
         hinted(printed(MSG_ILLEGAL_BAUD_WORD, "COM1"), MSG_HINT_IN_SETTINGS, CFG)},
        {"a file's bad numbers the command line replaces", "fast slow com1", {"/L:9600,,,1", "F"},
         "port 0 com1 baud 9600 8N1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"a file's bad port the command line replaces", "9600 0 com9", {"/P:com1", "F"},
         "port 0 com1 baud 9600 8N1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"command line over the file", "115200 0 com1 xon 7E", {"/L:2400,,8", "/F:none", "F"},
         "port 0 com1 baud 2400 8E1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
        {"no file, none needed", NONE, {"/L:300,N,8,1", "/P:com3", "F"},
         "port 2 com3 baud 300 8N1 flow none | start none delay 0/0 crlf 0 | receive 0 quiet 5 limit 0 | file F"},
    };
}

// configure() on these arguments after the program's path, into a fresh *c.
// The words stay until the next call: the resolved value points into them.
bool configure_args(std::vector<std::string> args, Config* c) {
    static std::vector<std::string> words;
    words = std::move(args);
    // The arguments proper start at argv[1], so the program's path goes in first. This has to come
    // before the pointers are taken, because inserting moves the strings and may move their
    // characters with them.
    words.insert(words.begin(), "WIREFEED.COM");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The closing null is not counted: argc is words.size(). The array itself goes at the return,
    // so a Config may keep pointers to the words but not into argv.
    argv.push_back(nullptr);
    *c = Config{};
    return configure(static_cast<int>(words.size()), argv.data(), c);
}

// Gives each test a scratch folder as its current directory, and resolve() to run one case there.
// Relative names such as wirefeed.cfg then stay inside that folder.
class ConfigTest : public testing::Test {
protected:
    void SetUp() override {
        // Fatal on failure, so the test body does not go on to write its files in whatever folder
        // the process was in.
        ASSERT_TRUE(mkdtemp(dir_)) << "a scratch folder";
        ASSERT_EQ(chdir(dir_), 0);
        unsetenv("HOME");
        wf_test::reset_driver_globals();
    }
    void TearDown() override {
        unlink("wirefeed.cfg");
        // Leaves the folder before it is removed, so the next test does not start in a directory
        // that is gone.
        EXPECT_EQ(chdir("/"), 0);
        // Works only on an empty folder, so a test has to unlink each file it made other than the
        // settings file.
        rmdir(dir_);
        wf_test::reset_driver_globals();
    }

    // What a run with `args` and this settings file resolves to.
    static std::string resolve(const Case& c) {
        // Many cases share one folder, so the file of the case before has to go first; otherwise a
        // NONE case would read it.
        unlink("wirefeed.cfg");
        if (c.settings != NONE) {
            // The text is written as given and nothing is added at its end, so "115200 0 com1"
            // also tries a file whose last line has no line break.
            FILE* f = fopen("wirefeed.cfg", "wb");
            fputs(c.settings.c_str(), f);
            fclose(f);
        }
        Config& config = last_config();
        // Either step can refuse, and refusal() finds the reason in the same place for both.
        // configure_line() works on the Config that configure() has filled, so the order is fixed.
        if (!configure_args(c.args, &config)) return refusal();
        // Asked between the two steps, so a request for help ends here without needing a port or a
        // rate: -? with no settings file gives "help", where F alone gives the refusal for missing
        // settings.
        if (config.options.help) return "help";
        if (!configure_line(&config)) return refusal();
        return described(config);
    }

    // One Config for all cases, so that a test can read fields described() leaves out after
    // resolve() has returned. It holds the last case only: the next resolve() clears it through
    // configure_args(), and a reference taken earlier then shows the new values.
    static Config& last_config() {
        static Config config;
        return config;
    }

    // Reads the global that a failed step fills and turns it into a string at once, before another
    // case can overwrite it. The text is put together as printed() and hinted() do it for the
    // wanted side; a null hint adds nothing.
    static std::string refusal() {
        const Refusal& r = config_refusal;
        std::string text = printed(r.format, r.value, r.reason);
        return r.hint ? text + printed(r.hint, r.hint_value) : text;
    }

    // mkdtemp needs an array it can write to, ending in six X, and puts the name it chose in their
    // place. GoogleTest makes a new fixture object for each test, so each one starts from this
    // template. With its closing zero the name takes 28 of the 32 bytes.
    char dir_[32] = "/tmp/wirefeed-config-XXXXXX";
};

// <dir> in a case stands for the scratch folder, which holds DATA.BIN and
// -DATA.BIN.
std::string in_folder(std::string text, const std::string& dir) {
    // Each pass searches from the start and replaces five characters, the length of the mark. It
    // ends because the folder's name does not hold the mark itself. Text without the mark comes
    // back unchanged.
    for (size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

TEST_F(ConfigTest, CommandLinesAndSettingsResolveOrRefuse) {
    // Both files must be there before the first case: a send takes -DATA.BIN because it names a
    // file here, while -P, which names none, is refused as an unknown switch. For a receive the
    // file need not exist, as NEW.BIN shows.
    for (const char* name : {"DATA.BIN", "-DATA.BIN"}) fclose(fopen(name, "wb"));
    // Taken by copy, because the arguments are rewritten with this run's folder.
    for (Case c : cases()) {
        for (std::string& a : c.args) a = in_folder(a, dir_);
        // The wanted text gets the same replacement, since a file name comes back in the resolved
        // line with the path that went in.
        EXPECT_EQ(resolve(c), in_folder(c.want, dir_)) << c.label;
    }
    // Left in place, they would keep TearDown's rmdir from removing the folder.
    for (const char* name : {"DATA.BIN", "-DATA.BIN"}) unlink(name);
}

// The send's feed and line-end words: what they resolve to, as bytes, or
// their refusal.
std::string hex_text(const FeedText& t) {
    // Goes by the length and not by a closing zero, because a text may hold zero bytes: one that
    // ends in ^@ ends in 00 here.
    std::string out;
    char byte[4];
    for (uint16_t i = 0; i < t.length; ++i) {
        // A blank goes before each byte but the first. A blank, two digits and the closing zero
        // fill the four characters exactly.
        snprintf(byte, sizeof byte, i ? " %02x" : "%02x", t.bytes[i]);
        out += byte;
    }
    return out;
}

TEST_F(ConfigTest, FeedAndLineEndWordsResolveOrRefuse) {
    // eol is 0 for none, 1 for cr, 2 for lf, 3 for crlf; nuls is leader/trailer, and a single
    // count serves for both, so /G:100 gives 100/100. In a text, ^ and a letter of either case
    // give the letter's low five bits: ^M is 4Dh and gives 0Dh, ^j is 6Ah and gives 0Ah. The
    // file's words may stand before or after the flow word, but a word that is none of them ends
    // the reading: in "xon junk eol=cr" eol stays 0.
    std::vector<Case> cases = {
        {"nothing asked", "115200 0 com1", {"F"}, "eol 0 z 0 nuls 0/0 start [] end []"},
        {"line ends", "115200 0 com1", {"/O:cr", "F"}, "eol 1 z 0 nuls 0/0 start [] end []"},
        {"line ends in any case", "115200 0 com1", {"/o:LF", "F"}, "eol 2 z 0 nuls 0/0 start [] end []"},
        {"CR LF", "115200 0 com1", {"/O:CrLf", "F"}, "eol 3 z 0 nuls 0/0 start [] end []"},
        {"line end unknown", "115200 0 com1", {"/O:lfcr", "F"},
         printed(MSG_ILLEGAL_SWITCH, "/O:lfcr", MSG_VALUE_LINE_END)},
        {"Ctrl-Z", "115200 0 com1", {"/Z", "F"}, "eol 0 z 1 nuls 0/0 start [] end []"},
        {"Ctrl-Z takes no value", "115200 0 com1", {"/Z:1", "F"}, printed(MSG_SWITCH_TAKES_NO_VALUE, "/Z:1")},
        {"leader is trailer too", "115200 0 com1", {"/G:100", "F"}, "eol 0 z 0 nuls 100/100 start [] end []"},
        {"leader and trailer", "115200 0 com1", {"/G:0,65535", "F"}, "eol 0 z 0 nuls 0/65535 start [] end []"},
        {"leader past 65535", "115200 0 com1", {"/G:65536", "F"},
         printed(MSG_ILLEGAL_SWITCH, "/G:65536", MSG_VALUE_LEADER)},
        {"trailer missing after the comma", "115200 0 com1", {"/G:5,", "F"},
         printed(MSG_ILLEGAL_SWITCH, "/G:5,", MSG_VALUE_LEADER)},
        {"a third count", "115200 0 com1", {"/G:5,5,5", "F"}, printed(MSG_ILLEGAL_SWITCH, "/G:5,5,5", MSG_VALUE_LEADER)},
        {"texts with control characters", "115200 0 com1", {"/S:%^M^j^R", "/X:\\x25\\x14\\^\\\\^@", "F"},
         "eol 0 z 0 nuls 0/0 start [25 0d 0a 12] end [25 14 5e 5c 00]"},
        {"a caret without its letter", "115200 0 com1", {"/S:%^", "F"}, printed(MSG_ILLEGAL_SWITCH, "/S:%^", MSG_VALUE_TEXT)},
        {"a caret before no control letter", "115200 0 com1", {"/S:^1", "F"},
         printed(MSG_ILLEGAL_SWITCH, "/S:^1", MSG_VALUE_TEXT)},
        {"a short hex escape", "115200 0 com1", {"/X:\\x1", "F"}, printed(MSG_ILLEGAL_SWITCH, "/X:\\x1", MSG_VALUE_TEXT)},
        {"an unknown escape", "115200 0 com1", {"/X:\\n", "F"}, printed(MSG_ILLEGAL_SWITCH, "/X:\\n", MSG_VALUE_TEXT)},
        {"a text of 64 bytes", "115200 0 com1", {"/S:" + std::string(64, 'a'), "F"}, "64"},
        {"a text of 65 bytes", "115200 0 com1", {"/S:" + std::string(65, 'a'), "F"},
         printed(MSG_ILLEGAL_SWITCH, ("/S:" + std::string(65, 'a')).c_str(), MSG_VALUE_TEXT)},
        {"feed words are for a send", "115200 0 com1", {"/R", "/G:10", "F"}, printed(MSG_SEND_ONLY, "/G:10")},
        {"Ctrl-Z is for a send", "115200 0 com1", {"/Z", "/R", "F"}, printed(MSG_SEND_ONLY, "/Z")},
        // The settings file's words.
        {"the file's words", "9600 0 com1 xon 7E leader=20,10 START=%^J end=%^T eol=cr ctrlz", {"F"},
         "eol 1 z 1 nuls 20/10 start [25 0a] end [25 14]"},
        {"the file's words before the flow word", "9600 0 com1 eol=crlf xon", {"F"},
         "eol 3 z 0 nuls 0/0 start [] end []"},
        {"the command line over the file's words", "9600 0 com1 leader=20 eol=cr", {"/G:0", "/O:lf", "F"},
         "eol 2 z 0 nuls 0/0 start [] end []"},
        {"a file's word refused", "9600 0 com1 leader=lots", {"F"},
         hinted(printed(MSG_ILLEGAL_SETTING, "leader=lots", MSG_VALUE_LEADER), MSG_HINT_IN_SETTINGS, CFG)},
        {"a file's text refused", "9600 0 com1 none start=^", {"F"},
         hinted(printed(MSG_ILLEGAL_SETTING, "start=^", MSG_VALUE_TEXT), MSG_HINT_IN_SETTINGS, CFG)},
        {"a file's word the command line replaces is not looked at", "9600 0 com1 eol=sideways", {"/O:cr", "F"},
         "eol 1 z 0 nuls 0/0 start [] end []"},
        {"words after the flow word that are none stay unread", "9600 0 com1 xon junk eol=cr", {"F"},
         "eol 0 z 0 nuls 0/0 start [] end []"},
    };
    for (const Case& c : cases) {
        std::string got = resolve(c);
        // A case that resolved comes back as described()'s line. The fields wanted here are not in
        // it, so they are read from last_config() and take its place; a refusal is compared as it
        // stands.
        if (got.rfind("port ", 0) == 0) {
            const SendOptions& o = last_config().options.send;
            char text[512];
            snprintf(text, sizeof text, "eol %d z %d nuls %u/%u start [%s] end [%s]", o.pacing.line_end,
                     o.feed.ends_at_ctrl_z ? 1 : 0, o.feed.leader, o.feed.trailer, hex_text(o.feed.start).c_str(),
                     hex_text(o.feed.end).c_str());
            // A wanted text of two characters is a bare length, used for the text of 64 bytes,
            // which would take 191 characters in hex. That is the longest text taken; 65 bytes are
            // refused.
            got = c.want.size() == 2 ? std::to_string(o.feed.start.length) : text;
        }
        EXPECT_EQ(got, c.want) << c.label;
    }
}

// Every word for each flow control, in any case, from the command line and
// from the settings file.
TEST_F(ConfigTest, FlowWordsOfDeviceManuals) {
    // A word as a manual may spell it, and the name FLOW has for the flow control it must choose.
    struct Word {
        const char* word;
        const char* flow;
    };
    // Several words lead to one flow control: CTS, rts/cts and Hardware all give rts. Those with a
    // slash also try the splitting of switches that run together, since /F:XON/XOFF has to stay
    // one value.
    for (Word w : {Word{"XONXOFF", "xon"}, Word{"xon/xoff", "xon"}, Word{"XON/XOFF", "xon"}, Word{"rts/cts", "rts"},
                   Word{"CTS", "rts"}, Word{"Hardware", "rts"}, Word{"dsr", "dsr"}, Word{"DTR/DSR", "dsr"},
                   Word{"none", "none"}}) {
        // The text on both sides makes the match exact: described() prints "flow xon |", so the
        // name has to fill the whole field.
        std::string want = std::string("flow ") + w.flow + " |";
        // Label and want stay empty, as resolve() reads neither. The settings name no flow control
        // here, so a flow other than the default comes from the switch.
        std::string by_switch = resolve({"", "115200 0 com1", {std::string("/F:") + w.word, "F"}, ""});
        // The same word as the fourth of the settings file, with no /F to replace it; both ways
        // must give the same flow.
        std::string by_file = resolve({"", std::string("115200 0 com1 ") + w.word, {"F"}, ""});
        EXPECT_NE(by_switch.find(want), std::string::npos) << w.word << ": " << by_switch;
        EXPECT_NE(by_file.find(want), std::string::npos) << w.word << ": " << by_file;
    }
}

// /Y, /U, /C and /B: what each resolves to, and what each refuses.
TEST_F(ConfigTest, ReceiveSwitches) {
    // until is the terminator's code and, after the slash, a count: 0 when none is asked for, 2
    // for % written as a character, 1 for the others. The count tells /U:^@, 0/1, from no
    // terminator, 0/0. A single character stands for itself, so 4 is 52, while 04 is the number 4
    // and 0X25 is 37 with a count of 1. ^Z is 5Ah with its low five bits kept, 26; ^? is 127, and
    // ^ alone is itself, 94. Numbers end at 255.
    struct Switches {
        std::vector<std::string> args;
        std::string want;  // the fields below, or the refusal printed
    } cases[] = {
        {{"/R"}, "until 0/0 clean 0 overwrite 0 first 0"},
        {{"/R", "/y", "/c"}, "until 0/0 clean 1 overwrite 1 first 0"},
        {{"/R", "/U:%"}, "until 37/2 clean 0 overwrite 0 first 0"},
        {{"/R", "/U:M"}, "until 77/1 clean 0 overwrite 0 first 0"},
        {{"/R", "/U:4"}, "until 52/1 clean 0 overwrite 0 first 0"},  // one character is that character
        {{"/R", "/U:04"}, "until 4/1 clean 0 overwrite 0 first 0"},
        {{"/R", "/U:26"}, "until 26/1 clean 0 overwrite 0 first 0"},
        {{"/R", "/U:255"}, "until 255/1 clean 0 overwrite 0 first 0"},
        {{"/R", "/U:0x1A"}, "until 26/1 clean 0 overwrite 0 first 0"},
        {{"/R", "/U:0X25"}, "until 37/1 clean 0 overwrite 0 first 0"},  // a single % by number
        {{"/R", "/U:^Z"}, "until 26/1 clean 0 overwrite 0 first 0"},
        {{"/R", "/U:^c"}, "until 3/1 clean 0 overwrite 0 first 0"},
        {{"/R", "/U:^@"}, "until 0/1 clean 0 overwrite 0 first 0"},
        {{"/R", "/U:^?"}, "until 127/1 clean 0 overwrite 0 first 0"},
        {{"/R", "/U:^"}, "until 94/1 clean 0 overwrite 0 first 0"},
        {{"/R", "/B:1"}, "until 0/0 clean 0 overwrite 0 first 1"},
        {{"/R", "/B:3600"}, "until 0/0 clean 0 overwrite 0 first 3600"},
        {{"/R", "/U:256"}, printed(MSG_ILLEGAL_SWITCH, "/U:256", MSG_VALUE_UNTIL)},
        {{"/R", "/U:0x100"}, printed(MSG_ILLEGAL_SWITCH, "/U:0x100", MSG_VALUE_UNTIL)},
        {{"/R", "/U:ETX"}, printed(MSG_ILLEGAL_SWITCH, "/U:ETX", MSG_VALUE_UNTIL)},
        {{"/R", "/U:^1"}, printed(MSG_ILLEGAL_SWITCH, "/U:^1", MSG_VALUE_UNTIL)},
        {{"/R", "/U:^ZZ"}, printed(MSG_ILLEGAL_SWITCH, "/U:^ZZ", MSG_VALUE_UNTIL)},
        {{"/R", "/U:"}, printed(MSG_SWITCH_NEEDS_VALUE, "/U:")},  // an empty value, as for every switch
        {{"/R", "/U:0x"}, printed(MSG_ILLEGAL_SWITCH, "/U:0x", MSG_VALUE_UNTIL)},
        {{"/R", "/U:12a"}, printed(MSG_ILLEGAL_SWITCH, "/U:12a", MSG_VALUE_UNTIL)},
        {{"/R", "/U"}, printed(MSG_SWITCH_NEEDS_VALUE, "/U")},
        {{"/R", "/B:0"}, printed(MSG_ILLEGAL_SWITCH, "/B:0", MSG_VALUE_FIRST_BYTE)},
        {{"/R", "/B:3601"}, printed(MSG_ILLEGAL_SWITCH, "/B:3601", MSG_VALUE_FIRST_BYTE)},
        {{"/R", "/B"}, printed(MSG_SWITCH_NEEDS_VALUE, "/B")},
        {{"/R", "/Y:1"}, printed(MSG_SWITCH_TAKES_NO_VALUE, "/Y:1")},
        {{"/R", "/C:1"}, printed(MSG_SWITCH_TAKES_NO_VALUE, "/C:1")},
    };
    for (Switches& k : cases) {
        // With rate, stop bits and port on the command line no settings file is needed, and this
        // test writes none.
        std::vector<std::string> words = {"/L:9600,N,8,1", "/P:com1"};
        words.insert(words.end(), k.args.begin(), k.args.end());
        // Separate from last_config(), because resolve() is not used here: configure() alone
        // already settles or refuses these switches. configure_args() clears it for each case.
        static Config config;
        std::string got;
        if (!configure_args(words, &config)) {
            // Built without the hint, so the wanted texts here are plain printed() ones.
            got = printed(config_refusal.format, config_refusal.value, config_refusal.reason);
        } else {
            const ReceiveOptions& r = config.options.receive_options;
            char text[128];
            // first is 0 when /B is not given. The switch takes 1 to 3600 and refuses 0, so the
            // two cannot be confused.
            snprintf(text, sizeof text, "until %d/%d clean %d overwrite %d first %lu", r.until, r.until_marks,
                     r.clean ? 1 : 0, r.overwrite ? 1 : 0, static_cast<unsigned long>(r.first_byte_seconds));
            got = text;
        }
        EXPECT_EQ(got, k.want) << k.args.back();
    }
}

// The settings file's words for a receive: each as its switch takes it,
// the command line's switch over the word, and a word refused as a setting.
TEST_F(ConfigTest, ReceiveWordsOfTheSettingsFile) {
    // A switch beats the file's word: with until=% first=30 quiet=5 in the file, /U:0x03 /B:2 /I:1
    // give 3/1, 2 and 1. quiet is 5 when neither sets it. On a send the words are read without a
    // refusal, unlike /U and /C on the command line, so one file can serve both directions. An
    // empty until= is refused as an illegal setting, where the empty switch /U: is refused for
    // needing a value.
    std::vector<Case> cases = {
        {"every word", "9600 0 com1 xon until=% CLEAN first=30 quiet=7", {"/R", "F"},
         "until 37/2 clean 1 first 30 quiet 7"},
        {"among the send's words, before the flow word", "9600 0 com1 leader=10 until=^Z xon", {"/R", "F"},
         "until 26/1 clean 0 first 0 quiet 5"},
        {"the command line over the words", "9600 0 com1 until=% first=30 quiet=5", {"/R", "/U:0x03", "/B:2", "/I:1", "F"},
         "until 3/1 clean 0 first 2 quiet 1"},
        {"read on a send too, and left to the receive", "9600 0 com1 until=% clean", {"F"},
         "until 37/2 clean 1 first 0 quiet 5"},
        {"a terminator refused", "9600 0 com1 until=ETX", {"/R", "F"},
         hinted(printed(MSG_ILLEGAL_SETTING, "until=ETX", MSG_VALUE_UNTIL), MSG_HINT_IN_SETTINGS, CFG)},
        {"a first-byte wait refused", "9600 0 com1 first=0", {"/R", "F"},
         hinted(printed(MSG_ILLEGAL_SETTING, "first=0", MSG_VALUE_FIRST_BYTE), MSG_HINT_IN_SETTINGS, CFG)},
        {"a quiet time refused", "9600 0 com1 quiet=3601", {"/R", "F"},
         hinted(printed(MSG_ILLEGAL_SETTING, "quiet=3601", MSG_VALUE_QUIET), MSG_HINT_IN_SETTINGS, CFG)},
        {"an empty terminator refused", "9600 0 com1 until=", {"/R", "F"},
         hinted(printed(MSG_ILLEGAL_SETTING, "until=", MSG_VALUE_UNTIL), MSG_HINT_IN_SETTINGS, CFG)},
    };
    for (const Case& c : cases) {
        std::string got = resolve(c);
        // The receive fields take the place of described()'s line when the case resolved; a
        // refusal stays, with the hint that it came from the settings file.
        if (got.rfind("port ", 0) == 0) {
            const ReceiveOptions& r = last_config().options.receive_options;
            char text[128];
            snprintf(text, sizeof text, "until %d/%d clean %d first %lu quiet %lu", r.until, r.until_marks,
                     r.clean ? 1 : 0, static_cast<unsigned long>(r.first_byte_seconds),
                     static_cast<unsigned long>(r.quiet_seconds));
            got = text;
        }
        EXPECT_EQ(got, c.want) << c.label;
    }
}

// The file a receive is to create: a mistyped switch, a serial port and a
// stored file (without /Y) are refused before the port is touched; paths
// in the root and the other devices are files to write.
TEST_F(ConfigTest, ReceiveTargets) {
    // Two targets name this file: without overwrite it is refused, with overwrite it is taken and
    // must still be reported as there. The check itself therefore must not remove it.
    FILE* f = fopen("STORED.NC", "wb");
    fputs("O7777\n", f);
    fclose(f);
    // Of the words that start with a slash or dash, those taken here have a dot or a second slash,
    // such as /DATA.BIN and /dev/null; /DATA, -N50 and a lone dash have neither and are refused as
    // switches, with or without overwrite. AUX and COM1 to COM4 are serial ports in any case of
    // letters, and a colon, extension, drive or folder does not hide them: C:\DOS\Com3.Bin is
    // refused. COM5, COM10 and COMMAND.LOG are taken.
    struct Target {
        const char* name;
        bool overwrite;
        std::string want;  // "" taken (then exists as told), or the refusal printed
        bool exists;
    } targets[] = {
        {"NEW.BIN", false, "", false},
        {"STORED.NC", false, printed(MSG_FILE_EXISTS, "STORED.NC"), true},
        {"stored.nc", false, "", false},  // the host's names have case; DOS's do not
        {"STORED.NC", true, "", true},
        {"/N50", false, printed(MSG_UNKNOWN_SWITCH, "/N50"), false},
        {"/n50", true, printed(MSG_UNKNOWN_SWITCH, "/n50"), false},
        {"-N50", false, printed(MSG_UNKNOWN_SWITCH, "-N50"), false},
        {"/Y", false, printed(MSG_UNKNOWN_SWITCH, "/Y"), false},
        {"/I10", false, printed(MSG_UNKNOWN_SWITCH, "/I10"), false},
        {"/DATA", false, printed(MSG_UNKNOWN_SWITCH, "/DATA"), false},
        {"-", false, printed(MSG_UNKNOWN_SWITCH, "-"), false},
        {"/DATA.BIN", false, "", false},
        {"/tmp/wirefeed-no-such-dir/X", false, "", false},
        {"-OUT.BIN", false, "", false},
        {"/dev/null", false, "", false},  // a device: written to, not stored
        {"AUX", false, printed(MSG_SERIAL_TARGET, "AUX"), false},
        {"aux.txt", false, printed(MSG_SERIAL_TARGET, "aux.txt"), false},
        {"COM1", true, printed(MSG_SERIAL_TARGET, "COM1"), false},
        {"com2:", false, printed(MSG_SERIAL_TARGET, "com2:"), false},
        {"C:\\DOS\\Com3.Bin", false, printed(MSG_SERIAL_TARGET, "C:\\DOS\\Com3.Bin"), false},
        {"C:COM4", false, printed(MSG_SERIAL_TARGET, "C:COM4"), false},
        {"COM5", false, "", false},
        {"COM10", false, "", false},
        {"COMMAND.LOG", false, "", false},
        {"NUL", false, "", false},
        {"CON", false, "", false},
        {"PRN", false, "", false},
    };
    for (const Target& t : targets) {
        // Starts as the opposite of what is wanted, so the comparison below can hold only if the
        // call has set it.
        bool exists = !t.exists;
        std::string got;
        if (!check_receive_target(t.name, t.overwrite, &exists))
            got = printed(config_refusal.format, config_refusal.value, config_refusal.reason);
        EXPECT_EQ(got, t.want) << t.name;
        // Compared only when the target was taken; after a refusal nothing is expected of exists.
        if (got.empty()) EXPECT_EQ(exists, t.exists) << t.name;
    }
    unlink("STORED.NC");
}

// The address form moves port index 0 to its base and IRQ before any open.
TEST_F(ConfigTest, AddressFormPlacesIndexZero) {
    // Fatal, since the table would show nothing of the address form after a refusal. The 12
    // characters are the port's index and word; the rest of the line does not matter here.
    ASSERT_EQ(resolve({"", "9600 0 2e8,5", {"F"}, ""}).substr(0, 12), "port 0 2e8,5");
    // The base is read as hex, and the receive register stands at the base itself.
    EXPECT_EQ(com_port_regs[0][COM_RBR], 0x2E8);
    // On a PC, IRQ 0 to 7 arrive at interrupt vectors 8 to 15, so IRQ 5 is vector 13.
    EXPECT_EQ(com_irq_vector[0], 5 + 8);
}

}  // namespace
