#!/bin/bash
# The text and package readers against LibreOffice's CSV export, whole processes side by side: the register of
# 65,000 rows in each kind (bench/formats/make_files.py), converted by ours (tabvert-convert, named .xls as
# bank systems name them) and by LibreOffice headless (given its own extension, its best chance); then ours
# alone on 1,000,000 rows. Prints a Markdown table of median wall seconds / peak resident MB and the ratios.
# usage: bench/formats/run.sh [WORKDIR] [RUNS_OURS] [RUNS_LO]      (defaults: build-bench/formats, 7, 3)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(realpath -m "${1:-$ROOT/build-bench/formats}")
RUNS=${2:-7}
LO_RUNS=${3:-3}
OURS=${OURS:-$ROOT/build/bin/tabvert-convert}
mkdir -p "$WORK/files" "$WORK/out" "$WORK/lo"
[[ -f $WORK/files/reg_65k_dbf.xls ]] || /usr/bin/python3 "$ROOT/bench/formats/make_files.py" 65000 "$WORK/files"
[[ -f $WORK/files/reg_1m_dbf.xls ]] || /usr/bin/python3 "$ROOT/bench/formats/make_files.py" 1000000 "$WORK/files"

# Median wall seconds and the largest peak RSS (MB) of RUNS runs of a command.
measure() {
    local runs=$1; shift
    local times=() rss=0
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" > /dev/null 2>&1 || { echo "failed"; return; }
        read -r t m < "$WORK/time.txt"
        times+=("$t")
        ((m > rss)) && rss=$m
    done
    local median
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    echo "$median $((rss / 1024))"
}

declare -A EXT=([csv1251]=csv [utf16]=txt [ods]=ods [fods]=fods [xlsb]=xlsb [slk]=slk [dif]=dif [dbf]=dbf)
echo "| kind | rows | ours s / MB | LibreOffice s / MB | LibreOffice / ours |"
echo "|---|---|---|---|---|"
for kind in csv1251 utf16 ods fods xlsb slk dif dbf; do
    for size in 65k 1m; do
        file=$WORK/files/reg_${size}_$kind.xls
        runs=$RUNS
        [[ $size == 1m ]] && runs=$(( RUNS < 3 ? RUNS : 3 ))
        read -r ot om <<< "$(measure "$runs" "$OURS" "$file" "$WORK/out/$kind.csv")"
        if [[ $size == 65k ]] && command -v soffice > /dev/null; then
            cp "$file" "$WORK/lo/reg.${EXT[$kind]}"
            read -r lt lm <<< "$(measure "$LO_RUNS" soffice "-env:UserInstallation=file://$WORK/profile" --headless \
                --convert-to csv --outdir "$WORK/lo/out" "$WORK/lo/reg.${EXT[$kind]}")"
            ratio=$(awk -v l="$lt" -v o="$ot" 'BEGIN { if (o > 0) printf "%.0f", l / o; else print "-" }')
            echo "| $kind | $size | $ot / $om | $lt / $lm | $ratio |"
        else
            echo "| $kind | $size | $ot / $om | - | - |"
        fi
    done
done
