// Runs a whole program (the host build of wirefeed) on the simulated PC.
// The program is linked with --wrap=main: before its main runs, the machine
// is built from the environment and set running freely (a constructor could
// run before the simulator's own static state exists); after the program's
// own exit handlers, what left each UART is written out. This lets tests drive the program as a black
// box:
//
//   WIREFEED_SIM_UARTS   base:model:irq,...  (model none|8250|16450|16550a);
//                        default: the four standard ports, all 16550A
//   WIREFEED_SIM_LINE_IN   file whose bytes the peer sends to every UART
//   WIREFEED_SIM_LINE_OUT  file that gets every byte the UARTs sent
//   WIREFEED_SIM_LINE_LOG  file with a line per sent byte: value, divisor
//                          and LCR it left with, in hexadecimal, and the
//                          simulated time it was sent at, in decimal ns
//   WIREFEED_SIM_CTRL_C_MS simulated milliseconds after start: press Ctrl-C
//   WIREFEED_SIM_STALL_TX  1: no UART ever empties its transmitter
//   WIREFEED_SIM_PEER      xon:EVERY:HOLD_US, cts:EVERY:HOLD_US or
//                          dsr:EVERY:HOLD_US: the first UART's peer holds
//                          the sender after every EVERY bytes (XOFF, CTS low
//                          or DSR low) for HOLD_US simulated microseconds
//                          (0: for ever), then releases it (XON, CTS high or
//                          DSR high)
//   WIREFEED_SIM_PEER_REPORT file that gets that peer's "pauses N" and "late N"
//                          (bytes that came after a hold, past what the UART
//                          had already taken)
//   WIREFEED_SIM_STALL_TX_MS simulated milliseconds after start: from then on
//                          no UART empties its transmitter
//   WIREFEED_SIM_CTS_MS    simulated milliseconds after start: the first
//                          UART's CTS, low until then, goes high
//   WIREFEED_SIM_PROGRAM   the program's own path as DOS would give it
//                          (argv[0]), e.g. C:\TOOLS\WIREFEED.COM
//   WIREFEED_SIM_FEED      none, xon or rts: the bytes of WIREFEED_SIM_LINE_IN
//                          go to the first UART only, from a device that
//                          starts once DTR has been up for 20 simulated ms and
//                          then sends at the line rate, pausing while the
//                          program holds it (after an XOFF until an XON, or
//                          while RTS is low); none never pauses
//   WIREFEED_SIM_WRITE_MS  every write to a file opened for writing takes
//                          this many simulated milliseconds, as a slow disk
//                          would, while the machine runs on
//   WIREFEED_SIM_DISK_ROOM bytes that fit on the disk of those files: a
//                          write that does not fit fails with ENOSPC
//   WIREFEED_SIM_KEYS      MS:KEY,KEY...: simulated milliseconds after start,
//                          the keyboard stores these key words (hexadecimal,
//                          Ctrl-C is 2e03) in the BIOS keyboard buffer
//   WIREFEED_SIM_KEYS_LEFT file that gets the key words still waiting in that
//                          buffer when the program has ended, one per line
//   WIREFEED_SIM_KEYS_AT   where that buffer's head and tail start, as an
//                          offset in the BIOS data area in hexadecimal (1e
//                          unless told; 3c puts the second key at the start)
//   WIREFEED_SIM_LIMIT_MS  simulated milliseconds after start: a program
//                          still running then is ended, with exit code 124
//                          and "[simulated time limit]" on standard error
//   WIREFEED_SIM_COLUMNS   the text screen's width in the BIOS data area (80
//                          unless told)
// The WIREFEED_SIM_PEER_REPORT file also gets "held at exit 0|1" (whether
// that peer still held the sender when the program had ended) and "rts low
// N" (bytes that reached it while the UART held RTS low: the program holding
// the device). With WIREFEED_SIM_FEED it gets the feeding device's "held at
// exit 0|1" (the program's XOFF with no XON after it, or RTS low when DTR
// fell) and "fed N" (bytes it sent).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/pc_hw.h"
#include "platform/sim/sim.h"

// The machine's own records bypass the program's file wrapper (and its
// slow disk).
extern "C" FILE* __real_fopen(const char* name, const char* mode);

namespace {

struct UartSpec {
    uint16_t base;
    SimUartModel model;
    int irq;
};

std::vector<UartSpec> uart_specs() {
    const char* env = getenv("WIREFEED_SIM_UARTS");
    std::string text = env ? env : "3f8:16550a:4,2f8:16550a:3,3e8:16550a:4,2e8:16550a:3";
    std::vector<UartSpec> specs;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(',', pos);
        std::string item = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        unsigned base = 0;
        char model[16] = {};
        int irq = 4;
        if (sscanf(item.c_str(), "%x:%15[^:]:%d", &base, model, &irq) < 2) {
            fprintf(stderr, "WIREFEED_SIM_UARTS: cannot read '%s'\n", item.c_str());
            exit(2);
        }
        SimUartModel m = !strcmp(model, "none")    ? SimUartModel::None
                         : !strcmp(model, "8250")  ? SimUartModel::U8250
                         : !strcmp(model, "16450") ? SimUartModel::U16450
                                                   : SimUartModel::U16550A;
        specs.push_back({static_cast<uint16_t>(base), m, irq});
    }
    return specs;
}

std::vector<UartSpec> machine;
constexpr uint16_t CLOCK_UART = 0x3A0;

std::vector<uint8_t> read_all(const char* path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path, "rb");
    if (!f) {
        perror(path);
        exit(2);
    }
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

// Events at set moments of simulated time, run inside the simulation as the
// keyboard (Ctrl-C) or a failing UART (a transmitter that stops) would.
struct ClockPeer : SimPeer {
    static constexpr uint64_t NEVER = ~0ull;
    static constexpr size_t MAX_KEYS = 16;
    uint64_t ctrl_c_at_ns = NEVER;
    uint64_t stall_at_ns = NEVER;
    uint64_t cts_at_ns = NEVER;
    uint64_t keys_at_ns = NEVER;
    uint64_t limit_at_ns = NEVER;
    uint16_t keys[MAX_KEYS] = {};
    size_t key_count = 0;
    void on_byte(uint8_t, uint64_t) override {}
    int next_byte(uint64_t now) override {
        if (now >= cts_at_ns) {
            cts_at_ns = NEVER;
            sim_uart_set_cts(machine[0].base, true);
        }
        if (now >= stall_at_ns) {
            stall_at_ns = NEVER;
            for (const UartSpec& u : machine) sim_uart_stall_tx(u.base, true);
        }
        if (now >= ctrl_c_at_ns) {
            ctrl_c_at_ns = NEVER;
            sim_ctrl_c();
        }
        if (now >= keys_at_ns) {
            keys_at_ns = NEVER;
            for (size_t i = 0; i < key_count; ++i) sim_key_press(keys[i]);
        }
        if (now >= limit_at_ns) end_at_limit();
        return -1;
    }
    bool in_use() const {
        return ctrl_c_at_ns != NEVER || stall_at_ns != NEVER || keys_at_ns != NEVER ||
               cts_at_ns != NEVER || limit_at_ns != NEVER;
    }
    // Inside the simulation, so only what a signal handler may do: a hung
    // program fails its test on the simulated clock, not on the runner's.
    [[noreturn]] static void end_at_limit() {
        static const char text[] = "[simulated time limit]\n";
        ssize_t written = write(2, text, sizeof text - 1);
        (void)written;
        _exit(124);
    }
};
ClockPeer clock_peer;

uint64_t env_ms_as_ns(const char* name) {
    const char* ms = getenv(name);
    return ms ? strtoull(ms, nullptr, 10) * 1000000ull : ClockPeer::NEVER;
}

void schedule_keys(const char* text) {
    char* rest = nullptr;
    unsigned long long ms = strtoull(text, &rest, 10);
    while (rest && *rest == (clock_peer.key_count == 0 ? ':' : ',') &&
           clock_peer.key_count < ClockPeer::MAX_KEYS) {
        clock_peer.keys[clock_peer.key_count++] = static_cast<uint16_t>(strtoul(rest + 1, &rest, 16));
    }
    if (!rest || *rest != '\0' || clock_peer.key_count == 0) {
        fprintf(stderr, "WIREFEED_SIM_KEYS: cannot read '%s'\n", text);
        exit(2);
    }
    clock_peer.keys_at_ns = ms * 1000000ull;
}

void write_keys_left(const char* path) {
    if (FILE* f = __real_fopen(path, "w")) {
        for (uint16_t key : sim_keys_waiting()) fprintf(f, "%04x\n", key);
        fclose(f);
    }
}

// A slow device that holds the sender now and then. Runs inside the
// simulation: it only stores into storage reserved before the run.
struct HoldingPeer : SimPeer {
    static constexpr uint8_t XON = 0x11, XOFF = 0x13;
    // THR, a 16-byte FIFO and the shift register may still go out after a
    // hold, and one more byte while the XOFF itself is on the line.
    static constexpr size_t SLACK = 19;
    uint16_t base = 0;
    bool by_cts = false;
    bool by_dsr = false;
    size_t every = 0;
    uint64_t hold_ns = 0;  // 0: never released
    std::vector<uint8_t> got;
    size_t lost = 0, pauses = 0, late = 0, since_hold = 0, rts_low = 0;
    bool held = false, xoff_due = false;
    uint64_t release_at = 0;

    void on_byte(uint8_t value, uint64_t now) override {
        if (!sim_uart_rts(base)) ++rts_low;
        if (got.size() < got.capacity())
            got.push_back(value);
        else
            ++lost;
        if (held) {
            if (++since_hold > SLACK) ++late;
            return;
        }
        if (got.size() % every != 0) return;
        held = true;
        ++pauses;
        since_hold = 0;
        release_at = now + hold_ns;
        if (by_cts)
            sim_uart_set_cts(base, false);
        else if (by_dsr)
            sim_uart_set_dsr(base, false);
        else
            xoff_due = true;
    }
    int next_byte(uint64_t now) override {
        if (xoff_due) {
            xoff_due = false;
            return XOFF;
        }
        if (!held || hold_ns == 0 || now < release_at) return -1;
        held = false;
        if (by_cts || by_dsr) {
            if (by_cts) sim_uart_set_cts(base, true);
            if (by_dsr) sim_uart_set_dsr(base, true);
            return -1;
        }
        return XON;
    }
};
HoldingPeer holding_peer;
bool holding_peer_on = false;

// A device that sends a file into the program, obeying its flow control.
// Runs inside the simulation: the bytes are in place before the run.
struct FeedingPeer : SimPeer {
    static constexpr uint8_t XON = 0x11, XOFF = 0x13;
    static constexpr uint64_t DTR_SETTLE_NS = 20000000;
    uint16_t base = 0;
    bool by_rts = false, by_xon = false;
    std::vector<uint8_t> data;
    size_t next = 0;
    bool held = false;
    uint64_t dtr_since = 0;  // 0: DTR not seen up yet
    bool rts_with_dtr = true;  // RTS as last seen while DTR was up

    // Held when the program has ended: after an XOFF with no XON since, or
    // RTS low the last time DTR was seen up (the close drops both at once).
    bool held_at_exit() const { return by_xon ? held : by_rts && !rts_with_dtr; }

    std::vector<uint8_t> got;  // what the program sent it

    void on_byte(uint8_t value, uint64_t) override {
        got.push_back(value);
        if (!by_xon) return;
        if (value == XOFF) held = true;
        if (value == XON) held = false;
    }
    int next_byte(uint64_t now) override {
        if (!sim_uart_dtr(base)) {
            dtr_since = 0;
            return -1;
        }
        if (dtr_since == 0) dtr_since = now;
        rts_with_dtr = sim_uart_rts(base);
        if (now - dtr_since < DTR_SETTLE_NS || next >= data.size()) return -1;
        if (held || (by_rts && !sim_uart_rts(base))) return -1;
        return data[next++];
    }
};
FeedingPeer feeding_peer;
bool feeding_peer_on = false;

bool attach_feeding_peer(const char* flow, const char* line_in) {
    if ((strcmp(flow, "none") != 0 && strcmp(flow, "xon") != 0 && strcmp(flow, "rts") != 0) ||
        machine.empty() || !line_in) {
        fprintf(stderr, "WIREFEED_SIM_FEED: cannot read '%s' (needs WIREFEED_SIM_LINE_IN)\n", flow);
        exit(2);
    }
    feeding_peer.base = machine[0].base;
    feeding_peer.by_xon = strcmp(flow, "xon") == 0;
    feeding_peer.by_rts = strcmp(flow, "rts") == 0;
    feeding_peer.data = read_all(line_in);
    sim_uart_attach_peer(feeding_peer.base, &feeding_peer);
    feeding_peer_on = true;
    return true;
}

void attach_holding_peer(const char* spec) {
    char kind[8] = {};
    unsigned long long every = 0, hold_us = 0;
    if (sscanf(spec, "%7[a-z]:%llu:%llu", kind, &every, &hold_us) != 3 || every == 0 ||
        (strcmp(kind, "xon") != 0 && strcmp(kind, "cts") != 0 && strcmp(kind, "dsr") != 0) || machine.empty()) {
        fprintf(stderr, "WIREFEED_SIM_PEER: cannot read '%s'\n", spec);
        exit(2);
    }
    holding_peer.base = machine[0].base;
    holding_peer.by_cts = strcmp(kind, "cts") == 0;
    holding_peer.by_dsr = strcmp(kind, "dsr") == 0;
    holding_peer.every = every;
    holding_peer.hold_ns = hold_us * 1000ull;
    holding_peer.got.reserve(8u << 20);
    if (holding_peer.by_cts) sim_uart_set_cts(holding_peer.base, true);
    if (holding_peer.by_dsr) sim_uart_set_dsr(holding_peer.base, true);
    sim_uart_attach_peer(holding_peer.base, &holding_peer);
    holding_peer_on = true;
}

void write_peer_report() {
    const char* path = getenv("WIREFEED_SIM_PEER_REPORT");
    if (path && feeding_peer_on) {
        if (FILE* f = __real_fopen(path, "w")) {
            fprintf(f, "held at exit %d\nfed %zu\n", feeding_peer.held_at_exit() ? 1 : 0, feeding_peer.next);
            fclose(f);
        }
    }
    if (!holding_peer_on) return;
    if (path) {
        if (FILE* f = __real_fopen(path, "w")) {
            fprintf(f, "pauses %zu\nlate %zu\nheld at exit %d\nrts low %zu\n", holding_peer.pauses,
                    holding_peer.late, holding_peer.held ? 1 : 0, holding_peer.rts_low);
            fclose(f);
        }
    }
}

void write_sent_bytes(const char* path, bool as_log) {
    FILE* f = __real_fopen(path, as_log ? "w" : "wb");
    if (!f) return;
    // An empty vector's data() may be null, which fwrite must not get.
    if (holding_peer_on && !as_log && !holding_peer.got.empty())
        fwrite(holding_peer.got.data(), 1, holding_peer.got.size(), f);
    if (feeding_peer_on && !as_log && !feeding_peer.got.empty())
        fwrite(feeding_peer.got.data(), 1, feeding_peer.got.size(), f);
    for (const UartSpec& u : machine) {
        for (const SimTxByte& b : sim_uart_sent(u.base)) {
            if (as_log)
                fprintf(f, "%02x %04x %02x %llu\n", b.value, b.divisor, b.lcr,
                        static_cast<unsigned long long>(b.time_ns));
            else
                fputc(b.value, f);
        }
    }
    fclose(f);
}

void write_line_out() {
    sim_free_run_stop();
    if (const char* path = getenv("WIREFEED_SIM_LINE_OUT")) write_sent_bytes(path, false);
    if (const char* path = getenv("WIREFEED_SIM_LINE_LOG")) write_sent_bytes(path, true);
    write_peer_report();
    if (const char* path = getenv("WIREFEED_SIM_KEYS_LEFT")) write_keys_left(path);
}

void build_machine() {
    sim_reset();
    machine = uart_specs();
    for (const UartSpec& u : machine) sim_add_uart(u.base, u.model, u.irq);
    const char* feed = getenv("WIREFEED_SIM_FEED");
    if (feed) {
        attach_feeding_peer(feed, getenv("WIREFEED_SIM_LINE_IN"));
    } else if (const char* in = getenv("WIREFEED_SIM_LINE_IN")) {
        std::vector<uint8_t> bytes = read_all(in);
        for (const UartSpec& u : machine) sim_uart_peer_send(u.base, bytes.data(), bytes.size());
    }
    if (const char* stall = getenv("WIREFEED_SIM_STALL_TX"); stall && !strcmp(stall, "1")) {
        for (const UartSpec& u : machine) sim_uart_stall_tx(u.base, true);
    }
    if (const char* peer = getenv("WIREFEED_SIM_PEER")) attach_holding_peer(peer);
    clock_peer.ctrl_c_at_ns = env_ms_as_ns("WIREFEED_SIM_CTRL_C_MS");
    clock_peer.stall_at_ns = env_ms_as_ns("WIREFEED_SIM_STALL_TX_MS");
    clock_peer.cts_at_ns = env_ms_as_ns("WIREFEED_SIM_CTS_MS");
    if (clock_peer.cts_at_ns != ClockPeer::NEVER && !machine.empty())
        sim_uart_set_cts(machine[0].base, false);
    clock_peer.limit_at_ns = env_ms_as_ns("WIREFEED_SIM_LIMIT_MS");
    if (const char* at = getenv("WIREFEED_SIM_KEYS_AT")) {
        uint16_t offset = static_cast<uint16_t>(strtoul(at, nullptr, 16));
        sim_set_bios_data_word(BDA_KBD_HEAD, offset);
        sim_set_bios_data_word(BDA_KBD_TAIL, offset);
    }
    if (const char* keys = getenv("WIREFEED_SIM_KEYS")) schedule_keys(keys);
    if (const char* columns = getenv("WIREFEED_SIM_COLUMNS"))
        sim_set_bios_data_word(BDA_SCREEN_COLUMNS, static_cast<uint16_t>(strtoul(columns, nullptr, 10)));
    if (clock_peer.in_use()) {
        // The events ride on the clock of a UART that nothing uses: its peer
        // is asked for a byte after every step of simulated time.
        sim_add_uart(CLOCK_UART, SimUartModel::U8250, 7);
        sim_uart_attach_peer(CLOCK_UART, &clock_peer);
    }
    sim_trace_enable(false);
    atexit(write_line_out);  // registered before main: runs after the program's handlers
    sim_free_run_start();
}

}  // namespace

extern "C" int __real_main(int argc, char** argv);

extern "C" int __wrap_main(int argc, char** argv) {
    build_machine();
    if (char* path = getenv("WIREFEED_SIM_PROGRAM"); path && argc >= 1) argv[0] = path;
    return __real_main(argc, argv);
}
