#!/usr/bin/env bash
# What each DOS compile flag of cmake/dos.cmake does to WIREFEED.COM: builds
# the program once with every flag, then once without each flag in turn
# (WF_DOS_FLAGS_LEFT_OUT), and prints the size of each image and what the
# flag saves (a positive figure: the image is that much larger without it)
# or costs (negative). With --replay it also prints the replay's
# instructions per byte (bench/com_replay.py's total: one byte per
# interrupt, bursts, receiving at fixed 8000 and at 3000) of each image.
#   bash bench/dos_flags.sh [--replay] [SCRATCH_DIR]   (default: build-flags)
# The scratch build holds only the DOS programs: it is configured without
# the host test libraries and the DOSBox tests. Some 15 s a flag, and about
# 7 s more a flag with --replay (it needs Debian's python3-unicorn).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
replay=0
if [ "${1:-}" = "--replay" ]; then
    replay=1
    shift
fi
dir=${1:-$root/build-flags}

# The flags, one a line as cmake/dos.cmake lists them, both lists (the
# warnings change no code).
flags() {
    sed 's/#.*//' "$root/cmake/dos.cmake" |
        awk '/^set\(WF_DOS(_RUNTIME)?_FLAGS *$/ { inside = 1; next }
             inside { for (i = 1; i <= NF; i++) { f = $i; sub(/\)$/, "", f); if (f ~ /^-/ && f !~ /^-W/) print f } }
             inside && /\) *$/ { inside = 0 }'
}

# build LEFT_OUT: WIREFEED.COM without LEFT_OUT (empty: every flag); prints
# its size, or "fails" when it does not configure, compile or link.
build() {
    if cmake -S "$root" -B "$dir" -G Ninja -DWIREFEED_DOSBOX_TESTS=OFF \
            -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON \
            "-DWF_DOS_FLAGS_LEFT_OUT=$1" >/dev/null 2>&1 &&
        cmake --build "$dir" --target WIREFEED >/dev/null 2>&1; then
        stat -c %s "$dir/dos/WIREFEED.COM"
    else
        echo fails
    fi
}

# replay_figures: the replay's instructions per byte (its total column) of
# the image just built, in each of its four regimes.
# An image that does not run through the replay gets "(no replay)".
replay_figures() {
    local table
    if table=$(/usr/bin/python3 "$root/bench/com_replay.py" --build "$dir" 2>/dev/null); then
        awk '$1 ~ /^(one-byte|burst|receive-[0-9]+)$/ { printf " %8s", $7 }' <<<"$table"
    else
        printf ' (no replay)'
    fi
}

row() {
    local flag=$1 size=$2 change=$3
    printf '%-34s %6s %7s' "$flag" "$size" "$change"
    [ "$replay" = 1 ] && [ "$size" != fails ] && replay_figures
    echo
}

all=$(build "")
if [ "$all" = fails ]; then
    echo "dos_flags.sh: WIREFEED.COM does not build with every flag (see cmake --build $dir)" >&2
    exit 1
fi
echo "WIREFEED.COM without each flag of cmake/dos.cmake; saves = bytes it takes off"
printf '%-34s %6s %7s' "without" "bytes" "saves"
[ "$replay" = 1 ] && printf ' %8s %8s %8s %8s' one-byte burst rx-8000 rx-3000
echo
row "(nothing)" "$all" ""
for flag in $(flags); do
    size=$(build "$flag")
    if [ "$size" = fails ]; then
        row "$flag" fails ""
    else
        row "$flag" "$size" "$((size - all))"
    fi
done
# Leaves the scratch build as it started: every flag in.
build "" >/dev/null
