#!/usr/bin/env bash
# compare_window_cli.sh WORKBOOK [RUNS]: median wall seconds and peak resident memory of one conversion through
# the conversion window (CONVERTXLS, offscreen) and through `tabvert-convert --register`, side by side.
# The two alternate run by run, so that a change in the machine's load falls on both alike.
# Run from the build folder (bin/ and bench/ below it).
set -euo pipefail
workbook=$1
runs=${2:-5}
here=$(pwd)
cli=$(mktemp)
window=$(mktemp)
trap 'rm -f "$cli" "$window"' EXIT

export QT_QPA_PLATFORM=offscreen
for ((i = 0; i < runs; i++)); do
    /usr/bin/time -a -o "$cli" -f '%e %M' "$here/bin/tabvert-convert" --register "$workbook" >/dev/null 2>&1
    /usr/bin/time -a -o "$window" -f '%e %M' "$here/bench/convert_window_run" "$workbook" >/dev/null 2>&1
done

report() {  # NAME RECORD
    local median peak
    median=$(cut -d' ' -f1 "$2" | sort -g | sed -n "$(((runs + 1) / 2))p")
    peak=$(cut -d' ' -f2 "$2" | sort -g | tail -1)
    printf '%-28s median %6.2f s   peak %7.1f MB\n' "$1" "$median" "$(echo "$peak / 1024" | bc -l)"
}
report "tabvert-convert --register" "$cli"
report "CONVERTXLS (window)" "$window"
