#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own folder and runs every fuzz_* executable the build
# defines for SECONDS (default 60), as many at once as there are jobs, each seeded from the files of
# tests/data, the XML parts of its workbooks and the seeds/ folder beside the target's source, if any. A crash, leak or timeout fails the step; its input is kept
# in the work folder (printed at the end).
# usage: .ci/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
BUILD=${FUZZ_BUILD:-build-fuzz}
JOBS=${CI_JOBS:-$(nproc)}
WORK=${FUZZ_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tabvert-fuzz.XXXXXX")}

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DTABVERT_FUZZ=ON -DTABVERT_GUI=OFF -DTABVERT_TESTS=OFF \
    -DTABVERT_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$WORK/configure.log"
cmake --build "$BUILD" -j "$JOBS" > "$WORK/build.log" || { tail -50 "$WORK/build.log"; exit 1; }

mapfile -t targets < <(find "$BUILD/bin" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
[[ ${#targets[@]} -gt 0 ]] || { echo "fuzz: the build defines no fuzz_* target" >&2; exit 1; }

# One seed folder, copied for each target (libFuzzer adds what it finds to its corpus folder).
seeds=$WORK/seeds
mkdir -p "$seeds"
cp tests/data/workbooks/* tests/data/xbase/* tests/data/biff/* "$seeds/"
n=0
for f in tests/data/workbooks/*.xlsx; do
    for part in $(unzip -Z1 "$f" 2>/dev/null | grep -E 'worksheets/sheet[0-9]+\.xml$|sharedStrings\.xml$' | head -3); do
        unzip -p "$f" "$part" 2>/dev/null | head -c 200000 > "$seeds/part_$n.xml" || true
        n=$((n + 1))
    done
done

run_one() {
    local target=$1 name
    name=$(basename "$target")
    mkdir -p "$WORK/$name/corpus" "$WORK/$name/artifacts"
    cp "$seeds"/* "$WORK/$name/corpus/"
    local source
    source=$(find fuzz -name "$name.cpp" | head -1)
    # Seeds of the target's own: the files of seeds/ beside its source and of seeds/<name without fuzz_>/.
    if [[ -n $source ]]; then
        local own
        for own in "$(dirname "$source")/seeds" "$(dirname "$source")/seeds/${name#fuzz_}"; do
            [[ -d $own ]] && find "$own" -maxdepth 1 -type f -exec cp {} "$WORK/$name/corpus/" \;
        done
    fi
    "$target" "$WORK/$name/corpus" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=30 \
        -artifact_prefix="$WORK/$name/artifacts/" -print_final_stats=1 > "$WORK/$name.log" 2>&1
}

failed=()
running=0
pids=()
names=()
for target in "${targets[@]}"; do
    run_one "$target" &
    pids+=($!)
    names+=("$(basename "$target")")
    running=$((running + 1))
    if [[ $running -ge $JOBS ]]; then
        wait -n || true
        running=$((running - 1))
    fi
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" 2>/dev/null || true
done
for name in "${names[@]}"; do
    runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$WORK/$name.log" | grep -oE '[0-9]+$' || echo 0)
    if grep -qE '^==[0-9]+==ERROR|^SUMMARY|deadly signal|ERROR: libFuzzer' "$WORK/$name.log" ||
        [[ -n $(ls -A "$WORK/$name/artifacts") ]]; then
        failed+=("$name")
        echo "fuzz: $name FAILED after $runs runs"
        grep -E 'ERROR|SUMMARY' "$WORK/$name.log" | head -5
        ls -l "$WORK/$name/artifacts"
    else
        echo "fuzz: $name ran ${SECONDS_EACH} s, $runs inputs, no fault"
    fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz: the failing inputs are in $WORK"
    exit 1
fi
[[ -n ${FUZZ_WORK:-} ]] || rm -rf "$WORK"
