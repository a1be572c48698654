#!/bin/bash
# The register check's cost as whole processes: `tabvert-convert WORKBOOK` (the plain export) beside
# `tabvert-convert --register WORKBOOK` on the same workbook, the two alternating run by run; median wall
# seconds, peak resident memory and their ratios.
# usage: bench/convert/register_vs_plain.sh [BIN] WORKBOOK... (env RUNS=11, OUT=scratch folder)
set -euo pipefail
BIN=${BIN:-build/bin}
RUNS=${RUNS:-11}
OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/tabvert-register.XXXXXX")}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
printf '| workbook | plain, s | plain, MiB | --register, s | --register, MiB | time ratio | memory difference, MiB |\n'
printf '|---|---|---|---|---|---|---|\n'
for workbook in "$@"; do
    name=$(basename "$workbook")
    cp "$workbook" "$OUT/$name"
    plain_t=() plain_m=() reg_t=() reg_m=()
    for _ in $(seq "$RUNS"); do
        for mode in plain register; do
            args=("$OUT/$name")
            [ "$mode" = register ] && args=(--register "$OUT/$name")
            t0=$(date +%s.%N)
            m=$(/usr/bin/time -f '%M' "$BIN/tabvert-convert" "${args[@]}" 2>&1 >/dev/null | tail -1)
            t1=$(date +%s.%N)
            t=$(echo "$t1 - $t0" | bc -l)
            if [ "$mode" = plain ]; then plain_t+=("$t"); plain_m+=("$m"); else reg_t+=("$t"); reg_m+=("$m"); fi
        done
    done
    pt=$(printf '%s\n' "${plain_t[@]}" | median); pm=$(printf '%s\n' "${plain_m[@]}" | median)
    rt=$(printf '%s\n' "${reg_t[@]}" | median); rm_=$(printf '%s\n' "${reg_m[@]}" | median)
    printf '| %s | %.3f | %.1f | %.3f | %.1f | %.2f | %.1f |\n' "$name" "$pt" "$(echo "$pm/1024" | bc -l)" "$rt" \
        "$(echo "$rm_/1024" | bc -l)" "$(echo "$rt/$pt" | bc -l)" "$(echo "($rm_-$pm)/1024" | bc -l)"
done
