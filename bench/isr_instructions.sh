#!/usr/bin/env bash
# Cost of one interrupt service on the simulated PC: port accesses (from the
# I/O trace, printed by bench_isr) and instructions (callgrind, collecting
# only inside the service, so the set-up between invocations is not counted
# and the figures do not depend on the machine's load).
#
# "driver" instructions leave out the simulated PC's port_in, port_out,
# irq_disable and irq_enable (on DOS each is one in, out, cli or sti); the
# call to them stays in. They are host x86-64 instructions at the host
# build's optimisation, a measure of the service's own work, not of the
# 386 code in the .COM.
#   bash bench/isr_instructions.sh [BUILD_DIR] [INVOCATIONS]   (default: build 1000)
set -euo pipefail
build=${1:-build}
invocations=${2:-1000}
bin=$build/bench/bench_isr
[ -x "$bin" ] || { echo "isr_instructions.sh: $bin not built" >&2; exit 1; }
command -v valgrind > /dev/null || { echo "isr_instructions.sh: valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One scenario under callgrind, printed as one row of the table.
row() {
    local label=$1 scenario=$2 function=$3 out=$work/$2.callgrind
    local run
    run=$(valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$function" \
        "$bin" "$scenario" "$invocations" 2> "$work/$scenario.log") ||
        { cat "$work/$scenario.log" >&2; exit 1; }
    # Read from callgrind's own file: "calls=" lines are followed by the
    # inclusive cost of those calls; fn= and cfn= share one table of names.
    awk -v run="$run" -v label="$label" '
        function name_of(field,    id, rest) {
            id = field; sub(/\).*/, "", id); sub(/^\(/, "", id)
            rest = field; sub(/^\([0-9]+\) ?/, "", rest)
            if (rest != "") names[id] = rest
            return names[id]
        }
        function is_sim(f) {
            return f == "port_in(unsigned short)" || f == "port_out(unsigned short, unsigned char)" ||
                   f == "irq_disable()" || f == "irq_enable()"
        }
        /^fn=/ { caller = name_of(substr($0, 4)); next }
        /^cfn=/ { callee = name_of(substr($0, 5)); next }
        /^calls=/ { cost_follows = 1; next }
        cost_follows { cost_follows = 0; if (is_sim(callee) && !is_sim(caller)) sim += $NF; next }
        /^totals:/ { total = $2 }
        END {
            split(run, f, " ")   # scenario invocations N bytes_each B port_accesses A
            n = f[3]; bytes = f[5]; accesses = f[7] / n
            all = total / n; driver = (total - sim) / n
            if (bytes > 0)
                printf "%-30s %5d %8.2f %8.2f %10.0f %10.0f %8.1f\n", label, bytes, accesses,
                       accesses / bytes, all, driver, driver / bytes
            else
                printf "%-30s %5s %8.2f %8s %10.0f %10.0f %8s\n", label, "-", accesses, "-", all, driver, "-"
        }' "$out"
}

printf '%-30s %5s %8s %8s %10s %10s %8s\n' "" "" "port" "port" "instr" "instr" "instr"
printf '%-30s %5s %8s %8s %10s %10s %8s\n' "per invocation" bytes accesses "/byte" "with sim" driver "/byte"
row "com_isr 16550A, 16 in + 16 out" com16550a 'com_isr(ComPort*)'
row "com_isr 16450, 1 in + 1 out" com16450 'com_isr(ComPort*)'
row "tick_isr, not chaining" tick 'tick_isr_body()'
echo "(averages over $invocations invocations; instructions are host x86-64, counted by callgrind)"
