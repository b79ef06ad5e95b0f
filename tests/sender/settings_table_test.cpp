// The settings cases that run on DOS as well (tests/e2e/wirefeed_table.py
// reads the same table): what the host program gives for each must be what
// WIREFEED.COM gives.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sender/program_runner.h"

#ifndef WIREFEED_SETTINGS_TABLE
#error "WIREFEED_SETTINGS_TABLE must name the table of settings cases"
#endif

namespace {

// Holds one row of the table. The members are in the order that read_table's brace initialisation
// fills them, which differs from the column order, where the exit code stands third. dos_state is
// read but not compared in the test below.
struct TableCase {
    std::string label, settings, out, dos_state;
    int exit_code;
};

// Expects a hexadecimal digit and checks nothing. Setting bit 20h folds capitals to small letters,
// so 'F' becomes 'f' and gives 15.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char e = text[++i];
        if (e == 'n')
            out += '\n';
        else if (e == 'r')
            out += '\r';
        else if (e == 't')
            out += '\t';
        else if (e == 'x' && i + 2 < text.size()) {
            // Both digits must follow, so \x1A gives 1 * 16 + 10 = 26; a shorter \x falls through
            // and leaves a plain x.
            out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else
            out += e;
    }
    return out;
}

std::vector<TableCase> read_table() {
    std::ifstream in(WIREFEED_SETTINGS_TABLE);
    std::vector<TableCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        // getline yields no part after a final tab, so a row whose last column is empty counts
        // four fields and is reported.
        for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
        if (f.size() != 5) {
            ADD_FAILURE() << "not five fields: " << line;
            continue;
        }
        cases.push_back({f[0], unescape(f[1]), unescape(f[3]), f[4], std::stoi(f[2])});
    }
    return cases;
}

TEST(SettingsTable, SameResultsAsOnDos) {
    std::string data;
    for (int i = 0; i < 256; ++i) data += char(i);
    std::vector<TableCase> cases = read_table();
    // A table that could not be opened also comes back empty, and the loop would then pass without
    // running a case.
    ASSERT_FALSE(cases.empty());
    for (const TableCase& k : cases) {
        ProgramCase c;
        c.args = {"DATA.BIN"};
        c.files["DATA.BIN"] = data;
        // A file placed below the name turns wirefeed.cfg itself into a directory.
        if (k.settings == "<directory>")
            c.files["wirefeed.cfg/inside"] = "115200 0 com1\n";
        else
            c.files["wirefeed.cfg"] = k.settings;
        c.env["WIREFEED_SIM_UARTS"] = "3f8:16550a:4";
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out, k.out) << k.label;
        EXPECT_EQ(r.exit_code, k.exit_code) << k.label;
        EXPECT_EQ(r.line, k.exit_code == 0 ? data : "") << k.label;
    }
}

}  // namespace
