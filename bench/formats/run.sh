#!/bin/bash
# The text and package readers against LibreOffice's CSV export, whole processes side by side: the register of
# 65,000 rows in each kind (bench/formats/make_files.py), converted by ours (tabvert-convert, named .xls as
# bank systems name them) and by LibreOffice headless (given its own extension, its best chance); then ours
# alone on 1,000,000 rows. Prints a Markdown table of median wall seconds / peak resident MB and the ratios.
# usage: bench/formats/run.sh [WORKDIR] [RUNS_OURS] [RUNS_LO]      (defaults: build-bench/formats, 7, 3)
# KINDS="ods fods" times those kinds alone (csv1251 utf16 ods fods xlsb slk dif dbf by default).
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

declare -A EXT=([csv1251]=csv [utf16]=csv [ods]=ods [fods]=fods [xlsb]=xlsb [slk]=slk [dif]=dif [dbf]=dbf)
# The text import told the separator and code page (LibreOffice opens a .txt as a text document otherwise).
declare -A INFILTER=([csv1251]="CSV:59,34,34,1" [utf16]="CSV:9,34,65535,1" [dif]="DIF:34")
# LibreOffice stops at the shown dates in numeric DIF values, so the 65,000-row DIF is the one it writes itself.
if command -v soffice > /dev/null && [[ ! -f $WORK/files/reg_65k_dif_lo.xls ]]; then
    cp "$WORK/files/reg_65k_ods.xls" "$WORK/lo/dif_source.ods"
    soffice "-env:UserInstallation=file://$WORK/profile" --headless --convert-to dif:DIF:34 --outdir "$WORK/lo" \
        "$WORK/lo/dif_source.ods" > /dev/null 2>&1
    mv "$WORK/lo/dif_source.dif" "$WORK/files/reg_65k_dif_lo.xls"
fi
echo "| kind | rows | ours s / MB | LibreOffice s / MB | LibreOffice / ours | lines ours / LibreOffice |"
echo "|---|---|---|---|---|---|"
for kind in ${KINDS:-csv1251 utf16 ods fods xlsb slk dif dbf}; do
    for size in 65k 1m; do
        file=$WORK/files/reg_${size}_$kind.xls
        [[ $kind == dif && $size == 65k && -f $WORK/files/reg_65k_dif_lo.xls ]] && file=$WORK/files/reg_65k_dif_lo.xls
        runs=$RUNS
        [[ $size == 1m ]] && runs=$(( RUNS < 3 ? RUNS : 3 ))
        read -r ot om <<< "$(measure "$runs" "$OURS" "$file" "$WORK/out/$kind.csv")"
        if [[ $size == 65k ]] && command -v soffice > /dev/null; then
            cp "$file" "$WORK/lo/reg.${EXT[$kind]}"
            rm -f "$WORK/lo/out/reg.csv"
            infilter=()
            [[ -n ${INFILTER[$kind]:-} ]] && infilter=("--infilter=${INFILTER[$kind]}")
            read -r lt lm <<< "$(measure "$LO_RUNS" soffice "-env:UserInstallation=file://$WORK/profile" --headless \
                "${infilter[@]}" --convert-to csv --outdir "$WORK/lo/out" "$WORK/lo/reg.${EXT[$kind]}")"
            ratio=$(awk -v l="$lt" -v o="$ot" 'BEGIN { if (o > 0) printf "%.0f", l / o; else print "-" }')
            lolines=$( [[ -f $WORK/lo/out/reg.csv ]] && wc -l < "$WORK/lo/out/reg.csv" || echo "no file")
            echo "| $kind | $size | $ot / $om | $lt / $lm | $ratio | $(wc -l < "$WORK/out/$kind.csv") / $lolines |"
        else
            echo "| $kind | $size | $ot / $om | - | - | $(wc -l < "$WORK/out/$kind.csv") / - |"
        fi
    done
done
