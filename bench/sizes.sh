#!/usr/bin/env bash
# Sizes of the DOS build: each .COM image, its sections (from `size` on the
# linked .elf), how many of its image bytes come from the serial driver and
# from the tick service (from the link map, after unused functions were
# dropped), and the serial and tick objects as compiled (every function).
#   bash bench/sizes.sh [BUILD_DIR]     (default: build)
set -euo pipefail
build=${1:-build}
dos=$build/dos
if ! compgen -G "$dos/*.COM" > /dev/null; then
    echo "sizes.sh: no .COM in $dos (build the DOS target first)" >&2
    exit 1
fi

# Image bytes (.text, .rodata, .data) of the map's input sections, by module.
linked_bytes() {
    awk '
        function hex(s,    i, n) {
            n = 0
            for (i = 3; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return n
        }
        /^Linker script and memory map/ { in_map = 1; next }
        !in_map { next }
        /^\.[a-z]/ { section = $1 }
        section != ".text" && section != ".rodata" && section != ".data" { next }
        NF == 4 && $1 ~ /^\./ && $2 ~ /^0x/ && $3 ~ /^0x/ { size = $3; file = $4 }
        NF == 3 && $1 ~ /^0x/ && $2 ~ /^0x/ && $3 ~ /\.o$/ { size = $2; file = $3 }
        size != "" {
            if (file ~ /wf_serial_dos\.dir/) serial += hex(size)
            else if (file ~ /wf_tick_dos\.dir/) tick += hex(size)
            size = ""
        }
        END { printf "%d %d\n", serial, tick }
    ' "$1"
}

printf '%-14s %8s %8s %7s %7s %8s %6s\n' program .COM text data bss serial tick
for com in "$dos"/*.COM; do
    name=$(basename "$com" .COM)
    read -r text data bss _ < <(size "$dos/$name.elf" | awk 'NR == 2')
    read -r serial tick < <(linked_bytes "$dos/$name.map")
    printf '%-14s %8d %8d %7d %7d %8d %6d\n' "$name.COM" "$(stat -c %s "$com")" \
        "$text" "$data" "$bss" "$serial" "$tick"
done
echo "(bytes; text includes .rodata; serial and tick: their share of the image)"
echo

printf '%-24s %8s %7s %7s\n' "DOS objects" text data bss
for module in serial tick; do
    objs=("$build/$module/CMakeFiles/wf_${module}_dos.dir/"*.o)
    read -r text data bss _ < <(size -t "${objs[@]}" | awk 'END { print }')
    printf '%-24s %8d %7d %7d\n' "$module/ (${#objs[@]} objects)" "$text" "$data" "$bss"
done
isr=$build/serial/CMakeFiles/wf_serial_dos.dir/isr.cpp.o
read -r text data bss _ < <(size "$isr" | awk 'NR == 2')
printf '%-24s %8d %7d %7d\n' "  of which isr.cpp.o" "$text" "$data" "$bss"
