#!/usr/bin/env bash
# The README's test command with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
make test JOBS="${CI_JOBS:-$(nproc)}" CMAKE_FLAGS=-DTABVERT_WERROR=ON
