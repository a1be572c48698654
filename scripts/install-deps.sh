#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, and SheetJS from npm for the
# tests; does nothing when all are present.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libgl-dev libxcb1-dev
    libexpat1-dev zlib1g-dev libzip-dev libisal-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-dev
    fonts-dejavu-core fonts-liberation fonts-liberation2 fonts-wine qt6-translations-l10n
    # independent readers that the tests check our files with
    python3 python3-xlrd python3-dbf python3-olefile libdbd-xbase-perl libreoffice-calc-nogui
    # other writers of .xls whose files the tests read: Gnumeric's ssconvert, node for SheetJS (below)
    gnumeric nodejs
    # openpyxl, a second independent reader of .xlsx
    python3-openpyxl
    # a virtual display and a window manager for the end-to-end test
    xvfb xauth openbox x11-utils xdotool
    # screenshots of the virtual desktop (import -window root), to look at the windows as users see them
    imagemagick
    # the Debian package (dpkg-shlibdeps, dpkg-buildflags) and its check
    dpkg-dev lintian desktop-file-utils
    # the static analysis of .ci/run, and the fuzz seeds taken out of the .xlsx fixtures
    clang-tidy unzip
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# SheetJS, a third writer of .xls for the tests, from npm into build-deps/node (ignored by git), where the
# tests look for it.
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NODE_DIR=$ROOT/build-deps/node
if command -v npm > /dev/null && [[ ! -f $NODE_DIR/node_modules/xlsx/package.json ]]; then
    mkdir -p "$NODE_DIR"
    (cd "$NODE_DIR" && { [[ -f package.json ]] || npm init -y > /dev/null; } &&
        npm install --no-audit --no-fund xlsx@0.18.5 > /dev/null)
fi
