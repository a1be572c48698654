#!/bin/bash
# Two builds of the converter side by side on the same workbooks: runs them in turn, RUNS times each, and
# prints the median wall time of each and their ratio (the machine's speed drifts, so runs alternate).
# usage: bench/sheet/compare_builds.sh OLD_TOOL NEW_TOOL RUNS WORKBOOK...
set -euo pipefail
OLD=$1 NEW=$2 RUNS=$3
shift 3
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tabvert-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
for book in "$@"; do
    : > "$WORK/old" && : > "$WORK/new"
    for ((i = 0; i < RUNS; i++)); do
        for which in old new; do
            tool=$OLD; [[ $which == new ]] && tool=$NEW
            start=$(date +%s%N)
            "$tool" "$book" "$WORK/out.csv" > /dev/null
            echo $(( ($(date +%s%N) - start) / 1000 )) >> "$WORK/$which"
        done
    done
    median() { sort -n "$1" | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
    o=$(median "$WORK/old"); n=$(median "$WORK/new")
    awk -v b="$(basename "$book")" -v o="$o" -v n="$n" -v r="$RUNS" \
        'BEGIN {printf "%s: old %.2f ms, new %.2f ms, new/old %.3f (medians of %d)\n", b, o/1000, n/1000, n/o, r}'
done
