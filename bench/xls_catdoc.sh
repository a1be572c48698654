#!/bin/bash
# Times tabvert-convert on the .xls register fixtures beside catdoc's xls2csv writing the same CSV (fields
# separated by ";", code page 1251, dates as dd.mm.yyyy), and beside the process start-up alone
# (tabvert-convert --help), in one hyperfine run per fixture; BASE=PROGRAM adds another build of
# tabvert-convert to the same run. Every command runs in a shell of its own (catdoc writes to its standard
# output) and writes into a file that exists from the run before (FRESH=1: every CSV is deleted before each
# run, so each writes a new file; replacing one costs ext4 a few milliseconds). Prints the medians and
# catdoc's median over ours.
# usage: bench/xls_catdoc.sh [FIXDIR]    (FIXDIR from bench/fixtures.sh; default build-bench/fixtures)
# env: RUNS=40, BASE=<another tabvert-convert>, TOOL=<ours, default build/bin/tabvert-convert>, FRESH=1
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FIXDIR=${1:-$ROOT/build-bench/fixtures}
TOOL=${TOOL:-$ROOT/build/bin/tabvert-convert}
RUNS=${RUNS:-40}
command -v xls2csv > /dev/null || { echo "xls_catdoc: xls2csv is missing (scripts/install-deps.sh installs catdoc)" >&2; exit 1; }
OUT=$(mktemp -d "${TMPDIR:-/tmp}/tabvert-catdoc.XXXXXX")
trap 'rm -rf "$OUT"' EXIT
printf '| fixture | tabvert-convert, ms |%s catdoc xls2csv, ms | start-up, ms | catdoc / ours |\n' \
    "${BASE:+ base, ms |}"
for f in reg_1k reg_65k; do
    book=$FIXDIR/$f.xls
    [ -f "$book" ] || continue
    cmds=("sh -c '$TOOL $book $OUT/ours.csv'")
    [ -n "${BASE:-}" ] && cmds+=("sh -c '$BASE $book $OUT/base.csv'")
    cmds+=("sh -c \"xls2csv -c ';' -d cp1251 -f '%d.%m.%Y' $book > $OUT/catdoc.csv\"" "sh -c '$TOOL --help > /dev/null'")
    touch "$OUT/ours.csv" "$OUT/base.csv" "$OUT/catdoc.csv"
    prepare=()
    [ "${FRESH:-0}" = 1 ] && prepare=(--prepare "rm -f $OUT/ours.csv $OUT/base.csv $OUT/catdoc.csv")
    hyperfine -N -w 3 -r "$RUNS" "${prepare[@]}" --export-json "$OUT/$f.json" "${cmds[@]}" > /dev/null 2>&1
    /usr/bin/python3 - "$OUT/$f.json" "$f" <<'PY'
import json, sys
r = [x['median'] * 1000 for x in json.load(open(sys.argv[1]))['results']]
print(f"| {sys.argv[2]}.xls | " + " | ".join(f"{v:.1f}" for v in r) + f" | {r[-2] / r[0]:.1f} |")
PY
done
