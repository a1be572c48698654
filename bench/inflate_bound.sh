#!/bin/bash
# Times tabvert-convert on the .xlsx register fixtures beside the zlib bound (a small C program inflating the
# raw deflate data of the sheet part and the shared strings, nothing else), in one hyperfine run per fixture,
# and prints the medians and their ratio. LibreOffice's CSV export joins the run with LO=1. The smallest
# fixture is timed once more beside the process alone (`tabvert-convert --help`), its start-up being most of it.
# BASE=<another build's tabvert-convert> joins every run (a build before a change, side by side).
# usage: bench/inflate_bound.sh [FIXDIR]    (FIXDIR from bench/fixtures.sh; default build-bench/fixtures)
# env: RUNS=15, LO=0, BASE=, SHARED=<the shared bench folder holding inflate_bound.c and inflate_bound.py>
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FIXDIR=${1:-$ROOT/build-bench/fixtures}
SHARED=${SHARED:-$ROOT/../shared/bench}
RUNS=${RUNS:-15}
OUT=$(mktemp -d "${TMPDIR:-/tmp}/tabvert-bound.XXXXXX")
trap 'rm -rf "$OUT"' EXIT
cc -O2 -o "$OUT/inflate_bound" "$SHARED/inflate_bound.c" -lz
BASE=${BASE:-}
printf '| fixture | zlib bound, ms | tabvert-convert, ms | ratio |%s%s\n' "${BASE:+ base, ms | base ratio |}" \
    "${LO:+ LibreOffice, ms | LO / ours |}"
for f in reg_1k reg_65k reg_100k reg_1m; do
    book=$FIXDIR/$f.xlsx
    [ -f "$book" ] || continue
    bound=$(/usr/bin/python3 "$SHARED/inflate_bound.py" "$OUT/inflate_bound" "$book")
    cmds=("$bound" "$ROOT/build/bin/tabvert-convert $book $OUT/$f.csv")
    [ -n "$BASE" ] && cmds+=("$BASE $book $OUT/base-$f.csv")
    [ "${LO:-0}" = 1 ] && cmds+=("soffice --headless --convert-to csv:Text\ -\ txt\ -\ csv\ (StarCalc):59,34,22 --outdir $OUT/lo $book")
    runs=$RUNS
    [ "${LO:-0}" = 1 ] && runs=3
    hyperfine -N -w 1 -r "$runs" --export-json "$OUT/$f.json" "${cmds[@]}" > /dev/null
    /usr/bin/python3 - "$OUT/$f.json" "$f" "${BASE:+1}" <<'PY'
import json, sys
r = [x['median'] * 1000 for x in json.load(open(sys.argv[1]))['results']]
row = f"| {sys.argv[2]}.xlsx | {r[0]:.0f} | {r[1]:.0f} | {r[1] / r[0]:.2f} |"
if sys.argv[3]:
    row += f" {r[2]:.0f} | {r[2] / r[0]:.2f} |"
    r = r[:2] + r[3:]
if len(r) > 2:
    row += f" {r[2]:.0f} | {r[2] / r[1]:.0f} |"
print(row)
PY
done
book=$FIXDIR/reg_1k.xlsx
if [ -f "$book" ] && [ "${LO:-0}" != 1 ]; then
    bound=$(/usr/bin/python3 "$SHARED/inflate_bound.py" "$OUT/inflate_bound" "$book")
    hyperfine -N -w 5 -r $((RUNS * 3)) --export-json "$OUT/start.json" "$bound" "$ROOT/build/bin/tabvert-convert --help" \
        "$ROOT/build/bin/tabvert-convert $book $OUT/reg_1k.csv" > /dev/null
    /usr/bin/python3 - "$OUT/start.json" <<'PY'
import json, sys
bound, alone, ours = [x['median'] * 1000 for x in json.load(open(sys.argv[1]))['results']]
print(f"reg_1k.xlsx: {ours:.2f} ms; the process alone {alone:.2f} ms, the zlib bound {bound:.2f} ms; "
      f"ours / (alone + bound) = {ours / (alone + bound):.2f}")
PY
fi
