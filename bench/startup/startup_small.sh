#!/bin/bash
# The normal first start: the program over a working folder that holds only its eight test workbooks (written
# by a first, unmeasured start), to its first painted grid (TABVERT_EXIT_AFTER_PAINT=1), side by side with
# bench/minimal_window, a QApplication with one empty QWidget that ends after its first paint (and, for scale,
# the same window with one label of text, "minimal --text", which loads the system's fonts). Whole processes
# under hyperfine (-N, RUNS runs each after 5 warm-up runs, default 40), medians and their ratio; once with
# QT_QPA_PLATFORM=offscreen and, where Xvfb and openbox are installed, once on a virtual X display with a window
# manager. With BASE_TABVERT=PROGRAM another build of the program runs in the same hyperfine calls.
# usage: bench/startup/startup_small.sh [BUILD_DIR] [RUNS]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../../build}" && pwd)
RUNS=${2:-40}
command -v hyperfine > /dev/null || { echo "startup_small.sh: hyperfine is missing" >&2; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tabvert-startup-small.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir "$WORK/work" "$WORK/app"
cp "$BUILD/bin/tabvert" "$WORK/app/"
printf '[Setting]\r\nPATH_DIR=%s\r\n' "$WORK/work" > "$WORK/app/tabvert.ini"
programs=("$WORK/app/tabvert")
names=("tabvert")
if [ -n "${BASE_TABVERT:-}" ]; then
    mkdir "$WORK/base"
    cp "$BASE_TABVERT" "$WORK/base/tabvert"
    cp "$WORK/app/tabvert.ini" "$WORK/base/"
    programs+=("$WORK/base/tabvert")
    names+=("BASE_TABVERT")
fi
hook="TABVERT_BOX_LOG=/dev/null TABVERT_EXIT_AFTER_PAINT=1"

# One hyperfine call: the programs and the minimal window under `platform` (offscreen or xcb).
measure() {
    local platform=$1 label=$2
    local commands=()
    for program in "${programs[@]}"; do
        commands+=("env QT_QPA_PLATFORM=$platform $hook $program")
    done
    commands+=("env QT_QPA_PLATFORM=$platform $BUILD/bench/minimal_window --text")
    commands+=("env QT_QPA_PLATFORM=$platform $BUILD/bench/minimal_window")
    # The first start writes the test workbooks; the measured ones find them as they left them.
    env QT_QPA_PLATFORM="$platform" TABVERT_BOX_LOG=/dev/null TABVERT_EXIT_AFTER_PAINT=1 "${programs[0]}" \
        > /dev/null 2>&1
    hyperfine -N --style none --warmup 5 --runs "$RUNS" --export-json "$WORK/$label.json" "${commands[@]}" \
        > /dev/null 2>&1
    echo "$label ($RUNS runs each, load average $(cut -d' ' -f1-3 /proc/loadavg)):"
    /usr/bin/python3 - "$WORK/$label.json" "${names[@]}" "minimal --text" minimal_window <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
names = sys.argv[2:]
medians = [r["median"] * 1000 for r in results]
floor = medians[-1]
for name, r, m in zip(names, results, medians):
    print(f"  {name:<16} median {m:6.1f} ms  (mean {r['mean'] * 1000:6.1f}, sd {r['stddev'] * 1000:5.1f})"
          f"  ratio {m / floor:.2f}")
PY
}

measure offscreen offscreen

if command -v Xvfb > /dev/null && command -v openbox > /dev/null; then
    # A display number of its own (-displayfd), a window manager to map the windows and report their frames.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$WORK/display" > /dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$WORK/display")"
    openbox > /dev/null 2>&1 &
    pids+=($!)
    sleep 1
    measure xcb "Xvfb + openbox"
fi
