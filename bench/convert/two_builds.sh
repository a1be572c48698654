#!/bin/bash
# Two builds side by side: `tabvert-convert WORKBOOK` and `tabvert-convert --register WORKBOOK` of each, all
# four alternating run by run, so that a change in the machine's load falls on both builds alike; median wall
# milliseconds and the register's ratio for each build.
# usage: bench/convert/two_builds.sh OLD_BIN NEW_BIN WORKBOOK [RUNS]   (RUNS=31)
set -euo pipefail
old=$1 new=$2 workbook=$3 runs=${4:-31}
dir=$(mktemp -d "${TMPDIR:-/tmp}/tabvert-builds.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cp "$workbook" "$dir/"
copy="$dir/$(basename "$workbook")"
declare -A times
for _ in $(seq "$runs"); do
    for build in old new; do
        bin=$old
        [ "$build" = new ] && bin=$new
        for mode in plain register; do
            args=("$copy")
            [ "$mode" = register ] && args=(--register "$copy")
            t0=$(date +%s%N)
            "$bin/tabvert-convert" "${args[@]}" >/dev/null
            t1=$(date +%s%N)
            times[$build.$mode]+="$(((t1 - t0) / 1000)) "
        done
    done
done
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'; }
for build in old new; do
    plain=$(echo "${times[$build.plain]}" | median)
    register=$(echo "${times[$build.register]}" | median)
    printf '%s %s: plain %s ms, --register %s ms, ratio %.3f\n' "$(basename "$workbook")" "$build" "$plain" \
        "$register" "$(echo "$register / $plain" | bc -l)"
done
