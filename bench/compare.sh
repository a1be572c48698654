#!/bin/bash
# Times the workbook-to-CSV converter on the register fixtures beside the bound of inflating the sheet part
# alone (unzip -p), as whole processes: median wall seconds of RUNS runs and the peak resident memory.
# usage: bench/compare.sh [FIXDIR] [TOOL]
#   FIXDIR  fixtures from bench/fixtures.sh    (default: build-bench/fixtures)
#   TOOL    converter taking WORKBOOK CSV       (default: build/bin/tabvert-sheet2csv)
# env: RUNS=5, OUT=<scratch folder for the CSVs>
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FIXDIR=${1:-$ROOT/build-bench/fixtures}
TOOL=${2:-$ROOT/build/bin/tabvert-sheet2csv}
RUNS=${RUNS:-5}
OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/tabvert-bench.XXXXXX")}
mkdir -p "$OUT"

# run_median CMD... -> "median_wall peak_rss_kb" over RUNS runs (the CSV is removed before each run).
run_median() {
    local walls=() rss=0 i t0 t1 r
    for i in $(seq "$RUNS"); do
        rm -f "$OUT/out.csv"
        t0=$(date +%s.%N)
        r=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1)
        t1=$(date +%s.%N)
        walls+=("$(echo "$t1 - $t0" | bc -l)")
        [ "$r" -gt "$rss" ] 2>/dev/null && rss=$r
    done
    printf '%s\n' "${walls[@]}" | sort -n | awk -v rss="$rss" '{a[NR]=$1} END {printf "%.3f %d\n", a[int((NR+1)/2)], rss}'
}

printf '| fixture | rows | ours, s | ours, MB | unzip -p sheet, s | ours / unzip |\n|---|---|---|---|---|---|\n'
for f in reg_1k.xlsx reg_65k.xlsx reg_100k.xlsx reg_100k_inline.xlsx reg_1m.xlsx reg_1k.xls reg_65k.xls; do
    [ -f "$FIXDIR/$f" ] || continue
    read -r wall rss < <(run_median "$TOOL" "$FIXDIR/$f" "$OUT/out.csv")
    lines=$(wc -l < "$OUT/out.csv" 2>/dev/null || echo 0)
    # run_median removes the CSV before each run; make one more for the line count
    "$TOOL" "$FIXDIR/$f" "$OUT/out.csv" && lines=$(wc -l < "$OUT/out.csv")
    bound=- ratio=-
    if [ "${f##*.}" = xlsx ]; then
        read -r bound _ < <(run_median sh -c "unzip -p '$FIXDIR/$f' xl/worksheets/sheet1.xml > /dev/null")
        ratio=$(echo "$wall / $bound" | bc -l | xargs printf '%.2f')
    fi
    printf '| %s | %s | %s | %d | %s | %s |\n' "$f" "$lines" "$wall" $((rss / 1024)) "$bound" "$ratio"
done
