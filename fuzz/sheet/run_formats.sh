#!/bin/bash
# Builds the fuzz targets of the text and package readers (fuzz_text, fuzz_ods, fuzz_xlsb, fuzz_sylk, fuzz_dif,
# fuzz_dbf), seeds them with files the independent writers make from tests/data/workbooks (LibreOffice,
# Gnumeric's ssconvert, and SheetJS from build-deps/node or TABVERT_SHEETJS_DIR, where installed) plus the
# committed fixtures, and runs each for a while, in parallel.
# usage: fuzz/sheet/run_formats.sh [SECONDS] [WORKDIR]     (default 600 s, a fresh folder under $TMPDIR)
# A WORKDIR of an earlier run goes on from its corpora without making the seeds again; FUZZ_ARGS adds libFuzzer
# options (FUZZ_ARGS=-max_len=65536 mutates smaller inputs, many times faster than the megabyte seeds).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SECONDS_EACH=${1:-600}
WORK=${2:-$(mktemp -d "${TMPDIR:-/tmp}/tabvert-fuzz.XXXXXX")}
mkdir -p "$WORK"
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz}
CORPUS=$ROOT/tests/data/workbooks
SHEETJS=${TABVERT_SHEETJS_DIR:-$ROOT/build-deps/node}
TARGETS="text ods xlsb sylk dif dbf"

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DTABVERT_FUZZ=ON -DTABVERT_TESTS=OFF \
    -DTABVERT_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$WORK/configure.log"
cmake --build "$BUILD" $(for t in $TARGETS; do echo --target fuzz_$t; done) -j6 > "$WORK/build.log"

for t in $TARGETS artifacts made; do mkdir -p "$WORK/$t"; done
if [[ ! -f $WORK/made/.done ]]; then
sources=$(ls "$CORPUS"/biff8_*.xls "$CORPUS"/xlsx_*.xlsx 2>/dev/null | head -12)
if command -v soffice > /dev/null; then
    profile="-env:UserInstallation=file://$WORK/profile"
    for f in $sources; do
        for target in ods fods 'slk:SYLK:76' 'dif:DIF:34' 'csv:Text - txt - csv (StarCalc):59,34,34,1' \
                    'txt:Text - txt - csv (StarCalc):9,34,64,1'; do
            timeout 60 soffice "$profile" --headless --convert-to "$target" --outdir "$WORK/made/lo" "$f" > /dev/null 2>&1 || true
        done
    done
fi
if command -v ssconvert > /dev/null; then
    for f in $sources; do
        b=$(basename "${f%.*}")
        for ext in ods slk dif csv; do timeout 60 ssconvert "$f" "$WORK/made/gn_$b.$ext" > /dev/null 2>&1 || true; done
    done
fi
if [[ -d $SHEETJS/node_modules/xlsx ]]; then
    for f in $sources; do
        b=$(basename "${f%.*}")
        NODE_PATH=$SHEETJS/node_modules timeout 60 node -e '
            const X = require("xlsx"); const [src, out] = process.argv.slice(1); const wb = X.readFile(src);
            for (const [e, t] of [["xlsb","xlsb"],["ods","ods"],["fods","fods"],["slk","sylk"],["dif","dif"],["dbf","dbf"],["csv","csv"],["txt","txt"]])
                X.writeFile(wb, out + "." + e, {bookType: t});' "$f" "$WORK/made/sj_$b" > /dev/null 2>&1 || true
    done
fi
FIX=$ROOT/tests/data/sheet_formats
cp "$WORK"/made/{lo/,}*.{csv,txt} "$FIX"/*.{csv,txt,xls} "$WORK/text/" 2>/dev/null || true
cp "$WORK"/made/{lo/,}*.{ods,fods} "$FIX"/*.{ods,fods} "$WORK/ods/" 2>/dev/null || true
cp "$WORK"/made/*.xlsb "$FIX"/*.xlsb "$WORK/xlsb/" 2>/dev/null || true
cp "$WORK"/made/{lo/,}*.slk "$FIX"/*.slk "$WORK/sylk/" 2>/dev/null || true
cp "$WORK"/made/{lo/,}*.dif "$FIX"/*.dif "$WORK/dif/" 2>/dev/null || true
cp "$WORK"/made/*.dbf "$FIX"/*.dbf "$WORK/dbf/" 2>/dev/null || true
# The content parts as bare seeds: flat XML for the ods target, the sheet part for the xlsb one.
n=0
for f in "$WORK"/made/{lo/,}*.ods; do
    [[ -f $f ]] && unzip -p "$f" content.xml > "$WORK/ods/content_$n.xml" 2>/dev/null && n=$((n + 1)) || true
done
for f in "$WORK"/made/*.xlsb; do
    [[ -f $f ]] && unzip -p "$f" xl/worksheets/sheet1.bin > "$WORK/xlsb/sheet_$n.bin" 2>/dev/null && n=$((n + 1)) || true
done
touch "$WORK/made/.done"
fi

for t in $TARGETS; do
    "$BUILD/bin/fuzz_$t" "$WORK/$t" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=30 \
        -artifact_prefix="$WORK/artifacts/$t-" -print_final_stats=1 ${FUZZ_ARGS:-} > "$WORK/$t.log" 2>&1 &
done
wait
for t in $TARGETS; do
    echo "== $t ($(ls "$WORK/$t" | wc -l) inputs)"
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY" "$WORK/$t.log" || true
done
ls -l "$WORK/artifacts"
echo "work folder: $WORK"
