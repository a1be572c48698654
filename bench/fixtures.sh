#!/bin/bash
# Writes the payment-register fixtures the speed goals are stated on (reg_1k/65k/100k/1m .xlsx,
# reg_100k_inline.xlsx, reg_1k/65k .xls) with the shared generator.
# usage: bench/fixtures.sh [OUTDIR]          (default: build-bench/fixtures under the repository)
# Needs node with npm, Debian's python3-openpyxl and libreoffice-calc-nogui (bench only, not install-deps.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SHARED=${TABVERT_SHARED_DIR:-$ROOT/../shared}
OUT=${1:-$ROOT/build-bench/fixtures}
mkdir -p "$OUT"
export PEERBENCH_SCRATCH=${PEERBENCH_SCRATCH:-$(dirname "$OUT")/scratch}
exec "$SHARED/bench/make_fixtures.sh" "$OUT"
