#!/bin/bash
# A folder of COUNT payment registers (the test workbook: 101 dated rows each) converted at once, through the
# command line (`tabvert-convert --register FOLDER`) and through the window's batch (`convert_window_run
# --batch FOLDER`, offscreen), alternating; median wall seconds of RUNS runs each.
# usage: bench/convert/batch_folder.sh [COUNT]   (from the repository; env BUILD=build, RUNS=5)
set -euo pipefail
COUNT=${1:-1000}
BUILD=${BUILD:-build}
RUNS=${RUNS:-5}
DIR=$(mktemp -d "${TMPDIR:-/tmp}/tabvert-batch.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
"$BUILD/bin/tabvert-convert" --version >/dev/null
# One register made by the program's own test-workbook writer, copied COUNT times.
"$BUILD/bench/convert_window_run" --make-register "$DIR/seed.xls"
for i in $(seq -w 1 "$COUNT"); do cp "$DIR/seed.xls" "$DIR/reg_$i.xls"; done
rm "$DIR/seed.xls"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
cli=() win=()
for _ in $(seq "$RUNS"); do
    rm -f "$DIR"/*.csv
    t0=$(date +%s.%N); "$BUILD/bin/tabvert-convert" --register "$DIR" >/dev/null || true; t1=$(date +%s.%N)
    cli+=("$(echo "$t1 - $t0" | bc -l)")
    rm -f "$DIR"/*.csv
    t0=$(date +%s.%N); QT_QPA_PLATFORM=offscreen "$BUILD/bench/convert_window_run" --batch "$DIR" >/dev/null 2>&1 || true; t1=$(date +%s.%N)
    win+=("$(echo "$t1 - $t0" | bc -l)")
done
printf '| registers | command line, s | window batch, s |\n|---|---|---|\n'
printf '| %s | %.2f | %.2f |\n' "$COUNT" "$(printf '%s\n' "${cli[@]}" | median)" "$(printf '%s\n' "${win[@]}" | median)"
