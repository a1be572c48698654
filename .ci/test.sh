#!/usr/bin/env bash
# The README's test command with warnings as errors, on the build the package step then packs: Release for
# /usr with Debian's hardening flags (dpkg-buildflags), as `make package` configures it.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS=$(dpkg-buildflags --get CFLAGS) CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS) LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
make test JOBS="${CI_JOBS:-$(nproc)}" \
    CMAKE_FLAGS="-DTABVERT_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr"
