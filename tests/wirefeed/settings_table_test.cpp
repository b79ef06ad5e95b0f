// The settings cases that run on DOS as well (tests/e2e/wirefeed_table.py
// reads the same table): what the host program gives for each must be what
// WIREFEED.COM gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/wirefeed/program_runner.h"

#ifndef WIREFEED_SETTINGS_TABLE
#error "WIREFEED_SETTINGS_TABLE must name the table of settings cases"
#endif

namespace {

// One row of the table. The members stand in the order that the braces in read_table() fill them,
// which is not the order of the fields in a row; args and frame keep these defaults when the row
// leaves them out.
struct TableCase {
    std::string label, settings, out, dos_state;
    int exit_code;
    std::string args = "DATA.BIN";
    std::string frame = "-";  // "divisor format" of every byte, as "000c 7E1"
};

// Expects a hex digit and does not check for one. Setting bit 20h folds capitals onto small
// letters: 'B' (42h) becomes 62h, and 62h - 61h + 10 is 11.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept.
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
            // \x1a gives 1 * 16 + 10 = 26. With fewer than two characters left, \x falls through
            // to the last branch and gives a plain x.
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
        // The split comes before unescape(), so a \t written inside a field does not divide it.
        // getline yields nothing after a final tab, so an empty last field is not counted.
        for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
        if (f.size() < 5 || f.size() > 7) {
            ADD_FAILURE() << "not five to seven fields: " << line;
            continue;
        }
        TableCase k{f[0], unescape(f[1]), unescape(f[3]), f[4], std::stoi(f[2])};
        if (f.size() > 5) k.args = unescape(f[5]);
        if (f.size() > 6) k.frame = f[6];
        cases.push_back(k);
    }
    return cases;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// "divisor format" from the line log's "value divisor lcr" of one byte: the
// format as data bits, parity letter and stop bits, read off the LCR the
// byte went out with.
std::string frame_of(const std::string& log_line) {
    unsigned value = 0, divisor = 0, lcr = 0;
    std::istringstream(log_line) >> std::hex >> value >> divisor >> lcr;
    static const char PARITY[] = "NONENMNS";  // LCR bits 3-5: none, odd, even, mark, space
    char text[16];
    // The three numbers are read as hexadecimal. For "41 000c 1a", the low two bits of 1Ah are 2,
    // so 7 data bits; 1Ah >> 3 is 3, so E; bit 2 is clear, so one stop bit: "000c 7E1".
    snprintf(text, sizeof text, "%04x %u%c%u", divisor, (lcr & 3) + 5, PARITY[(lcr >> 3) & 7],
             (lcr & 4) ? 2 : 1);
    return text;
}

TEST(SettingsTable, SameResultsAsOnDos) {
    std::string data, data7;
    for (int i = 0; i < 256; ++i) data += char(i);
    for (int i = 0; i < 128; ++i) data7 += char(i);
    std::vector<TableCase> cases = read_table();
    // Without this, a table that cannot be opened would leave the loop nothing to check and the
    // test would pass.
    ASSERT_FALSE(cases.empty());
    for (const TableCase& k : cases) {
        ProgramCase c;
        c.args = split_words(k.args);
        c.files["DATA.BIN"] = data;
        c.files["DATA7.BIN"] = data7;
        if (k.settings == "<directory>")
            c.files["wirefeed.cfg/inside"] = "115200 0 com1\n";
        else if (k.settings != "<none>")
            c.files["wirefeed.cfg"] = k.settings;
        c.env["WIREFEED_SIM_UARTS"] = "3f8:16550a:4";
        c.env["WIREFEED_SIM_LINE_LOG"] = "line.log";
        ProgramRun r = run_program(c);
        EXPECT_EQ(r.out, k.out) << k.label;
        EXPECT_EQ(r.exit_code, k.exit_code) << k.label;
        const std::string& sent = k.args.find("DATA7.BIN") != std::string::npos ? data7 : data;
        // A run that exits with an error must have put nothing on the line.
        EXPECT_EQ(r.line, k.exit_code == 0 ? sent : "") << k.label;
        if (k.frame == "-") continue;
        std::ifstream log(program_work_dir() + "/line.log");
        size_t frames = 0;
        for (std::string line; std::getline(log, line); ++frames)
            if (frame_of(line) != k.frame) {
                ADD_FAILURE() << k.label << ": byte " << frames << " went out as " << frame_of(line);
                break;
            }
        // Catches a missing, short or overlong log. A mismatch breaks out before frames is raised,
        // so it usually fails here as well.
        EXPECT_EQ(frames, sent.size()) << k.label;
    }
}

}  // namespace
