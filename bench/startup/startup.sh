#!/bin/bash
# Start-up over a folder of COUNT workbooks (default 100,000; a third with a CSV twin), side by side with the
# floor of listing and stat'ing that folder. Whole processes, warm page cache, RUNS alternating runs each
# (default 11); prints the medians and their ratio. With BASE_TABVERT=PROGRAM another build of the program
# (one that knows TABVERT_EXIT_AFTER_PAINT) runs in the same rounds, for a before-and-after figure.
# usage: bench/startup/startup.sh [BUILD_DIR] [COUNT] [RUNS]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../../build}" && pwd)
COUNT=${2:-100000}
RUNS=${3:-11}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tabvert-startup-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

/usr/bin/python3 - "$WORK/work" "$COUNT" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
random.seed(count)
for i in range(count):
    stem = ("отчёт_" if i % 5 == 0 else "register_") + str(random.randrange(1000000)) + "_" + str(i)
    with open(os.path.join(folder, stem + (".xlsx" if i % 4 == 0 else ".xls")), "wb") as f:
        f.write(b"x" * random.randrange(64))
    if i % 3 == 0:
        with open(os.path.join(folder, stem + ".csv"), "wb") as f:
            f.write(b"y" * random.randrange(16))
PY
mkdir "$WORK/app"
cp "$BUILD/bin/tabvert" "$WORK/app/"
printf '[Setting]\r\nPATH_DIR=%s\r\n' "$WORK/work" > "$WORK/app/tabvert.ini"
if [ -n "${BASE_TABVERT:-}" ]; then
    mkdir "$WORK/base"
    cp "$BASE_TABVERT" "$WORK/base/tabvert"
    cp "$WORK/app/tabvert.ini" "$WORK/base/"
fi

now() { date +%s%N; }
floor=() program=() base=()
for ((i = 0; i < RUNS; i++)); do
    t=$(now); "$BUILD/bench/list_stat" "$WORK/work" > /dev/null; floor+=($(( ($(now) - t) / 1000000 )))
    t=$(now)
    (cd "$WORK/app" && QT_QPA_PLATFORM=offscreen TABVERT_BOX_LOG=/dev/null TABVERT_EXIT_AFTER_PAINT=1 ./tabvert > /dev/null 2>&1)
    program+=($(( ($(now) - t) / 1000000 )))
    if [ -n "${BASE_TABVERT:-}" ]; then
        t=$(now)
        (cd "$WORK/base" && QT_QPA_PLATFORM=offscreen TABVERT_BOX_LOG=/dev/null TABVERT_EXIT_AFTER_PAINT=1 ./tabvert > /dev/null 2>&1)
        base+=($(( ($(now) - t) / 1000000 )))
    fi
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
f=$(median "${floor[@]}") p=$(median "${program[@]}")
echo "folder: $COUNT workbooks, $(ls "$WORK/work" | wc -l) files; $RUNS runs each, alternating"
echo "list and stat (list_stat):           median $f ms   (${floor[*]})"
echo "tabvert to its first painted grid:   median $p ms   (${program[*]})"
awk -v p="$p" -v f="$f" 'BEGIN { printf "ratio: %.2f\n", p / f }'
if [ -n "${BASE_TABVERT:-}" ]; then
    b=$(median "${base[@]}")
    echo "BASE_TABVERT to its first painted grid: median $b ms   (${base[*]})"
    awk -v b="$b" -v f="$f" 'BEGIN { printf "ratio: %.2f\n", b / f }'
fi
