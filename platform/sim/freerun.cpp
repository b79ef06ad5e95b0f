// Free-running mode: a signal from a CLOCK_MONOTONIC timer, directed at this
// thread, is the CPU's interrupt line. Each signal grants simulated time; the service then
// advances the devices and delivers requests right where the foreground was
// preempted, unless a sim section is in progress (the end of the section
// does it) or IF is clear (the next STI does it).
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/sim/machine.h"

namespace simpc {
namespace {

constexpr int LINE_SIGNAL = SIGPROF;
constexpr size_t SENT_RESERVE = size_t{4} << 20;  // bytes per UART
constexpr size_t PEER_RESERVE = size_t{64} << 10;
constexpr size_t TRACE_RESERVE = size_t{1} << 20;  // accesses

timer_t g_timer;
bool g_timer_armed = false;
bool g_handler_installed = false;
std::atomic<uint64_t> g_advance_ns{0};
uint64_t g_period_ns = 50000;

uint64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * NS_PER_S + static_cast<uint64_t>(ts.tv_nsec);
}

void arm_once(uint64_t delay_ns) {
    struct itimerspec its = {};
    its.it_value.tv_sec = static_cast<time_t>(delay_ns / NS_PER_S);
    its.it_value.tv_nsec = static_cast<long>(delay_ns % NS_PER_S);
    timer_settime(g_timer, 0, &its, nullptr);
}

// Time granted counts from the machine's present, so that a test that
// advanced the machine itself meanwhile does not stall the signals.
void grant_time() {
    uint64_t from = std::max(machine_state.cpu.target_ns.load(), machine_state.cpu.now_ns);
    machine_state.cpu.target_ns.store(from + g_advance_ns.load());
}

// The timer is one-shot and re-armed here: the next signal comes no sooner
// than the service took, so the foreground keeps at least half of the CPU
// even when the handlers are slow (sanitizers, a loaded machine).
void on_line_signal(int) {
    int saved_errno = errno;
    if (machine_state.cpu.free_running.load()) {
        uint64_t started = monotonic_ns();
        machine_state.cpu.in_signal.fetch_add(1);
        grant_time();
        machine_state.cpu.work.store(true);  // the grant waits to be spent
        service();
        machine_state.cpu.in_signal.fetch_sub(1);
        uint64_t took = monotonic_ns() - started;
        if (machine_state.cpu.free_running.load()) arm_once(std::max(g_period_ns, took));
    }
    errno = saved_errno;
}

void install_handler() {
    if (g_handler_installed) return;
    struct sigaction sa = {};
    sa.sa_handler = on_line_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(LINE_SIGNAL, &sa, nullptr) != 0) {
        perror("sim: sigaction");
        abort();
    }
    // Kept for good: a signal still in flight after the timer is gone must
    // find this handler, not the default action that ends the process.
    g_handler_installed = true;
}

void reserve_storage() {
    for (Uart& u : machine_state.uarts)
        if (u.present) reserve_uart_storage(u);
    if (machine_state.trace_on)
        machine_state.trace.reserve(
            std::max(machine_state.trace.capacity(), machine_state.trace.size() + TRACE_RESERVE));
}

// CTest runs the tests it takes for deterministic with WIREFEED_DETERMINISTIC
// set (cmake/host.cmake). One that lets the machine run free depends on how
// far the devices get between timer signals, and so on the load of the
// machine: it fails here until it is labelled as paced by the wall clock.
void refuse_if_deterministic() {
    if (!getenv("WIREFEED_DETERMINISTIC")) return;
    fprintf(stderr,
            "sim: this test runs the simulated PC free, paced by the wall clock; "
            "name it in the WALLCLOCK filter of its wf_host_test\n");
    abort();
}

void arm_timer(uint32_t period_us) {
    struct sigevent sev = {};
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = LINE_SIGNAL;
    sev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (timer_create(CLOCK_MONOTONIC, &sev, &g_timer) != 0) {
        perror("sim: timer_create");
        abort();
    }
    g_period_ns = uint64_t{period_us} * 1000;
    g_timer_armed = true;
    arm_once(g_period_ns);
}

}  // namespace

void reserve_uart_storage(Uart& u) {
    u.sent.reserve(std::max(u.sent.capacity(), SENT_RESERVE));
    u.peer_queue.reserve(std::max(u.peer_queue.capacity(), u.peer_queue.size() + PEER_RESERVE));
}

void free_run_stop_timer() {
    if (!g_timer_armed) return;
    timer_delete(g_timer);
    g_timer_armed = false;
}

}  // namespace simpc

using namespace simpc;

void sim_free_run_start(uint32_t period_us, uint64_t advance_ns) {
    if (machine_state.cpu.free_running.load()) return;
    refuse_if_deterministic();
    if (period_us == 0) period_us = 1;
    {
        Section s;
        reserve_storage();
        g_advance_ns.store(advance_ns);
        machine_state.cpu.target_ns.store(machine_state.cpu.now_ns);
        install_handler();
        machine_state.cpu.free_running.store(true);
    }
    arm_timer(period_us);
}

void sim_free_run_stop() {
    if (!machine_state.cpu.free_running.load()) return;
    machine_state.cpu.free_running.store(false);  // a signal still in flight now does nothing
    free_run_stop_timer();
    machine_state.cpu.work.store(false);
}

uint64_t sim_granted_ns() { return machine_state.cpu.target_ns.load(); }
