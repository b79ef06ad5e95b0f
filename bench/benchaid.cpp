// BENCHAID.COM: the DOS side of the line-rate benchmark (line_rate.py).
//   BENCHAID LINE PORT BAUD STOPBITS   programs COM1..COM4 to BAUD, 8 data
//       bits, no parity, 1 or 2 stop bits, so that DOS's own COM device
//       (COPY /B FILE COM1, the benchmark's reference) sends at that rate
//   BENCHAID DRAIN PORT   waits until the port has sent everything and two
//       BIOS ticks more: DOSBox drops what its null modem has not passed on
//       when it exits
//   BENCHAID CLOCK   prints "clock HIGH LOW", the processor's time-stamp
//       counter in two 32-bit halves. DOSBox derives it from its emulated
//       clock (emulated milliseconds times the cycles setting), so at a
//       fixed setting the difference of two readings is emulated time,
//       however busy the host is; under cycles=max the setting moves and the
//       readings mean nothing.
//   BENCHAID QUIET PROGRAM ARGS...   runs PROGRAM (its file name, e.g.
//       WIREFEED.COM) with ARGS and standard error on NUL, and ends with its
//       exit code (255 when it cannot be run). DOSBox's shell cannot
//       redirect standard error, so this is how a run without the progress
//       line (drawn only on the console) is made.
//   BENCHAID STDERR   prints whether standard error is the console, as the
//       progress line asks it
#include <stdint.h>

#include "dos_layout.h"
#include "platform/dos/runtime/dos_call.h"
#include "platform/pc_hw.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "tests/e2e/dos_bios.h"
#include "tests/e2e/dos_exec.h"

namespace {

constexpr uint16_t UART_BASES[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr long DIVISOR_CLOCK = 115200;
constexpr uint32_t DRAIN_TICKS = 2;
// Bounds the waits, so a dead clock or a port that never empties ends the
// program instead of hanging the emulator.
constexpr uint32_t SPIN_LIMIT = 50000000;

bool parse(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    *value = strtol(text, &end, 10);
    return end != text && *end == '\0' && *value >= low && *value <= high;
}

bool is_word(const char* text, const char* word) {
    return strlen(text) == strlen(word) && strncasecmp(text, word, strlen(word)) == 0;
}

void set_line(uint16_t base, long baud, long stop_bits) {
    uint16_t divisor = static_cast<uint16_t>(DIVISOR_CLOCK / baud);
    uint8_t format = UART_LCR_WLEN8 | (stop_bits == 2 ? UART_LCR_STOP : 0);
    port_out(base + UART_LCR, UART_LCR_DLAB);
    port_out(base + UART_DLL, static_cast<uint8_t>(divisor & 0xFF));
    port_out(base + UART_DLM, static_cast<uint8_t>(divisor >> 8));
    port_out(base + UART_LCR, format);
}

void drain(uint16_t base) {
    for (uint32_t spin = 0; spin < SPIN_LIMIT && !(port_in(base + UART_LSR) & UART_LSR_TEMT); ++spin) {
    }
    uint32_t start = bios_ticks();
    for (uint32_t spin = 0; spin < SPIN_LIMIT && bios_ticks() - start < DRAIN_TICKS; ++spin) {
    }
}

int print_clock() {
    uint32_t low, high;
    asm volatile("rdtsc" : "=a"(low), "=d"(high));
    printf("clock %lu %lu\n", static_cast<unsigned long>(high), static_cast<unsigned long>(low));
    return 0;
}

constexpr uint16_t STDERR_HANDLE = 2;
constexpr int CANNOT_RUN = 255;
constexpr uint8_t CR = 0x0D;
constexpr size_t TAIL_TEXT_MAX = 126;  // the PSP's 128 bytes less the count and the CR

// An unopened FCB with no name, which is what a child gets for a first or
// second word that is no file name.
constexpr uint8_t BLANK_FCB[37] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// The count byte, the words separated by blanks after a leading one, and the
// CR, as DOS builds a command tail; false when they do not fit.
bool build_tail(uint8_t* tail, int argc, char** argv) {
    size_t length = 0;
    for (int i = 0; i < argc; ++i) {
        size_t word = strlen(argv[i]);
        if (length + 1 + word > TAIL_TEXT_MAX) return false;
        tail[1 + length++] = ' ';
        memcpy(tail + 1 + length, argv[i], word);
        length += word;
    }
    tail[0] = static_cast<uint8_t>(length);
    tail[1 + length] = CR;
    return true;
}

// Points handle 2 at what `handle` refers to (INT 21h AH=46h).
bool force_stderr(uint32_t handle) {
    DosRegs r = {0x4600, handle, STDERR_HANDLE, 0};
    return !dos_int21(r);
}

void close_handle(uint32_t handle) {
    DosRegs r = {0x3E00, handle, 0, 0};
    dos_int21(r);
}

// Handle 2 on NUL; the handle of what it was before in *saved, for
// restore_stderr.
bool stderr_to_nul(uint32_t* saved) {
    static const char NUL_DEVICE[] = "NUL";
    DosRegs dup = {0x4500, STDERR_HANDLE, 0, 0};
    if (dos_int21(dup)) return false;
    *saved = dup.ax & 0xFFFF;
    DosRegs open = {0x3D01, 0, 0, near_offset(NUL_DEVICE)};
    if (dos_int21(open)) return false;
    bool moved = force_stderr(open.ax & 0xFFFF);
    close_handle(open.ax & 0xFFFF);
    return moved;
}

void restore_stderr(uint32_t saved) {
    force_stderr(saved);
    close_handle(saved);
}

int run_quiet(char* program, int argc, char** argv) {
    static uint8_t tail[128];
    if (!build_tail(tail, argc, argv)) {
        printf("BENCHAID: the arguments are longer than %u characters\n", (unsigned)TAIL_TEXT_MAX);
        return CANNOT_RUN;
    }
    // All of our segment stays ours: the stack is at its top.
    if (!resize_own_block(DOS_SEGMENT_PARAGRAPHS)) {
        printf("BENCHAID: cannot give memory back to DOS\n");
        return CANNOT_RUN;
    }
    uint32_t saved = 0;
    if (!stderr_to_nul(&saved)) {
        printf("BENCHAID: cannot put standard error on NUL\n");
        return CANNOT_RUN;
    }
    uint16_t seg = program_segment();
    FarPtr fcb{near_offset(BLANK_FCB), seg};
    ExecBlock block{0, FarPtr{near_offset(tail), seg}, fcb, fcb};
    fflush(stdout);
    int16_t code = run_child(program, &block);
    restore_stderr(saved);
    if (code < 0) {
        printf("BENCHAID: cannot run %s\n", program);
        return CANNOT_RUN;
    }
    return code;
}

int print_stderr_kind() {
    printf(wf_is_console_output(stderr) ? "standard error: console\n"
                                        : "standard error: not the console\n");
    return 0;
}

int usage() {
    printf(
        "usage: BENCHAID LINE PORT(1-4) BAUD(2-115200) STOPBITS(1-2) | DRAIN PORT(1-4) | CLOCK\n"
        "     | QUIET PROGRAM [ARGS...] | STDERR\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0, baud = 0, stop_bits = 0;
    if (argc == 2 && is_word(argv[1], "CLOCK")) return print_clock();
    if (argc == 2 && is_word(argv[1], "STDERR")) return print_stderr_kind();
    if (argc >= 3 && is_word(argv[1], "QUIET")) return run_quiet(argv[2], argc - 3, argv + 3);
    if (argc == 3 && is_word(argv[1], "DRAIN") && parse(argv[2], 1, 4, &port)) {
        drain(UART_BASES[port - 1]);
        return 0;
    }
    if (argc == 5 && is_word(argv[1], "LINE") && parse(argv[2], 1, 4, &port) &&
        parse(argv[3], 2, DIVISOR_CLOCK, &baud) && parse(argv[4], 1, 2, &stop_bits)) {
        set_line(UART_BASES[port - 1], baud, stop_bits);
        return 0;
    }
    return usage();
}
