#!/usr/bin/env bash
# Builds what the benchmarks need and prints every figure: the ring
# operations in ns per byte, the interrupt services' port accesses and
# instructions (host code under callgrind, and the real WIREFEED.COM in a
# CPU emulator), and the sizes of the DOS build. The DOSBox line-rate table
# takes minutes and runs on its own: python3 bench/line_rate.py (with
# --progress-only, only the progress line on against off, in half a minute),
# as does python3 bench/wirefeed_rate.py (64 KiB at 115200 and 9600 baud
# through the receiver, about 80 s).
#   bash bench/run.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja > "$log" 2>&1 || { cat "$log" >&2; exit 1; }
fi
# valgrind cannot run a binary built with the address sanitizer.
if grep -q '^WIREFEED_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "run.sh: $build is a sanitized build; give a build directory without WIREFEED_SANITIZE" >&2
    exit 1
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
build_type=${build_type:-RelWithDebInfo}  # the project's default when none is given
targets=(bench_isr dos-sizes)
have_rings=0
if cmake --build "$build" --target help 2> /dev/null | grep -q '^bench_rings:'; then
    targets+=(bench_rings)
    have_rings=1
fi
cmake --build "$build" -j 2 --target "${targets[@]}" > "$log" 2>&1 || { cat "$log" >&2; exit 1; }

echo "== Ring operations on this host, $build_type build (median of 5 runs; interrupts not running)"
if [ "$have_rings" = 1 ]; then
    "$build/bench/bench_rings" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv 2> /dev/null | awk -F, '
        BEGIN {
            label["BM_com_putc"] = "com_putc"; label["BM_com_getc"] = "com_getc"
            label["BM_com_write_256"] = "com_write, 256 bytes"; label["BM_com_read_256"] = "com_read, 256 bytes"
            printf "%-22s %10s %10s\n", "operation", "ns/call", "ns/byte"
        }
        $1 ~ /_median"$/ {
            name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
            printf "%-22s %10.2f %10.3f\n", label[name], $4, 1e9 / $6
        }'
else
    echo "(not built: Google Benchmark was not found when $build was configured)"
fi
echo
echo "== Interrupt services (deterministic: I/O trace and callgrind)"
bash "$root/bench/isr_instructions.sh" "$build"
echo "(on an ISA 8250-family UART an in or out takes about 1 us: port accesses per byte ~ us per byte)"
echo
echo "== WIREFEED.COM per byte sent, replayed in a CPU emulator (deterministic: bench/com_replay.py)"
# Debian's Unicorn module lives in the system Python.
if ! /usr/bin/python3 -c "import unicorn" 2> /dev/null && [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3-unicorn \
        > "$log" 2>&1 || cat "$log" >&2
fi
if /usr/bin/python3 -c "import unicorn" 2> /dev/null; then
    /usr/bin/python3 "$root/bench/com_replay.py" --build "$build"
else
    echo "(not run: install python3-unicorn)"
fi
echo
echo "== DOS build sizes"
bash "$root/bench/sizes.sh" "$build"
