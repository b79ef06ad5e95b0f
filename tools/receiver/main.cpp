// wirefeed-receiver: the host end of the cable. Takes what the sender puts on
// the line (over TCP from an emulator's null modem, or from a serial device),
// stores or discards it, can talk back, act as a slow device, compare what
// came with a file, and reports the rate it saw.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/receiver/ending.h"
#include "tools/receiver/expect.h"
#include "tools/receiver/files.h"
#include "tools/receiver/line_escape.h"
#include "tools/receiver/line_format.h"
#include "tools/receiver/link.h"
#include "tools/receiver/pace.h"
#include "tools/receiver/script.h"
#include "tools/receiver/send_flow.h"
#include "tools/receiver/summary.h"
#include "tools/receiver/tty.h"

namespace receiver {

enum ExitStatus : int {
    EXIT_DONE = 0,
    EXIT_ERROR = 1,
    EXIT_USAGE = 2,
    EXIT_MISMATCH = 3,
    // 128 + the signal's number, as a shell reports a program it stopped.
    EXIT_SIGNALLED = 128,
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t SCRIPT_LIMIT = 1 << 20;
constexpr size_t SEND_CHUNK = 4096;
constexpr size_t WIRE_CHUNK = 256;  // bounds how long a hold waits behind data
// Modem replies the other end has not taken yet; past this, more are dropped.
constexpr size_t REPLY_LIMIT = 64 * 1024;
constexpr const char* STANDARD_OUTPUT = "-";

struct Options {
    int listen_port = -1;
    std::string connect;
    std::string device;
    LineFormat line;  // of --device, and the report's line unless --line-baud
    std::string parity_name = "none";
    bool line_assumed = false;  // over TCP with no line rate given
    std::string out;
    std::string port_file;
    std::string send_file;
    uint32_t send_delay_ms = 0;
    std::string send_flow_name = "none";
    SendFlowMethod send_flow = SendFlowMethod::None;
    uint32_t idle_ms = 0;
    uint32_t first_byte_ms = 0;
    std::string until;
    bool tape = false;
    uint64_t count = 0;
    uint32_t accept_timeout_ms = 30000;
    uint32_t line_baud = 0;
    bool nontransparent = false;
    std::string events_file;
    std::string script_file;
    std::string timestamps_file;
    bool modem = false;
    bool quiet = false;
    uint32_t pace = 0;
    uint32_t buffer = 256;
    std::string hold_name = "xon";
    HoldMethod hold = HoldMethod::Xon;
    std::string expect_file;
};

// The stop signals only note their number and wake the loop through a pipe,
// so a signal between a check and the wait cannot be missed.
volatile sig_atomic_t stop_signal = 0;
int wake_pipe[2] = {-1, -1};

void on_stop_signal(int sig) {
    int saved = errno;
    stop_signal = sig;
    char b = 1;
    [[maybe_unused]] ssize_t n = write(wake_pipe[1], &b, 1);
    errno = saved;
}

bool install_stop_signals() {
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) < 0) return false;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a write to standard output that waits returns EINTR.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
    // A peer that goes away turns the next write into an error, not a kill.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Standard streams the receiver was started without. Each is held open on
// /dev/null, so no file the receiver opens takes its number; what would go
// to it is a failure.
bool stream_closed[3] = {false, false, false};

void hold_closed_streams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        stream_closed[fd] = true;
        // Takes the lowest free number: this one.
        [[maybe_unused]] int held = open("/dev/null", O_RDWR);
    }
}

// An output as named on the command line (`path`, for messages). --out to
// a regular file is written under `temp` and renamed into place at the end;
// --out to a FIFO or a device is opened where it is, at the first byte.
struct Output {
    std::string path;
    int fd = -1;
    std::string temp;
    bool deferred = false;
    bool failed = false;
};

struct Session {
    const Options& opt;
    int fd = -1;
    bool cts_up = true, dsr_up = true;  // the line states last sent (non-transparent)
    SerialDevice device_line;
    bool receiving = true;      // false: a run that only sends, over once it has sent
    bool line_started = false;  // a byte has gone either way: the idle clock runs
    bool first_byte_missed = false;
    Ending ending;
    Clock::time_point start = Clock::now();
    Clock::time_point last_activity = start;
    Clock::time_point first_byte{}, last_byte{};
    Clock::time_point last_pace = start;
    uint64_t received = 0;
    uint64_t first_chunk = 0;
    Output out, timestamps, events;
    EscapeDecoder decoder;
    std::vector<ScriptAction> actions;
    std::vector<uint8_t> control;  // line bytes that go ahead of data: holds and releases
    std::vector<uint8_t> data;     // replies for the sender, not yet escaped
    size_t data_pos = 0;
    std::vector<uint8_t> piece;  // the piece of --send being sent, not yet escaped
    size_t piece_pos = 0;
    std::vector<uint8_t> wire;  // what is being written to the line now
    size_t wire_pos = 0;
    bool wire_from_send = false;
    bool wire_escape_half = false;  // the last byte written began an FF FF pair
    int send_fd = -1;
    uint64_t send_size = 0;
    uint64_t sent = 0;  // bytes of --send on the line
    SendFlow flow;
    LinePacer pacer;
    Clock::time_point last_credit = start;
    uint64_t modem_lines = 0;
    uint64_t replies_dropped = 0;
    std::string link_write_error;  // once set, nothing more goes to the line
    Clock::time_point last_progress = start;
    bool paced = false;
    PacedDevice device;
    bool expecting = false;
    ExpectedFile expected;
    bool link_closed = false;
    bool failed = false;
};

double ms_since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void fail(Session& s, const std::string& error) {
    std::fprintf(stderr, "wirefeed-receiver: %s\n", error.c_str());
    s.failed = true;
}

// A write that a stop signal cut short is the ordinary stopped end.
bool write_output(Session& s, Output& o, const void* bytes, size_t n) {
    std::string error;
    if (o.fd < 0 || write_all(o.fd, bytes, n, o.path, wake_pipe[0], error)) return true;
    o.failed = true;
    if (!stop_signal) fail(s, error);
    return false;
}

// An output written in place is only touched once there is something for it.
bool open_deferred_output(Session& s) {
    if (!s.out.deferred) return true;
    std::string error;
    s.out.deferred = false;
    s.out.fd = create_output(s.out.path, "--out", wake_pipe[0], error);
    if (s.out.fd >= 0) return true;
    // Stopped while a FIFO waited for its reader: the ordinary stopped end.
    if (!stop_signal) fail(s, error);
    return false;
}

// The line the report measures against and --send keeps to: --line-baud
// in the format of --device.
LineFormat report_line(const Options& opt) {
    LineFormat line = opt.line;
    if (opt.line_baud) line.baud = opt.line_baud;
    return line;
}

// Where the summary goes: standard output, unless the data does.
FILE* report_stream(const Options& opt) { return opt.out == STANDARD_OUTPUT ? stderr : stdout; }

void queue_data(Session& s, const std::vector<uint8_t>& bytes) {
    if (!s.link_write_error.empty()) return;
    s.data.insert(s.data.end(), bytes.begin(), bytes.end());
}

// The emulator reads both lines from every state byte: each keeps the
// other's level.
void queue_line_states(Session& s) {
    uint8_t state = (s.dsr_up ? LINE_TO_PC_DSR : 0) | (s.cts_up ? LINE_TO_PC_CTS : 0);
    auto bytes = line_state_bytes(state);
    s.control.insert(s.control.end(), bytes.begin(), bytes.end());
}

void queue_cts(Session& s, bool on) {
    s.cts_up = on;
    queue_line_states(s);
}

void queue_dsr(Session& s, bool on) {
    s.dsr_up = on;
    queue_line_states(s);
}

// The device tells the sender to wait or to go on.
void signal_sender(Session& s, bool go) {
    if (s.opt.hold == HoldMethod::Xon) {
        s.control.push_back(go ? XON : XOFF);
    } else if (s.opt.hold == HoldMethod::Dsr) {
        queue_dsr(s, go);
    } else if (!s.opt.nontransparent) {
        std::string error;
        if (!set_rts(s.fd, go, error))
            fail(s, "--hold cts needs the RTS line of " + s.opt.device + ": " + error);
    } else {
        queue_cts(s, go);
    }
}

void pace(Session& s, Clock::time_point now, uint64_t arrived) {
    if (!s.paced) return;
    LineChange change = pace_step(s.device, ms_since(s.last_pace, now) / 1000.0, arrived);
    s.last_pace = now;
    if (change == LineChange::Keep) return;
    signal_sender(s, change == LineChange::Release);
    // The sender was silent because it was told to be.
    if (change == LineChange::Release) s.last_activity = now;
}

void run_action(Session& s, ScriptAction& a) {
    a.done = true;
    if (a.kind == ActionKind::SendBytes) {
        queue_data(s, a.bytes);
    } else {
        queue_cts(s, a.cts);
    }
}

void stop_sending(Session& s) {
    s.wire.clear();
    s.wire_pos = 0;
    s.control.clear();
    s.data.clear();
    s.data_pos = 0;
    s.piece.clear();
    s.piece_pos = 0;
    if (s.send_fd >= 0) close(s.send_fd);
    s.send_fd = -1;
}

// Takes the next piece of --send once everything before it has gone.
void refill_from_send_file(Session& s) {
    if (s.send_fd < 0 || s.piece_pos < s.piece.size()) return;
    uint8_t buf[SEND_CHUNK];
    ssize_t got = read(s.send_fd, buf, sizeof buf);
    if (got < 0) fail(s, "cannot read --send " + s.opt.send_file + ": " + std::strerror(errno));
    if (got <= 0) {
        close(s.send_fd);
        s.send_fd = -1;
        return;
    }
    s.piece.assign(buf, buf + got);
    s.piece_pos = 0;
}

void run_due_actions(Session& s, Clock::time_point now) {
    double elapsed = ms_since(s.start, now);
    for (auto& a : s.actions) {
        if (a.done) continue;
        bool due = a.trigger == ScriptAction::Trigger::AtTime ? elapsed >= double(a.threshold)
                                                              : s.received >= a.threshold;
        if (due) run_action(s, a);
    }
    if (elapsed >= s.opt.send_delay_ms) refill_from_send_file(s);
}

// Moves up to `limit` bytes of a queue onto the wire; returns how many.
size_t take_for_wire(Session& s, std::vector<uint8_t>& queue, size_t& pos, size_t limit) {
    size_t n = std::min({WIRE_CHUNK, limit, queue.size() - pos});
    if (n == 0) return 0;
    const uint8_t* from = queue.data() + pos;
    s.wire = s.opt.nontransparent ? escape_data(from, n) : std::vector<uint8_t>(from, from + n);
    pos += n;
    // A queue that never quite empties must not keep what has gone.
    if (pos == queue.size() || pos >= REPLY_LIMIT) {
        queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(pos));
        pos = 0;
    }
    return n;
}

bool data_waiting(const Session& s) {
    return s.data_pos < s.data.size() || s.piece_pos < s.piece.size();
}

// Holds and releases go first, but never into the middle of an escape pair;
// data goes only while the other end lets it, at the line rate.
void fill_wire(Session& s, Clock::time_point now) {
    size_t allowed = pacer_allowance(s.pacer, ms_since(s.last_credit, now) / 1000.0);
    s.last_credit = now;
    if (s.wire_pos < s.wire.size()) return;
    s.wire.clear();
    s.wire_pos = 0;
    s.wire_from_send = false;
    s.wire_escape_half = false;
    if (!s.control.empty()) {
        s.wire.swap(s.control);
        return;
    }
    if (s.flow.held) return;
    size_t n = take_for_wire(s, s.data, s.data_pos, allowed);
    if (n == 0) {
        n = take_for_wire(s, s.piece, s.piece_pos, allowed);
        s.wire_from_send = n > 0;
    }
    pacer_spend(s.pacer, n);
}

// Counts the bytes of --send in what was just written: an FF FF pair on an
// escaped line is one byte.
void count_sent(Session& s, size_t from, size_t to) {
    if (!s.wire_from_send) return;
    if (!s.opt.nontransparent) {
        s.sent += to - from;
        return;
    }
    for (size_t i = from; i < to; ++i) {
        bool second_half = s.wire_escape_half;
        s.wire_escape_half = !second_half && s.wire[i] == LINE_ESCAPE;
        if (!second_half) ++s.sent;
    }
}

// A peer that sends commands without reading the replies would fill memory:
// past REPLY_LIMIT unsent bytes, replies are dropped and counted.
void answer_like_a_modem(Session& s, const std::vector<uint8_t>& data) {
    static const std::vector<uint8_t> OK = {'O', 'K', '\r', '\n'};
    for (uint8_t b : data) {
        if (b != '\r') continue;
        ++s.modem_lines;
        if (s.data.size() - s.data_pos + OK.size() > REPLY_LIMIT || !s.link_write_error.empty())
            ++s.replies_dropped;
        else
            queue_data(s, OK);
    }
}

void record_events(Session& s, std::vector<LineEvent>& events) {
    for (const LineEvent& e : events) {
        // Changes after the last counted byte belong to bytes not taken.
        if (s.opt.count && e.at_byte > s.opt.count) break;
        char line[96];
        int n =
            std::snprintf(line, sizeof line, "after %llu rts %d dtr %d break %d\n",
                          (unsigned long long)e.at_byte, (e.state & LINE_FROM_PC_RTS) ? 1 : 0,
                          (e.state & LINE_FROM_PC_DTR) ? 1 : 0, (e.state & LINE_FROM_PC_BREAK) ? 1 : 0);
        if (!write_output(s, s.events, line, size_t(n))) return;
    }
}

void take_data(Session& s, const uint8_t* buf, size_t n, Clock::time_point now) {
    std::vector<uint8_t> data;
    std::vector<LineEvent> events;
    if (s.opt.nontransparent) {
        decode_escaped(s.decoder, buf, n, data, events);
    } else {
        data.assign(buf, buf + n);
    }
    take_flow_bytes(s.flow, data, events);
    for (const LineEvent& e : events) follow_line_state(s.flow, e.state);
    record_events(s, events);
    if (s.opt.count && data.size() > s.opt.count - s.received)
        data.resize(size_t(s.opt.count - s.received));
    data.resize(bytes_to_end(s.ending, data.data(), data.size()));
    if (data.empty() || s.failed) return;
    if (s.received == 0) {
        s.first_byte = now;
        s.first_chunk = data.size();
        if (!open_deferred_output(s)) return;
    }
    s.last_byte = now;
    if (s.timestamps.fd >= 0) {
        char line[96];
        int len = std::snprintf(line, sizeof line, "%.3f %llu %zu\n", ms_since(s.start, now),
                                (unsigned long long)s.received, data.size());
        if (!write_output(s, s.timestamps, line, size_t(len))) return;
    }
    if (!write_output(s, s.out, data.data(), data.size())) return;
    std::string error;
    if (s.expecting && !compare_arrived(s.expected, s.received, data.data(), data.size(), error))
        fail(s, error);
    s.received += data.size();
    pace(s, now, data.size());
    if (s.opt.modem) answer_like_a_modem(s, data);
}

Arrivals arrivals_until(const Session& s, Clock::time_point until) {
    double span = s.received ? ms_since(s.first_byte, until) / 1000.0 : 0.0;
    return Arrivals{s.received, s.first_chunk, span};
}

void show_progress(Session& s, Clock::time_point now, bool final) {
    if (s.opt.quiet || !isatty(STDERR_FILENO)) return;
    if (!final && ms_since(s.last_progress, now) < 250) return;
    s.last_progress = now;
    Progress p{arrivals_until(s, now), ms_since(s.start, now) / 1000.0};
    if (!s.opt.send_file.empty()) p.sending = Progress::Sending{true, s.sent, s.send_size, s.flow.held};
    std::fprintf(stderr, "\r%s\033[K%s", progress_line(p).c_str(), final ? "\n" : "");
    std::fflush(stderr);
}

// Everything this end had to send is on its way: --send read to its end,
// every --script action taken, the queues empty.
bool sending_done(const Session& s) {
    for (const ScriptAction& a : s.actions)
        if (!a.done) return false;
    return s.send_fd < 0 && !data_waiting(s) && s.control.empty() && s.wire_pos == s.wire.size();
}

// ... and has left the line: the driver's queue, or the other end's socket,
// has taken it all.
bool sending_over(const Session& s) { return sending_done(s) && output_pending(s.fd) == 0; }

constexpr int DRAIN_POLL_MS = 10;

int poll_timeout(const Session& s, Clock::time_point now) {
    double timeout = 100;  // bounded, so timed actions and progress stay on time
    if (s.opt.idle_ms && s.line_started)
        timeout = std::min(timeout, double(s.opt.idle_ms) - ms_since(s.last_activity, now));
    if (s.opt.first_byte_ms && s.received == 0)
        timeout = std::min(timeout, double(s.opt.first_byte_ms) - ms_since(s.start, now));
    if (!s.receiving && sending_done(s)) timeout = std::min(timeout, double(DRAIN_POLL_MS));
    // A held sender is released as soon as the buffer has drained.
    if (s.paced && s.device.holding)
        timeout = std::min(timeout, 1 + 1000 * seconds_to_release(s.device));
    // Paced sending waits for the credit of the next byte.
    if (s.wire_pos == s.wire.size() && !s.flow.held && data_waiting(s))
        timeout = std::min(timeout, 1 + 1000 * pacer_wait_seconds(s.pacer));
    return timeout < 0 ? 0 : int(timeout);
}

// The idle clock runs from the first byte either way, as the DOS side's
// /I does; a device holding its sender, or the other end holding --send,
// is not idle.
bool limits_reached(Session& s, Clock::time_point now) {
    if (s.opt.count && s.received >= s.opt.count) return true;
    if (s.ending.reached) return true;
    if (!s.receiving && sending_over(s)) return true;
    if (s.opt.first_byte_ms && s.received == 0 && ms_since(s.start, now) >= s.opt.first_byte_ms) {
        s.first_byte_missed = true;
        return true;
    }
    if ((s.paced && s.device.holding) || s.flow.held) return false;
    return s.opt.idle_ms && s.line_started && ms_since(s.last_activity, now) >= s.opt.idle_ms;
}

void read_line(Session& s, Clock::time_point now) {
    uint8_t buf[4096];
    ssize_t got = read(s.fd, buf, sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // A pseudo-terminal whose other side has closed reads EIO: gone, too.
    if (got <= 0) {
        s.link_closed = true;
        return;
    }
    s.last_activity = now;
    s.line_started = true;
    take_data(s, buf, size_t(got), now);
}

// A line that takes no more (the other end reset it) ends the sending, not
// the session: what the other end sent before is still to be read.
void write_line(Session& s, Clock::time_point now) {
    ssize_t put = write(s.fd, s.wire.data() + s.wire_pos, s.wire.size() - s.wire_pos);
    if (put > 0) {
        s.last_activity = now;
        s.line_started = true;
        count_sent(s, s.wire_pos, s.wire_pos + size_t(put));
        s.wire_pos += size_t(put);
    } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
        s.link_write_error = std::string("cannot write to the link: ") + std::strerror(errno);
        stop_sending(s);
    }
}

// Returns false once the session is over: the other end has gone, a stop
// signal came, or something failed.
bool pump_once(Session& s) {
    Clock::time_point now = Clock::now();
    run_due_actions(s, now);
    pace(s, now, 0);
    fill_wire(s, now);
    pollfd p[2] = {{s.fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    if (s.wire_pos < s.wire.size() && s.link_write_error.empty()) p[0].events |= POLLOUT;
    int ready = poll(p, 2, poll_timeout(s, now));
    now = Clock::now();
    if (ready < 0 && errno != EINTR) fail(s, std::string("poll: ") + std::strerror(errno));
    if (stop_signal || s.failed) return false;
    if (ready > 0 && (p[0].revents & POLLIN)) {
        read_line(s, now);
    } else if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR))) {
        s.link_closed = true;
    }
    if (ready > 0 && (p[0].revents & POLLOUT) && !s.link_closed) write_line(s, now);
    if (s.flow.held) s.last_activity = now;
    show_progress(s, now, false);
    return !s.link_closed && !s.failed;
}

int open_link(Session& s) {
    const Options& opt = s.opt;
    std::string error;
    int fd = -1;
    if (opt.listen_port >= 0) {
        uint16_t bound = 0;
        int listener = listen_tcp(uint16_t(opt.listen_port), bound, error);
        if (listener >= 0) {
            if (!opt.port_file.empty() && !write_port_file(opt.port_file, bound, error)) {
                close(listener);
                fail(s, error);
                return -1;
            }
            std::fprintf(stderr, "listening on 127.0.0.1:%u\n", bound);
            std::fflush(stderr);
            fd = accept_one(listener, int(opt.accept_timeout_ms), wake_pipe[0], error);
            close(listener);
        }
    } else if (!opt.connect.empty()) {
        fd = connect_tcp(opt.connect, error);
    } else {
        if (open_serial(opt.device, opt.line, opt.send_flow == SendFlowMethod::Rts, s.device_line,
                        error))
            fd = s.device_line.fd;
    }
    if (fd < 0 && !stop_signal) fail(s, error);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// A paced device starts ready: CTS up, or RTS up on a cable.
bool start_device(Session& s) {
    s.paced = true;
    s.device = make_paced_device(s.opt.pace, s.opt.buffer, s.opt.hold);
    if (s.opt.hold == HoldMethod::Cts || s.opt.hold == HoldMethod::Dsr) signal_sender(s, true);
    return !s.failed;
}

bool open_outputs(Session& s) {
    std::string error;
    struct Wanted {
        const std::string& path;
        Output& output;
        const char* what;
    } wanted[] = {{s.opt.out, s.out, "--out"},
                  {s.opt.timestamps_file, s.timestamps, "--timestamps"},
                  {s.opt.events_file, s.events, "--events"}};
    for (Wanted& w : wanted) {
        if (w.path.empty()) continue;
        if (&w.output == &s.out && w.path == STANDARD_OUTPUT) {
            w.output.path = "standard output";
            w.output.fd = stream_closed[STDOUT_FILENO] ? -1 : dup(STDOUT_FILENO);
            if (w.output.fd >= 0) continue;
            fail(s, std::string("cannot write --out to standard output: ") +
                        std::strerror(stream_closed[STDOUT_FILENO] ? EBADF : errno));
            return false;
        }
        w.output.path = w.path;
        if (&w.output == &s.out) {
            w.output.deferred = written_in_place(w.path);
            if (w.output.deferred) continue;
            w.output.fd = create_staged(w.path, w.what, w.output.temp, error);
        } else {
            w.output.fd = create_output(w.path, w.what, wake_pipe[0], error);
        }
        if (w.output.fd < 0) {
            // Stopped while a FIFO waited for its reader: the ordinary stopped end.
            if (!stop_signal) fail(s, error);
            return false;
        }
    }
    return true;
}

// A staged --out takes the place of its file only when bytes came and all
// of them were written; else the file stays as it was.
void close_staged(Session& s, Output& o) {
    std::string error;
    if (s.received == 0 || o.failed)
        discard_staged(o.fd, o.temp);
    else if (!commit_staged(o.fd, o.temp, o.path, error))
        fail(s, error);
}

void close_outputs(Session& s) {
    for (Output* o : {&s.out, &s.timestamps, &s.events}) {
        std::string error;
        if (o->fd >= 0 && !o->temp.empty())
            close_staged(s, *o);
        else if (o->fd >= 0 && !close_output(o->fd, o->path, error))
            fail(s, error);
        o->fd = -1;
    }
}

// An output that is also an input would be truncated before it is read.
bool outputs_spare_inputs(Session& s) {
    const std::pair<const std::string&, const char*> outputs[] = {
        {s.opt.out, "--out"}, {s.opt.timestamps_file, "--timestamps"}, {s.opt.events_file, "--events"}};
    const std::pair<int, const char*> inputs[] = {{s.send_fd, "--send"}, {s.expected.fd, "--expect"}};
    for (const auto& [path, output] : outputs) {
        for (const auto& [fd, input] : inputs) {
            if (path.empty() || path == STANDARD_OUTPUT || fd < 0 || !is_same_file(path, fd)) continue;
            fail(s, std::string(output) + " " + path + " is the " + input + " file");
            return false;
        }
    }
    return true;
}

bool read_inputs(Session& s) {
    const Options& opt = s.opt;
    std::string error;
    if (!opt.script_file.empty()) {
        std::string text;
        if (!read_small_file(opt.script_file, "--script", SCRIPT_LIMIT, text, error)) {
            fail(s, error);
            return false;
        }
        if (!parse_script(text, s.actions, error)) {
            fail(s, opt.script_file + ": " + error);
            return false;
        }
    }
    if (!opt.send_file.empty() && (s.send_fd = open_regular(opt.send_file, "--send", error)) < 0) {
        fail(s, error);
        return false;
    }
    if (s.send_fd >= 0) s.send_size = file_size(s.send_fd);
    s.expecting = !opt.expect_file.empty();
    if (s.expecting && !open_expected(opt.expect_file, s.expected, error)) {
        fail(s, error);
        return false;
    }
    return outputs_spare_inputs(s);
}

// The line-state escapes only mean something on a non-transparent link;
// on a device, the kernel drives RTS once it obeys CTS. Standard output
// takes one stream of data.
bool check_options(const Options& opt) {
    bool hold_cts = opt.pace && opt.hold == HoldMethod::Cts;
    bool flow_rts = opt.send_flow == SendFlowMethod::Rts;
    const char* error = nullptr;
    if (opt.device.empty() && !opt.nontransparent && hold_cts)
        error = "--hold cts over TCP needs --nontransparent";
    else if (opt.pace && opt.hold == HoldMethod::Dsr && (!opt.device.empty() || !opt.nontransparent))
        error = "--hold dsr needs --nontransparent over TCP";
    else if (opt.device.empty() && !opt.nontransparent && flow_rts)
        error = "--send-flow rts over TCP needs --nontransparent";
    else if (!opt.device.empty() && hold_cts && flow_rts)
        error = "--hold cts and --send-flow rts cannot share the RTS line of a device";
    else if (opt.timestamps_file == STANDARD_OUTPUT || opt.events_file == STANDARD_OUTPUT)
        error = "only --out can be - (standard output)";
    else if (opt.send_flow != SendFlowMethod::None && opt.send_file.empty() && opt.script_file.empty() &&
             !opt.modem)
        error = "--send-flow needs something to send: --send (or --script, --modem)";
    if (error)
        std::fprintf(stderr, "wirefeed-receiver: %s\nRun with --help for more information.\n", error);
    return error == nullptr;
}

// A run with --send alone only sends: it is over once the file has left
// the line. Any option about what arrives makes it receive as well.
bool receiving_asked(const Options& opt) {
    return opt.send_file.empty() || !opt.out.empty() || opt.count || !opt.expect_file.empty() ||
           opt.pace || opt.modem || !opt.timestamps_file.empty() || !opt.events_file.empty() ||
           opt.first_byte_ms || !opt.until.empty() || opt.tape;
}

// Said once the link is up, so that it can still be stopped and started
// again with --out before the data comes.
void warn_unkept(const Options& opt) {
    if (!opt.out.empty() || !opt.expect_file.empty()) return;
    std::fprintf(stderr,
                 "wirefeed-receiver: warning: without --out the received bytes are not kept "
                 "(--out FILE keeps them, --out - writes them to standard output)\n");
    std::fflush(stderr);
}

// The ends that are failures although nothing went wrong on the way: no
// byte came, or --send did not get out whole.
void judge_ending(Session& s) {
    if (stop_signal || s.failed) return;
    if (s.receiving && s.received == 0) {
        fail(s, s.first_byte_missed
                    ? "nothing arrived within --first-byte-ms " + std::to_string(s.opt.first_byte_ms)
                    : std::string("nothing arrived"));
        return;
    }
    if (!s.opt.send_file.empty() && s.sent < s.send_size)
        fail(s, "--send " + s.opt.send_file + " did not get out whole: " + std::to_string(s.sent) +
                    " of " + std::to_string(s.send_size) + " bytes sent");
}

void close_link(Session& s) {
    if (s.device_line.fd >= 0)
        close_serial(s.device_line);
    else if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
}

std::vector<std::string> summary_lines(const Session& s) {
    std::vector<std::string> lines = {
        received_line(arrivals_until(s, s.last_byte), report_line(s.opt), s.opt.line_assumed)};
    if (!s.opt.send_file.empty())
        lines.push_back(
            sent_line(s.sent, s.send_size, s.flow.method != SendFlowMethod::None, s.flow.holds));
    if (s.opt.modem) lines.push_back(answered_line(s.modem_lines, s.replies_dropped));
    if (s.paced) {
        lines.push_back("pauses " + std::to_string(s.device.pauses));
        lines.push_back("overflow " + std::to_string(s.device.overflow));
    }
    if (s.expecting) lines.push_back(expect_verdict(s.expected, s.received).text);
    return lines;
}

// A summary that cannot be written (standard output on a full disk or a
// closed pipe) is a failure, said on standard error where that still works.
void print_summary(Session& s) {
    FILE* out = report_stream(s.opt);
    bool closed = stream_closed[fileno(out)];
    if (!closed) {
        for (const std::string& line : summary_lines(s)) std::fprintf(out, "%s\n", line.c_str());
        if (std::fflush(out) == 0 && !std::ferror(out)) return;
    }
    std::string error =
        std::string("cannot write the summary: ") + std::strerror(closed ? EBADF : errno);
    if (out == stdout) {
        fail(s, error);
    } else {
        s.failed = true;
    }
}

// Ctrl-C once the whole --expect file has arrived and matches is how a run
// without --count or --idle-ms ends: an ordinary end.
int exit_status(const Session& s) {
    if (s.failed) return EXIT_ERROR;
    bool matched = s.expecting && expect_verdict(s.expected, s.received).match;
    if (stop_signal == SIGINT && matched) return EXIT_DONE;
    if (stop_signal) return EXIT_SIGNALLED + stop_signal;
    if (s.expecting && !matched) return EXIT_MISMATCH;
    return EXIT_DONE;
}

int run(const Options& opt) {
    hold_closed_streams();
    if (!check_options(opt)) return EXIT_USAGE;
    if (!install_stop_signals()) {
        std::perror("wirefeed-receiver: pipe");
        return EXIT_ERROR;
    }
    Session s{opt};
    s.receiving = receiving_asked(opt);
    if (!opt.until.empty()) {
        uint8_t b = 0;
        byte_named(opt.until, b);
        s.ending.terminator = b;
    }
    s.ending.tape = opt.tape;
    // On a device the kernel obeys CTS itself: the receiver neither sees nor
    // counts those holds.
    bool kernel_holds = opt.send_flow == SendFlowMethod::Rts && !opt.device.empty();
    s.flow = make_send_flow(kernel_holds ? SendFlowMethod::None : opt.send_flow);
    // Without flow control the link takes what it can: the sending is not held,
    // so nothing waits for it.
    if (opt.send_flow != SendFlowMethod::None) s.pacer = make_line_pacer(report_line(opt));
    if (!read_inputs(s)) return EXIT_ERROR;
    s.fd = open_link(s);
    if (s.fd < 0 && !stop_signal) return EXIT_ERROR;
    s.start = s.last_activity = s.last_progress = s.last_pace = s.last_credit = Clock::now();
    // Files are created only now, so a link that never came up leaves them as they were.
    bool ready = s.fd >= 0 && (!opt.pace || start_device(s)) && open_outputs(s);
    if (s.fd >= 0 && !ready && !stop_signal) {
        close_link(s);
        close_outputs(s);
        return EXIT_ERROR;
    }
    if (ready && s.receiving) warn_unkept(opt);
    while (ready && pump_once(s) && !limits_reached(s, Clock::now())) {
    }
    show_progress(s, Clock::now(), true);
    if (!s.link_write_error.empty()) fail(s, s.link_write_error);
    judge_ending(s);
    close_link(s);
    close_outputs(s);
    print_summary(s);
    return exit_status(s);
}

}  // namespace
}  // namespace receiver

// CLI11 reads "-1" into an unsigned option as its largest value: a limit of
// -1 would quietly mean no limit at all.
const CLI::Validator NOT_NEGATIVE(
    [](std::string& text) {
        return text.find('-') == std::string::npos ? std::string() : "must not be negative";
    },
    "");

// A range with a plain message; the help text says the range in words.
CLI::Validator in_range(uint32_t min, uint32_t max) {
    return CLI::Validator(
        [min, max](std::string& text) {
            char* rest = nullptr;
            unsigned long long n = std::strtoull(text.c_str(), &rest, 10);
            bool ok = !text.empty() && text[0] >= '0' && text[0] <= '9' && *rest == '\0' && n >= min &&
                      n <= max;
            return ok ? std::string()
                      : "Value " + text + " not in range " + std::to_string(min) + " to " +
                            std::to_string(max);
        },
        "");
}

// The choices are in the type's name already ("7|8"): the validator adds nothing.
CLI::Validator one_of(CLI::Validator v) {
    v.description("");
    return v;
}

// An empty name would quietly mean the option was not given.
const CLI::Validator FILE_NAME([](std::string& text) { return text.empty() ? "needs a file name" : ""; },
                               "");

const CLI::Validator HOST_PORT(
    [](std::string& text) {
        return receiver::host_port_valid(text) ? std::string()
                                               : "'" + text + "' is not HOST:PORT with PORT 1 to 65535";
    },
    "");

const CLI::Validator BYTE_VALUE(
    [](std::string& text) {
        uint8_t b;
        return receiver::byte_named(text, b)
                   ? std::string()
                   : "'" + text + "' is not a byte: a character, ^Z, 26 or 0x1a";
    },
    "");

const char* const FOOTER =
    "Without --out the received bytes are not kept: a warning says so once the link is up.\n"
    "--idle-ms counts from the first byte on the line (before 1.2 it counted from the start),\n"
    "as the DOS side's /I does; --first-byte-ms limits the wait for that byte. A run with --send\n"
    "and no option about receiving ends once the file has left the line.\n"
    "\n"
    "Exit status: 0 done (also Ctrl-C once all of --expect has arrived and matches); 1 an error\n"
    "(the link, a file, a write, the summary, nothing received, --send not sent whole);\n"
    "2 a bad command line; 3 what arrived differs from --expect; 130 stopped by SIGINT (Ctrl-C),\n"
    "143 by SIGTERM, 129 by SIGHUP, 131 by SIGQUIT. Stopped by a signal, it keeps every byte it "
    "received in --out and\n"
    "prints its summary first. The summary goes to standard output, or to standard error with\n"
    "--out -. --out FILE appears only at the end, with what arrived (it is written beside, as\n"
    ".FILE.XXXXXX, until then); a run that received nothing leaves FILE as it was.\n"
    "\n"
    "Examples:\n"
    "  Catch a file from DOSBox's COM1 (serial1=nullmodem server:127.0.0.1 port:5000):\n"
    "    wirefeed-receiver --listen 5000 --out got.bin --idle-ms 5000\n"
    "  Verify it as it arrives, from a real cable:\n"
    "    wirefeed-receiver --device /dev/ttyS0 --baud 115200 --expect DATA.BIN --idle-ms 5000\n"
    "  Feed the DOS side a file, held by its XOFF/XON:\n"
    "    wirefeed-receiver --listen 5000 --send DATA.BIN --send-flow xon --idle-ms 10000\n"
    "  Catch a CNC punch, 7E2, from its first '%' to the closing one:\n"
    "    wirefeed-receiver --device /dev/ttyUSB0 -b 9600 --data-bits 7 --parity even --stop-bits 2 "
    "--tape -o O1234.nc\n"
    "  Take text up to a Ctrl-Z, giving up if nothing comes within a minute:\n"
    "    wirefeed-receiver --listen 5000 -o got.txt --until ^Z --first-byte-ms 60000\n"
    "  Pipe what arrives into another program:\n"
    "    wirefeed-receiver --device /dev/ttyS0 -b 76800 -o - --idle-ms 2000 | hexdump -C";

void lower_case(std::string& name) {
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
}

int main(int argc, char** argv) {
    receiver::Options opt;
    CLI::App app{"wirefeed-receiver: receive what a sender puts on a serial line"};
    app.set_version_flag("-V,--version", std::string("wirefeed-receiver ") + WIREFEED_RECEIVER_VERSION);
    app.footer(FOOTER);
    auto* link = app.add_option_group("link", "where the bytes come from");
    link->add_option("--listen", opt.listen_port,
                     "listen on 127.0.0.1:PORT, 0 to 65535 (0: any free port)")
        ->type_name("PORT")
        ->check(in_range(0, 65535));
    link->add_option("--connect", opt.connect, "connect to HOST:PORT (an IPv6 address in brackets)")
        ->type_name("HOST:PORT")
        ->check(HOST_PORT);
    link->add_option("--device", opt.device,
                     "a serial device, locked for this run (flock, TIOCEXCL), set to raw mode and put "
                     "back as it was at the end")
        ->type_name("DEVICE")
        ->check(FILE_NAME);
    link->require_option(0, 1);
    app.add_option("-b,--baud", opt.line.baud,
                   "baud rate of --device, 1 to 4000000: any rate its driver takes (set through "
                   "termios2, so 76800, "
                   "250000 or 3000000 too), and the line rate for the report")
        ->type_name("BAUD")
        ->check(in_range(1, 4000000))
        ->capture_default_str();
    app.add_option("--data-bits", opt.line.data_bits, "data bits of --device and the report's line")
        ->type_name("7|8")
        ->check(one_of(CLI::IsMember({7, 8})))
        ->capture_default_str();
    app.add_option("--parity", opt.parity_name,
                   "parity of --device and the report's line; sent with every byte, not checked on "
                   "what arrives")
        ->type_name("none|even|odd|mark|space")
        ->check(one_of(CLI::IsMember({"none", "even", "odd", "mark", "space"}, CLI::ignore_case)))
        ->capture_default_str();
    app.add_option("--stop-bits", opt.line.stop_bits, "stop bits of --device and the report's line")
        ->type_name("1|2")
        ->check(one_of(CLI::IsMember({1, 2})))
        ->capture_default_str();
    app.add_option(
           "--line-baud", opt.line_baud,
           "line rate the report compares with, up to 4000000 (0: --baud; over TCP without either, the "
           "report says it assumed 115200 8N1)")
        ->type_name("BAUD")
        ->check(in_range(0, 4000000));
    app.add_option("-o,--out", opt.out,
                   "write the received bytes to FILE, which takes its place at the end; - for "
                   "standard output, the summary then going to standard error")
        ->type_name("FILE")
        ->check(FILE_NAME);
    app.add_option("--port-file", opt.port_file, "with --listen: write the bound port to FILE")
        ->type_name("FILE")
        ->check(FILE_NAME);
    app.add_option("--accept-timeout-ms", opt.accept_timeout_ms, "give up when nobody connects")
        ->type_name("MS")
        ->check(NOT_NEGATIVE)
        ->capture_default_str();
    app.add_option("--send", opt.send_file,
                   "send FILE (a regular file) to the other end; alone, the run ends once it has "
                   "left the line, and one that did not get out whole is status 1")
        ->type_name("FILE")
        ->check(FILE_NAME);
    app.add_option("--send-delay-ms", opt.send_delay_ms, "start --send this long after connecting")
        ->type_name("MS")
        ->check(NOT_NEGATIVE);
    app.add_option("--send-flow", opt.send_flow_name,
                   "how the other end holds what this end sends: xon (XOFF 13h holds, XON 11h "
                   "releases; both are then flow control, not data), rts (its RTS low holds: the "
                   "line-state escapes with --nontransparent, where nothing goes until it first "
                   "rises; CTS of --device) or none; with xon or rts the sending keeps to the line "
                   "rate (--line-baud, else --baud), and holds stop --send, --script bytes and "
                   "--modem replies alike; held time is not idle time")
        ->type_name("xon|rts|none")
        ->check(one_of(CLI::IsMember({"xon", "rts", "none"}, CLI::ignore_case)))
        ->capture_default_str();
    app.add_option("--idle-ms", opt.idle_ms,
                   "stop once the line has been quiet this long, counted from the first byte either "
                   "way (0: never)")
        ->type_name("MS")
        ->check(NOT_NEGATIVE);
    app.add_option("--first-byte-ms", opt.first_byte_ms,
                   "give up (status 1) when no byte has arrived this long after the link came up "
                   "(0: wait as long as it takes)")
        ->type_name("MS")
        ->check(NOT_NEGATIVE);
    app.add_option("--count", opt.count, "stop after exactly this many data bytes (0: no limit)")
        ->type_name("BYTES")
        ->check(NOT_NEGATIVE);
    app.add_option("--until", opt.until,
                   "stop after this byte, which is kept: a character, ^Z style, or its code, 26 or "
                   "0x1a")
        ->type_name("BYTE")
        ->check(BYTE_VALUE);
    app.add_flag("--tape", opt.tape,
                 "stop after the '%' that closes a punched tape (the second one), which is kept");
    app.add_flag("--nontransparent", opt.nontransparent,
                 "the link carries FF-escaped line states (emulator null modem)");
    app.add_option("--events", opt.events_file, "write the line states the sender set to FILE")
        ->type_name("FILE")
        ->check(FILE_NAME);
    app.add_option("--script", opt.script_file, "timed actions: send bytes, set CTS")
        ->type_name("FILE")
        ->check(FILE_NAME);
    app.add_option("--timestamps", opt.timestamps_file, "write each chunk's arrival time to FILE")
        ->type_name("FILE")
        ->check(FILE_NAME);
    app.add_flag("--modem", opt.modem, "answer OK CR LF to every line ending in CR");
    app.add_flag("--quiet", opt.quiet, "no progress line");
    auto* pace = app.add_option("--pace", opt.pace,
                                "act as a slow device that takes this many bytes per second from its "
                                "input buffer; the summary adds 'pauses N' and 'overflow N' (bytes the "
                                "device would have lost; every byte still goes to --out)")
                     ->type_name("BYTES/S")
                     ->check(in_range(1, 100000000));
    app.add_option("--buffer", opt.buffer, "with --pace: the device's input buffer in bytes")
        ->type_name("BYTES")
        ->check(in_range(1, 1u << 24))
        ->capture_default_str()
        ->needs(pace);
    app.add_option("--hold", opt.hold_name,
                   "with --pace: how the device holds the sender when its buffer fills: xon (XOFF, then "
                   "XON), cts (CTS low, then high: the line-state escapes with --nontransparent, RTS of "
                   "--device), dsr (DSR low, then high, as a plotter on a DTR/DSR cable: the line-state "
                   "escapes with --nontransparent, over TCP only) or none")
        ->type_name("xon|cts|dsr|none")
        ->check(one_of(CLI::IsMember({"xon", "cts", "dsr", "none"}, CLI::ignore_case)))
        ->capture_default_str()
        ->needs(pace);
    app.add_option("--expect", opt.expect_file,
                   "compare what arrived with FILE: 'all N bytes match', or 'first difference at "
                   "offset N', 'short by N bytes', 'N extra bytes' and exit status 3")
        ->type_name("FILE")
        ->check(FILE_NAME);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version are answers, not mistakes.
        int status = app.exit(e);
        return status == 0 ? 0 : receiver::EXIT_USAGE;
    }
    // Checked after the parse, so a mistyped option is named as such first.
    if (link->count_all() == 0) {
        std::fprintf(stderr,
                     "one of --listen, --connect and --device is needed\n"
                     "Run with --help for more information.\n");
        return receiver::EXIT_USAGE;
    }
    for (std::string* name : {&opt.hold_name, &opt.send_flow_name, &opt.parity_name}) lower_case(*name);
    receiver::parity_named(opt.parity_name, opt.line.parity);
    opt.line_assumed = opt.device.empty() && app.count("--baud") == 0 && opt.line_baud == 0;
    opt.hold = opt.hold_name == "cts"    ? receiver::HoldMethod::Cts
               : opt.hold_name == "dsr"  ? receiver::HoldMethod::Dsr
               : opt.hold_name == "none" ? receiver::HoldMethod::None
                                         : receiver::HoldMethod::Xon;
    opt.send_flow = opt.send_flow_name == "xon"   ? receiver::SendFlowMethod::Xon
                    : opt.send_flow_name == "rts" ? receiver::SendFlowMethod::Rts
                                                  : receiver::SendFlowMethod::None;
    return receiver::run(opt);
}
