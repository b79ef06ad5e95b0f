#include "tests/wirefeed/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef WIREFEED_HOST_PROGRAM
#error "WIREFEED_HOST_PROGRAM must name the program under test"
#endif

namespace fs = std::filesystem;

namespace {

// The folder of the last run, kept for the test to read files from until
// the next run or the end of the process removes it.
struct LastFolder {
    fs::path path;
    void replace(const fs::path& next) {
        remove();
        path = next;
    }
    void remove() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
        path.clear();
    }
    ~LastFolder() { remove(); }
};
LastFolder last_dir;

// A run that cannot be set up ends the test process; its folder goes first.
[[noreturn]] void give_up() {
    last_dir.remove();
    abort();
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

constexpr int RUN_LIMIT_SECONDS = 120;

// Feeds stdin and drains both outputs together, so no pipe fills up. A run
// that outlives the limit is killed: a hung program fails its test instead
// of holding the suite.
// A silent standard input (silent_ms) is a pipe that stays open with nothing
// in it, as a slow device would be: a read of it blocks meanwhile.
void pump(pid_t pid, int in_fd, const std::string& input, int silent_ms, int out_fd, int err_fd,
          ProgramRun& r) {
    size_t sent = 0;
    time_t deadline = time(nullptr) + RUN_LIMIT_SECONDS;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long speak_at_ms = now.tv_sec * 1000ll + now.tv_nsec / 1000000 + silent_ms;
    if (input.empty() && silent_ms == 0) {
        close(in_fd);
        in_fd = -1;
    }
    while (out_fd >= 0 || err_fd >= 0) {
        if (time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            r.err += "[killed: still running after the time limit]";
            deadline = time(nullptr) + RUN_LIMIT_SECONDS;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        bool silent = now.tv_sec * 1000ll + now.tv_nsec / 1000000 < speak_at_ms;
        pollfd p[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {silent ? -1 : in_fd, POLLOUT, 0}};
        poll(p, 3, silent ? 20 : 1000);
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(p[i].fd);
                (i == 0 ? out_fd : err_fd) = -1;
            } else {
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
            }
        }
        if (in_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = input.empty() ? 0 : write(in_fd, input.data() + sent, input.size() - sent);
            if (n > 0) sent += size_t(n);
            if (n <= 0 || sent == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
}

// A pseudo-terminal in raw mode: the program's writes arrive unchanged
// (no LF to CR LF), and isatty says yes. Returns the master; *slave is the
// slave's descriptor.
int open_terminal(int* slave) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) give_up();
    *slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (*slave < 0) give_up();
    termios t;
    tcgetattr(*slave, &t);
    cfmakeraw(&t);
    tcsetattr(*slave, TCSANOW, &t);
    return master;
}

}  // namespace

std::string program_work_dir() { return last_dir.path; }

ProgramRun run_program(const ProgramCase& c) {
    char tmpl[] = "/tmp/wirefeed-run-XXXXXX";
    if (!mkdtemp(tmpl)) give_up();
    fs::path dir = tmpl;
    last_dir.replace(dir);
    for (const auto& [name, text] : c.files) write_file(dir / name, text);
    fs::path line_out = dir / ".line_out";
    fs::path line_in = dir / ".line_in";
    write_file(line_in, c.line_in);

    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "WIREFEED_SIM_LINE_OUT=" + line_out.string(),
                                    "WIREFEED_SIM_LINE_IN=" + line_in.string()};
    if (const char* asan = getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    for (const auto& [k, v] : c.env) env.push_back(k + "=" + v);
    std::vector<std::string> argv = {WIREFEED_HOST_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());

    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out)) give_up();
    if (c.stderr_terminal) {
        err[0] = open_terminal(&err[1]);
    } else if (pipe(err)) {
        give_up();
    }
    pid_t pid = fork();
    if (pid < 0) give_up();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        for (auto& s : env) e.push_back(s.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    ProgramRun r;
    pump(pid, in[1], c.stdin_text, c.stdin_silent_ms, out[0], err[0], r);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.line = read_file(line_out);
    return r;
}
