#!/bin/bash
# Converts every workbook of a folder (default: tests/data/workbooks) with tabvert-convert and prints one line per
# file: its name, the exit code and the SHA-256 of the CSV (or of the message on standard error). Two runs,
# before and after a change to a reader, compare with diff:
#   scripts/corpus_csv.sh > before.txt; (change, rebuild); scripts/corpus_csv.sh > after.txt; diff before.txt after.txt
# Every further sheet of a workbook gets a line too, through tabvert-sheet2csv (the reader alone).
# usage: scripts/corpus_csv.sh [FOLDER] [TOOL]       (TOOL default: build/bin/tabvert-convert)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FOLDER=${1:-$ROOT/tests/data/workbooks}
TOOL=${2:-$ROOT/build/bin/tabvert-convert}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tabvert-corpus.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
for f in "$FOLDER"/*; do
    case "$f" in *.xls|*.xlsx|*.XLS|*.XLSX|*.xlsm) ;; *) continue ;; esac
    name=$(basename "$f")
    "$TOOL" "$f" "$WORK/out.csv" > /dev/null 2> "$WORK/err"
    rc=$?
    if [[ $rc -eq 0 ]]; then
        sum=$(sha256sum < "$WORK/out.csv" | cut -c1-16)
        echo "$name $rc csv:$sum"
    else
        sum=$(sed "s|$f|FILE|g" "$WORK/err" | sha256sum | cut -c1-16)
        echo "$name $rc err:$sum $(head -c 160 "$WORK/err" | tr '\n' ' ')"
    fi
    rm -f "$WORK/out.csv"
    for ((sheet = 1; sheet <= 16; sheet++)); do
        "$ROOT/build/bin/tabvert-sheet2csv" "$f" "$WORK/out.csv" --sheet $sheet > /dev/null 2> "$WORK/err"
        rc=$?
        grep -q "$(printf '\xd0\xbd\xd0\xb5\xd1\x82 \xd0\xbb\xd0\xb8\xd1\x81\xd1\x82\xd0\xb0')" "$WORK/err" && break
        if [[ $rc -eq 0 ]]; then
            echo "$name#$sheet $rc csv:$(sha256sum < "$WORK/out.csv" | cut -c1-16)"
        else
            echo "$name#$sheet $rc err:$(sha256sum < "$WORK/err" | cut -c1-16) $(head -c 160 "$WORK/err" | tr '\n' ' ')"
        fi
        rm -f "$WORK/out.csv"
        [[ $rc -eq 0 ]] || break
    done
done
