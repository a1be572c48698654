#!/usr/bin/env bash
# The Windows build in CI: cross-compiles the Qt-free libraries, tabvert-convert.exe and the unit tests
# with MinGW-w64, runs the tests under Wine, and checks that tabvert-convert.exe writes the same CSV bytes
# as the Linux build for every test workbook and for a Cyrillic-named one.
#   scripts/windows-ci.sh [LINUX_BUILD_FOLDER]      (default: build; its bin/tabvert-convert is the reference)
# Environment: WINDOWS_BUILD (default build-windows), JOBS (default: the processor count), TABVERT_CORPUS (more
# workbooks to compare).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
linux_build=$(realpath "${1:-build}")
win_build=$(realpath -m "${WINDOWS_BUILD:-build-windows}")
jobs=${JOBS:-${CI_JOBS:-$(nproc)}}

# Tests that cannot pass under Wine yet, each with its reason (gtest filter patterns).
excluded=(
    "CatalogueTest.SizesBeyondTenDigitsAreStoredAsTheLargest  Wine's C runtime refuses to resize a file to 10 GB (EFBIG)"
)

started=$SECONDS
cmake -S "$source_dir" -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DTABVERT_GUI=OFF -DTABVERT_BENCH=OFF -DTABVERT_WERROR=ON >/dev/null
cmake --build "$win_build" -j "$jobs"
echo "windows-ci: built in $((SECONDS - started)) s"

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[[ -x $wine ]] || { echo "windows-ci: Wine is missing (scripts/install-deps.sh installs wine64)" >&2; exit 1; }

# A Russian locale of our own, so Wine's ANSI code page is 1251 as on the users' machines, whatever
# locales this system has generated.
export LOCPATH=$win_build/locale
if [[ ! -d $LOCPATH/ru_RU.UTF-8 ]]; then
    mkdir -p "$LOCPATH"
    localedef -i ru_RU -f UTF-8 "$LOCPATH/ru_RU.UTF-8" 2>/dev/null || [[ -d $LOCPATH/ru_RU.UTF-8 ]]
fi
export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
export WINEPREFIX=$win_build/wine WINEARCH=win64 WINEDEBUG=-all
# No browser or .NET runtime to offer to install.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The prefix is made once; then one persistent server serves every program below, stopped however
# this script ends.
trap '"$wineserver" -k 2>/dev/null || true' EXIT
if [[ ! -f $WINEPREFIX/.initialised ]]; then
    rm -rf "$WINEPREFIX"
    timeout 300 "$wine" wineboot --init
    timeout 60 "$wineserver" -w
    touch "$WINEPREFIX/.initialised"
fi
"$wineserver" -p

failed=0
started=$SECONDS
filter=
if [[ ${#excluded[@]} -gt 0 ]]; then
    patterns=()
    for entry in "${excluded[@]}"; do
        patterns+=("${entry%% *}")
        echo "windows-ci: not run under Wine: $entry"
    done
    filter="--gtest_filter=-$(IFS=:; echo "${patterns[*]}")"
fi
results=$win_build/test-results
mkdir -p "$results"
for test in "$win_build"/tests/*_tests.exe; do
    name=$(basename "$test" .exe)
    if (cd "$win_build/tests" && timeout 600 "$wine" "$test" ${filter:+"$filter"} --gtest_brief=1 \
            >"$results/$name.log" 2>&1); then
        echo "windows-ci: $name passed ($(grep -aho '[0-9]* tests\? from [0-9]* test suites\? ran' "$results/$name.log" | head -1 || true))"
    else
        echo "windows-ci: $name FAILED; its output:"
        cat "$results/$name.log"
        failed=1
    fi
done
echo "windows-ci: unit tests ran in $((SECONDS - started)) s"

# The converter on every test workbook: the same exit code and the same CSV bytes as the Linux build.
started=$SECONDS
corpus=()
# The tree's own test workbooks, and those of TABVERT_CORPUS (a folder) when it is set.
for folder in "$source_dir/tests/data/workbooks" ${TABVERT_CORPUS:+"$TABVERT_CORPUS"}; do
    [[ -d $folder ]] || continue
    while IFS= read -r -d '' book; do corpus+=("$book"); done \
        < <(find "$folder" -maxdepth 2 -type f \( -iname '*.xls' -o -iname '*.xlsx' -o -iname '*.xlsm' \) -print0 | sort -z)
done
work=$win_build/conversions
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
# A workbook with a Cyrillic name, which reaches the program only through the wide command line.
for book in "${corpus[@]}"; do
    if [[ $(basename "$book") == biff8_cyrillic_pricelist.xls ]]; then
        cp "$book" "$work/Реестр платежей.xls"
        corpus+=("$work/Реестр платежей.xls")
    fi
done
converted=0
for book in "${corpus[@]}"; do
    base=$(basename "$book")
    linux_rc=0
    windows_rc=0
    timeout 120 "$linux_build/bin/tabvert-convert" "$book" "$work/linux/$base.csv" >/dev/null 2>&1 || linux_rc=$?
    timeout 120 "$wine" "$win_build/bin/tabvert-convert.exe" "$book" "$work/windows/$base.csv" \
        >/dev/null 2>"$work/windows/$base.err" || windows_rc=$?
    if [[ $linux_rc -ne $windows_rc ]]; then
        echo "windows-ci: $base: exit code $windows_rc under Wine, $linux_rc on Linux: $(cat "$work/windows/$base.err")"
        failed=1
    elif [[ -f $work/linux/$base.csv ]] && ! cmp -s "$work/linux/$base.csv" "$work/windows/$base.csv"; then
        echo "windows-ci: $base: the CSV differs from the Linux build's"
        failed=1
    fi
    converted=$((converted + 1))
done
echo "windows-ci: $converted workbooks converted under Wine in $((SECONDS - started)) s"
[[ $converted -gt 0 ]] || { echo "windows-ci: no test workbooks found" >&2; failed=1; }

exit $failed
