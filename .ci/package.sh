#!/usr/bin/env bash
# make package (Release, warnings as errors), lintian without errors, then the package unpacked with dpkg -x
# into a temporary root: its layout checked and its programs run from there.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
make package JOBS="${CI_JOBS:-$(nproc)}" CMAKE_FLAGS=-DTABVERT_WERROR=ON
deb=$(ls build-package/tabvert_*_*.deb)
lintian --fail-on error "$deb" | tee build-package/lintian.txt

work=$(mktemp -d "${TMPDIR:-/tmp}/tabvert-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
dpkg -x "$deb" "$work/root"

fail() { echo "package: $*" >&2; exit 1; }
for f in usr/bin/tabvert usr/bin/tabvert-convert usr/bin/tabvert-notepad usr/bin/tabvert-sheetview; do
    [[ -x $work/root/$f ]] || fail "$f is missing or not executable"
done
for f in usr/share/applications/tabvert.desktop usr/share/icons/hicolor/scalable/apps/tabvert.svg \
         usr/share/icons/hicolor/48x48/apps/tabvert.png usr/share/doc/tabvert/copyright \
         usr/share/doc/tabvert/changelog.gz; do
    [[ -f $work/root/$f ]] || fail "$f is missing"
done
for page in man/*.1; do
    f=usr/share/man/man1/$(basename "$page").gz
    [[ -f $work/root/$f ]] || fail "$f is missing"
    zcat "$work/root/$f" | cmp -s - "$page" || fail "$f is not $page"
done
# Nothing outside /usr, and nothing of the build or test tree.
unexpected=$(cd "$work/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[[ -z $unexpected ]] || fail "outside /usr: $unexpected"
desktop-file-validate "$work/root/usr/share/applications/tabvert.desktop" || fail "the desktop entry does not validate"

# The programs run from the unpacked root, with a home of their own.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export QT_QPA_PLATFORM=offscreen TABVERT_BOX_LOG=$work/boxes.txt
mkdir -p "$HOME"
bin=$work/root/usr/bin
fixture=tests/data/workbooks/biff8_dates_1900.xls
"$bin/tabvert-convert" "$fixture" "$work/dates.csv"
"$ROOT/build/bin/tabvert-convert" "$fixture" "$work/dates-build.csv"
[[ -s $work/dates.csv ]] || fail "tabvert-convert wrote no CSV"
cmp "$work/dates.csv" "$work/dates-build.csv" || fail "the packaged tabvert-convert writes other bytes than the build's"

# The windows stay up (timeout ends them) instead of failing at start.
alive() {
    local status=0
    timeout 5 "$@" > "$work/out.txt" 2>&1 || status=$?
    [[ $status -eq 124 ]] || { cat "$work/out.txt" >&2; fail "$* ended with $status instead of running"; }
}
alive "$bin/tabvert-sheetview" "$fixture"
alive "$bin/tabvert-notepad" "$work/dates.csv"
mkdir -p "$work/app"
cp "$bin"/tabvert* "$work/app/"
(cd "$work/app" && alive ./tabvert)
[[ -f $work/app/test_00001.xls ]] || fail "tabvert wrote no test workbooks into its working folder"
echo "package: $(basename "$deb") unpacked, laid out and run from $work/root"
