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
    # the Windows build (MinGW-w64, static zlib, expat from Debian's source) and its test run under Wine
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 locales
    # screenshots of the virtual desktop (import -window root), to look at the windows as users see them
    imagemagick
    # the Debian package (dpkg-shlibdeps, dpkg-buildflags) and its check; dpkg-source for apt-get source
    dpkg-dev lintian desktop-file-utils
    # the static analysis of .ci/run, and the fuzz seeds taken out of the .xlsx fixtures
    clang-tidy unzip
    # bench/ only: hyperfine times the converters side by side, catdoc's xls2csv is a peer for .xls
    hyperfine catdoc
)

# `apt-get source expat` (the Windows build) needs source entries; add them for Debian's own archive when
# missing, copied from the binary entries this machine already has, so the same mirror serves both.
add_source_entries() {
    local codename list=/etc/apt/sources.list.d/tabvert-deb-src
    grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ && return 1
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [[ -n $codename ]] || return 1
    local out
    # One-line entries: "deb [options] URI SUITE COMPONENTS..." of this release's suites.
    out=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk -v c="$codename" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++;
            if ($(i + 1) ~ "^" c "(-|$)") { sub(/^deb/, "deb-src"); print } }')
    if [[ -n $out ]]; then
        printf '%s\n' "$out" > "$list.list"
        return 0
    fi
    # deb822 stanzas of type deb whose suites are this release's.
    out=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk -v c="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
            $0 ~ "(^|\n)Types:[^\n]*deb" && $0 ~ "(^|\n)Suites:[ \t]+" c "([- \t\n]|$)" {
                n = split($0, line, "\n"); s = ""
                for (k = 1; k <= n; k++) {
                    if (line[k] ~ /^#/) continue
                    if (line[k] ~ /^Types:/) line[k] = "Types: deb-src"
                    s = s line[k] "\n"
                }
                printf "%s", s; printf "\n" }')
    [[ -n $out ]] || return 1
    printf '%s\n' "$out" > "$list.sources"
}

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$p")
done
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
updated=
if [[ $(id -u) -eq 0 ]] && add_source_entries; then
    apt-get update -qq
    updated=1
elif [[ $(id -u) -ne 0 ]] && ! grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # The function writes into /etc/apt: run it as root through sudo.
    if sudo bash -c "$(declare -f add_source_entries); add_source_entries"; then
        sudo apt-get update -qq
        updated=1
    fi
fi
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "Installing: ${missing[*]}"
    [[ -n $updated ]] || "${sudo[@]}" apt-get update -qq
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
