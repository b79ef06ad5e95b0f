// wirefeed-receiver: the host end of the cable. Takes what the sender puts on
// the line (over TCP from an emulator's null modem, or from a serial device),
// stores or discards it, can talk back, and reports the rate it saw.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/receiver/line_escape.h"
#include "tools/receiver/link.h"
#include "tools/receiver/script.h"

namespace receiver {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int listen_port = -1;
    std::string connect;
    std::string device;
    uint32_t baud = 115200;
    int stop_bits = 1;
    std::string out;
    std::string port_file;
    std::string send_file;
    uint32_t send_delay_ms = 0;
    uint32_t idle_ms = 0;
    uint64_t count = 0;
    uint32_t accept_timeout_ms = 30000;
    uint32_t line_baud = 0;
    bool nontransparent = false;
    std::string events_file;
    std::string script_file;
    std::string timestamps_file;
    bool modem = false;
    bool quiet = false;
};

struct Session {
    const Options& opt;
    int fd;
    Clock::time_point start = Clock::now();
    Clock::time_point last_activity = start;
    Clock::time_point first_byte{}, last_byte{};
    uint64_t received = 0;
    FILE* out = nullptr;
    FILE* timestamps = nullptr;
    EscapeDecoder decoder;
    std::vector<LineEvent> events;
    std::vector<ScriptAction> actions;
    std::vector<uint8_t> send_queue;  // already escaped when needed
    size_t send_pos = 0;
    std::vector<uint8_t> send_file_bytes;
    bool send_file_queued = false;
    uint64_t modem_lines = 0;
    Clock::time_point last_progress = start;
};

double ms_since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void queue_data(Session& s, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> wire =
        s.opt.nontransparent ? escape_data(bytes.data(), bytes.size()) : bytes;
    s.send_queue.insert(s.send_queue.end(), wire.begin(), wire.end());
}

void queue_cts(Session& s, bool on) {
    // The emulator reads both lines from every state byte: keep DSR up.
    uint8_t state = LINE_TO_PC_DSR | (on ? LINE_TO_PC_CTS : 0);
    auto bytes = line_state_bytes(state);
    s.send_queue.insert(s.send_queue.end(), bytes.begin(), bytes.end());
}

void run_action(Session& s, ScriptAction& a) {
    a.done = true;
    if (a.kind == ActionKind::SendBytes) {
        queue_data(s, a.bytes);
    } else {
        queue_cts(s, a.cts);
    }
}

void run_due_actions(Session& s, Clock::time_point now) {
    double elapsed = ms_since(s.start, now);
    for (auto& a : s.actions) {
        if (a.done) continue;
        bool due = a.trigger == ScriptAction::Trigger::AtTime ? elapsed >= double(a.threshold)
                                                                : s.received >= a.threshold;
        if (due) run_action(s, a);
    }
    if (!s.send_file_queued && elapsed >= s.opt.send_delay_ms && !s.send_file_bytes.empty()) {
        s.send_file_queued = true;
        queue_data(s, s.send_file_bytes);
    }
}

void answer_like_a_modem(Session& s, const std::vector<uint8_t>& data) {
    for (uint8_t b : data) {
        if (b != '\r') continue;
        ++s.modem_lines;
        queue_data(s, {'O', 'K', '\r', '\n'});
    }
}

void take_data(Session& s, const uint8_t* buf, size_t n, Clock::time_point now) {
    std::vector<uint8_t> data;
    if (s.opt.nontransparent) {
        decode_escaped(s.decoder, buf, n, data, s.events);
    } else {
        data.assign(buf, buf + n);
    }
    if (data.empty()) return;
    if (s.received == 0) s.first_byte = now;
    s.last_byte = now;
    if (s.timestamps) {
        std::fprintf(s.timestamps, "%.3f %llu %zu\n", ms_since(s.start, now),
                     (unsigned long long)s.received, data.size());
    }
    s.received += data.size();
    if (s.out) std::fwrite(data.data(), 1, data.size(), s.out);
    if (s.opt.modem) answer_like_a_modem(s, data);
}

void show_progress(Session& s, Clock::time_point now, bool final) {
    if (s.opt.quiet || !isatty(STDERR_FILENO)) return;
    if (!final && ms_since(s.last_progress, now) < 250) return;
    s.last_progress = now;
    std::fprintf(stderr, "\r%llu bytes, %.1f s", (unsigned long long)s.received,
                 ms_since(s.start, now) / 1000.0);
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
}

int poll_timeout(const Session& s, Clock::time_point now) {
    int timeout = 100;  // bounded, so timed actions and progress stay on time
    if (s.opt.idle_ms) {
        double left = double(s.opt.idle_ms) - ms_since(s.last_activity, now);
        if (left < timeout) timeout = left < 0 ? 0 : int(left);
    }
    return timeout;
}

bool limits_reached(const Session& s, Clock::time_point now) {
    if (s.opt.count && s.received >= s.opt.count) return true;
    return s.opt.idle_ms && ms_since(s.last_activity, now) >= s.opt.idle_ms;
}

// Returns false when the other end has gone.
bool pump_once(Session& s) {
    Clock::time_point now = Clock::now();
    run_due_actions(s, now);
    pollfd p{s.fd, POLLIN, 0};
    if (s.send_pos < s.send_queue.size()) p.events |= POLLOUT;
    int ready = poll(&p, 1, poll_timeout(s, now));
    now = Clock::now();
    if (ready < 0) return errno == EINTR;
    if (p.revents & POLLIN) {
        uint8_t buf[4096];
        ssize_t got = read(s.fd, buf, sizeof buf);
        if (got <= 0) return false;
        s.last_activity = now;
        take_data(s, buf, size_t(got), now);
    } else if (p.revents & (POLLHUP | POLLERR)) {
        return false;
    }
    if ((p.revents & POLLOUT) && s.send_pos < s.send_queue.size()) {
        ssize_t put = write(s.fd, s.send_queue.data() + s.send_pos, s.send_queue.size() - s.send_pos);
        if (put > 0) s.send_pos += size_t(put);
    }
    show_progress(s, now, false);
    return true;
}

void write_events(const Session& s) {
    if (s.opt.events_file.empty()) return;
    std::ofstream ev(s.opt.events_file);
    for (const LineEvent& e : s.events) {
        ev << "after " << e.at_byte << " rts " << ((e.state & LINE_FROM_PC_RTS) ? 1 : 0) << " dtr "
           << ((e.state & LINE_FROM_PC_DTR) ? 1 : 0) << " break "
           << ((e.state & LINE_FROM_PC_BREAK) ? 1 : 0) << "\n";
    }
}

void print_summary(const Session& s) {
    uint32_t line_baud = s.opt.line_baud ? s.opt.line_baud : s.opt.baud;
    int bits_per_byte = 1 + 8 + s.opt.stop_bits;
    double seconds = s.received > 1 ? ms_since(s.first_byte, s.last_byte) / 1000.0 : 0.0;
    double rate = seconds > 0 ? double(s.received) / seconds : 0.0;
    double line_rate = double(line_baud) / bits_per_byte;
    std::printf("received %llu bytes in %.2f s, %.0f B/s, %.1f%% of %u 8N%d\n",
                (unsigned long long)s.received, seconds, rate,
                line_rate > 0 ? 100.0 * rate / line_rate : 0.0, line_baud, s.opt.stop_bits);
    if (s.opt.modem) std::printf("answered %llu command lines\n", (unsigned long long)s.modem_lines);
    std::fflush(stdout);
}

bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

int open_link(const Options& opt) {
    std::string error;
    int fd = -1;
    if (opt.listen_port >= 0) {
        uint16_t bound = 0;
        int listener = listen_tcp(uint16_t(opt.listen_port), bound, error);
        if (listener >= 0) {
            if (!opt.port_file.empty()) {
                std::string tmp = opt.port_file + ".tmp";
                std::ofstream(tmp) << bound << "\n";
                std::rename(tmp.c_str(), opt.port_file.c_str());
            }
            std::fprintf(stderr, "listening on 127.0.0.1:%u\n", bound);
            std::fflush(stderr);
            fd = accept_one(listener, int(opt.accept_timeout_ms), error);
            close(listener);
        }
    } else if (!opt.connect.empty()) {
        fd = connect_tcp(opt.connect, error);
    } else {
        fd = open_serial(opt.device, opt.baud, opt.stop_bits, error);
    }
    if (fd < 0) std::fprintf(stderr, "wirefeed-receiver: %s\n", error.c_str());
    return fd;
}

int run(Options& opt) {
    Session s{opt, -1};
    if (!opt.script_file.empty()) {
        std::string text, error;
        if (!read_file(opt.script_file, text)) {
            std::fprintf(stderr, "wirefeed-receiver: cannot read script %s\n", opt.script_file.c_str());
            return 1;
        }
        if (!parse_script(text, s.actions, error)) {
            std::fprintf(stderr, "wirefeed-receiver: %s: %s\n", opt.script_file.c_str(), error.c_str());
            return 1;
        }
    }
    if (!opt.send_file.empty()) {
        std::string text;
        if (!read_file(opt.send_file, text)) {
            std::fprintf(stderr, "wirefeed-receiver: cannot read %s\n", opt.send_file.c_str());
            return 1;
        }
        s.send_file_bytes.assign(text.begin(), text.end());
    }
    if (!opt.out.empty() && !(s.out = std::fopen(opt.out.c_str(), "wb"))) {
        std::perror(opt.out.c_str());
        return 1;
    }
    if (!opt.timestamps_file.empty() && !(s.timestamps = std::fopen(opt.timestamps_file.c_str(), "w"))) {
        std::perror(opt.timestamps_file.c_str());
        return 1;
    }
    s.fd = open_link(opt);
    if (s.fd < 0) return 1;
    s.start = s.last_activity = s.last_progress = Clock::now();
    while (pump_once(s) && !limits_reached(s, Clock::now())) {
    }
    show_progress(s, Clock::now(), true);
    close(s.fd);
    if (s.out) std::fclose(s.out);
    if (s.timestamps) std::fclose(s.timestamps);
    write_events(s);
    print_summary(s);
    return 0;
}

}  // namespace
}  // namespace receiver

int main(int argc, char** argv) {
    receiver::Options opt;
    CLI::App app{"wirefeed-receiver: receive what a sender puts on a serial line"};
    auto* link = app.add_option_group("link", "where the bytes come from");
    link->add_option("--listen", opt.listen_port, "listen on 127.0.0.1:PORT (0: any free port)")
        ->check(CLI::Range(0, 65535));
    link->add_option("--connect", opt.connect, "connect to HOST:PORT");
    link->add_option("--device", opt.device, "a serial device, set to raw mode");
    link->require_option(1);
    app.add_option("--baud", opt.baud, "baud rate of --device, and the line rate for the report")
        ->check(CLI::PositiveNumber);
    app.add_option("--stop-bits", opt.stop_bits, "1 or 2")->check(CLI::IsMember({1, 2}));
    app.add_option("--line-baud", opt.line_baud, "line rate the report compares with (default --baud)");
    app.add_option("--out", opt.out, "write the received bytes to FILE");
    app.add_option("--port-file", opt.port_file, "with --listen: write the bound port to FILE");
    app.add_option("--accept-timeout-ms", opt.accept_timeout_ms, "give up when nobody connects");
    app.add_option("--send", opt.send_file, "send FILE to the sender while receiving")
        ->check(CLI::ExistingFile);
    app.add_option("--send-delay-ms", opt.send_delay_ms, "start --send this long after connecting");
    app.add_option("--idle-ms", opt.idle_ms, "stop after this long without data (0: never)");
    app.add_option("--count", opt.count, "stop after this many bytes");
    app.add_flag("--nontransparent", opt.nontransparent,
                 "the link carries FF-escaped line states (emulator null modem)");
    app.add_option("--events", opt.events_file, "write the line states the sender set to FILE");
    app.add_option("--script", opt.script_file, "timed actions: send bytes, set CTS")
        ->check(CLI::ExistingFile);
    app.add_option("--timestamps", opt.timestamps_file, "write each chunk's arrival time to FILE");
    app.add_flag("--modem", opt.modem, "answer OK CR LF to every line ending in CR");
    app.add_flag("--quiet", opt.quiet, "no progress line");
    CLI11_PARSE(app, argc, argv);
    return receiver::run(opt);
}
