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

# Image bytes (.text, .rodata, .data) of the linked functions and tables
# that a module's objects define, by symbol: the whole-program link (-flto)
# puts all code into one unit, so the link map no longer tells the modules
# apart. A function inlined into another counts where it lands; a clone
# (.constprop, .isra, .part) counts as the function it was made from.
# objdump, not nm, reads the objects: nm would show only the global
# symbols that GCC's plugin reports for their intermediate code.
module_symbols() {
    objdump -t "$build/$1/CMakeFiles/wf_$1_dos.dir/"*.o |
        awk -v module="$1" '$NF !~ /^\./ && $0 ~ / \.(text|rodata|data)[. ]/ { print module, $NF }'
}

linked_bytes() {
    { module_symbols serial; module_symbols tick; echo "--"; nm -S --defined-only "$1"; } | awk '
        function hex(s,    i, n) {
            n = 0
            for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return n
        }
        $0 == "--" { linked = 1; next }
        !linked { if (!($2 in module)) module[$2] = $1; next }
        NF == 4 && $3 ~ /^[tTrRdDwW]$/ {
            name = $4
            sub(/\..*/, "", name)
            if (module[name] == "serial") serial += hex($2)
            else if (module[name] == "tick") tick += hex($2)
        }
        END { printf "%d %d\n", serial, tick }
    '
}

printf '%-14s %8s %8s %7s %7s %8s %6s\n' program .COM text data bss serial tick
for com in "$dos"/*.COM; do
    name=$(basename "$com" .COM)
    read -r text data bss _ < <(size "$dos/$name.elf" | awk 'NR == 2')
    read -r serial tick < <(linked_bytes "$dos/$name.elf")
    printf '%-14s %8d %8d %7d %7d %8d %6d\n' "$name.COM" "$(stat -c %s "$com")" \
        "$text" "$data" "$bss" "$serial" "$tick"
done
echo "(bytes; text includes .rodata; serial and tick: their share of the image)"
echo

printf '%-24s %8s %7s %7s\n' "DOS objects, each alone" text data bss
for module in serial tick; do
    objs=("$build/$module/CMakeFiles/wf_${module}_dos.dir/"*.o)
    read -r text data bss _ < <(size -t "${objs[@]}" | awk 'END { print }')
    printf '%-24s %8d %7d %7d\n' "$module/ (${#objs[@]} objects)" "$text" "$data" "$bss"
done
isr=$build/serial/CMakeFiles/wf_serial_dos.dir/isr.cpp.o
read -r text data bss _ < <(size "$isr" | awk 'NR == 2')
printf '%-24s %8d %7d %7d\n' "  of which isr.cpp.o" "$text" "$data" "$bss"
