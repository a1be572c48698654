#!/usr/bin/env bash
# The repository's .clang-tidy over every source of the program and its tools (their headers included),
# with the compile commands of the test step's build folder, and the 120-column limit; any finding fails the step.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${TIDY_BUILD:-build}
JOBS=${CI_JOBS:-$(nproc)}
[[ -f $BUILD/compile_commands.json ]] || cmake -S . -B "$BUILD" -G Ninja > /dev/null
# Generated sources (moc, resources) must exist for the files that include them.
cmake --build "$BUILD" -j "$JOBS" > /dev/null
folders='core|platform|spreadsheet|catalogue|convert|metrics|gui|table|about|app|tools|resources'
out=$(mktemp)
trap 'rm -f "$out"' EXIT
run-clang-tidy -p "$BUILD" -j "$JOBS" -quiet -header-filter="^$ROOT/($folders)/" "^$ROOT/($folders)/" \
    > "$out" 2>&1 || true
sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -E '^/.*: (warning|error): ' | sort -u > "$out.findings" || true
count=$(wc -l < "$out.findings")
if [[ $count -gt 0 ]]; then
    cat "$out.findings"
    echo "tidy: $count findings" >&2
    rm -f "$out.findings"
    exit 1
fi
rm -f "$out.findings"
echo "tidy: no findings"

# No C++ line runs past the 120 columns of .clang-format (characters, not bytes: the texts are Cyrillic).
long=$(git ls-files '*.cpp' '*.h' '*.inc' | grep -v '^tests/data/' |
    xargs /usr/bin/python3 -c '
import sys
for name in sys.argv[1:]:
    for number, line in enumerate(open(name, encoding="utf-8", errors="replace").read().split("\n"), 1):
        if len(line) > 120:
            print(f"{name}:{number}: {len(line)} columns")')
if [[ -n $long ]]; then
    echo "$long"
    echo "tidy: lines past 120 columns (clang-format --lines=N:N FILE breaks them)" >&2
    exit 1
fi
