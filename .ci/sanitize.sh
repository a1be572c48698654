#!/usr/bin/env bash
# The unit tests built with AddressSanitizer and UndefinedBehaviorSanitizer in their own build folder and
# run; any report fails the step. By default those of the Qt-free libraries (the engines, where the file
# formats are parsed, and the program's logic), which keeps CI within its time on two cores;
# SANITIZE_GUI=ON adds the window tests (headless); the end-to-end tests stay with the test step. Warnings
# are not errors here: GCC's sanitizer instrumentation makes it report uninitialised values that are not (its
# manual says as much); the test step holds the warnings to account.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${SANITIZE_BUILD:-build-asan}
JOBS=${CI_JOBS:-$(nproc)}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTABVERT_WERROR=OFF -DTABVERT_BENCH=OFF \
    -DTABVERT_GUI="${SANITIZE_GUI:-OFF}" \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" > "${TMPDIR:-/tmp}/tabvert-sanitize-configure.log" ||
    { cat "${TMPDIR:-/tmp}/tabvert-sanitize-configure.log"; exit 1; }
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/.ci/lsan.supp:print_suppressions=0
cmake --build "$BUILD" -j "$JOBS"
cd "$BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$JOBS" --timeout 900 -E '^e2e\.'
