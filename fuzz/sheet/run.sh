#!/bin/bash
# Builds the fuzz targets with clang in their own build folder, seeds them from the workbooks of tests/data
# (copied into a scratch folder, never committed) and runs each for a while, in parallel.
# usage: fuzz/sheet/run.sh [SECONDS] [WORKDIR]     (default 600 s, a fresh folder under $TMPDIR)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SECONDS_EACH=${1:-600}
WORK=${2:-$(mktemp -d "${TMPDIR:-/tmp}/tabvert-fuzz.XXXXXX")}
mkdir -p "$WORK"
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz}
CORPUS=$ROOT/tests/data/workbooks

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DTABVERT_FUZZ=ON -DTABVERT_TESTS=OFF \
    -DTABVERT_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$WORK/configure.log"
cmake --build "$BUILD" --target fuzz_cfb fuzz_biff fuzz_biff_old fuzz_xlsx -j8 > "$WORK/build.log"

mkdir -p "$WORK"/{cfb,biff,biff_old,xlsx,artifacts}
cp "$CORPUS"/*.xls "$WORK/cfb/"; cp "$CORPUS"/enc_xlsx_*.xlsx "$WORK/cfb/"
cp "$CORPUS"/*.xls "$WORK/biff/"
cp "$CORPUS"/*.xlsx "$WORK/xlsx/"
# Excel 2.x-4.0: the corpus's two and this tree's own (written by another program, see tests/data/MANIFEST).
cp "$CORPUS"/odd_biff[24]_raw.xls "$ROOT"/tests/data/biff/*.xls "$WORK/biff_old/"
# Worksheet and shared-string parts as bare seeds (the target wraps such input into a package).
n=0
for f in "$CORPUS"/*.xlsx; do
    for part in $(unzip -Z1 "$f" 2>/dev/null | grep -E 'worksheets/sheet[0-9]+\.xml$|sharedStrings\.xml$' | head -3); do
        unzip -p "$f" "$part" 2>/dev/null | head -c 200000 > "$WORK/xlsx/part_$n.xml" || true
        n=$((n + 1))
    done
done

for target in cfb biff biff_old xlsx; do
    "$BUILD/bin/fuzz_$target" "$WORK/$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
        -timeout=30 -artifact_prefix="$WORK/artifacts/$target-" -print_final_stats=1 \
        > "$WORK/$target.log" 2>&1 &
done
wait
for target in cfb biff biff_old xlsx; do
    echo "== $target"; grep -E "stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY" "$WORK/$target.log" || true
done
ls -l "$WORK/artifacts"
echo "work folder: $WORK"
