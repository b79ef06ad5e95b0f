// The command line: any arguments either give a refusal, with its message
// and the switch as typed, or options within their ranges, with the file
// name one of the arguments and every switch value taken from an argument
// as written.
//
// Input: the arguments, separated by NUL bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wirefeed/options.h"

namespace {

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "%s\n", what);
    abort();
}

// Points into an argument, or is text of one: switches run together
// ("/R/P:COM1") are read from a copy of each, cut at the next switch.
bool is_argument(const std::vector<std::string> &args, const char *p) {
    for (const std::string &a : args)
        if (p >= a.c_str() && p <= a.c_str() + a.size()) return true;
    for (const std::string &a : args)
        if (a.find(p) != std::string::npos) return true;
    return false;
}

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args = {"WIREFEED.COM"};
    std::string text(reinterpret_cast<const char *>(data), size);
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find('\0', pos);
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    static Options o;
    if (!parse_command_line(static_cast<int>(argv.size()), argv.data(), &o)) {
        const Refusal &r = config_refusal;
        if (!r.format || !strchr(r.format, '%')) fail("a refusal without its message");
        if (!r.value || !is_argument(args, r.value)) fail("a refusal that names no argument");
        return 0;
    }
    if (o.help) return 0;
    if (o.file_name && !is_argument(args, o.file_name)) fail("a file name that is no argument");
    if (o.port && !is_argument(args, o.port)) fail("a port that is no argument");
    if (o.flow && !is_argument(args, o.flow)) fail("a flow word that is no argument");
    if (o.baud != 0 && (o.baud < 2 || o.baud > 115200)) fail("baud out of range");
    if (o.parity != 0 && !strchr("NEOMS", o.parity)) fail("parity not N E O M S");
    if (o.data_bits != 0 && o.data_bits != 7 && o.data_bits != 8) fail("data bits not 7 or 8");
    if (o.stop_bits < 0 || o.stop_bits > 2) fail("stop bits out of range");
    const Pacing &p = o.send.pacing;
    if (p.byte_delay_ms > OPTIONS_DELAY_MAX_MS || p.line_delay_ms > OPTIONS_DELAY_MAX_MS)
        fail("delay out of range");
    const ReceiveOptions &r = o.receive_options;
    if (r.quiet_seconds < 1 || r.quiet_seconds > OPTIONS_QUIET_MAX_S) fail("quiet time out of range");
    if (o.send.start < START_NONE || o.send.start > START_CTS) fail("start signal out of range");
    return 0;
}
