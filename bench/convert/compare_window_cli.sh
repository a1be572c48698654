#!/usr/bin/env bash
# compare_window_cli.sh WORKBOOK [RUNS]: median wall seconds and peak resident memory of one conversion through
# the conversion window (CONVERTXLS, offscreen) and through `tabvert-convert --register`, side by side.
# Run from the build folder (bin/ and bench/ below it).
set -euo pipefail
workbook=$1
runs=${2:-5}
here=$(pwd)
record=$(mktemp)
trap 'rm -f "$record"' EXIT

measure() {  # NAME COMMAND...
    local name=$1
    shift
    local times=() peaks=()
    for ((i = 0; i < runs; i++)); do
        local out
        /usr/bin/time -o "$record" -f '%e %M' "$@" >/dev/null 2>&1
        out=$(tail -1 "$record")
        times+=("${out% *}")
        peaks+=("${out#* }")
    done
    local median peak
    median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
    peak=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -1)
    printf '%-28s median %6.2f s   peak %7.1f MB\n' "$name" "$median" "$(echo "$peak / 1024" | bc -l)"
}

export QT_QPA_PLATFORM=offscreen
measure "tabvert-convert --register" "$here/bin/tabvert-convert" --register "$workbook"
measure "CONVERTXLS (window)" "$here/bench/convert_window_run" "$workbook"
