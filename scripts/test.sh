#!/usr/bin/env bash
# Checks formatting and lints the shell and Python scripts, builds Velmora
# with warnings as errors and runs every test, runs clang-tidy over that
# build, fuzzes the configuration loader for a minute, makes the .deb and the
# Windows zip and checks, installs and opens them, cross-builds the Windows
# executables and runs their tests under Wine, builds again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test once
# more, and last makes the packages twice more to show they are
# reproducible. Each build is a preset of CMakePresets.json.
#   test.sh          all of that; no options
set -euo pipefail
# The usage above, for --help; anything else unknown is a usage error.
usage() { sed -n '2,/^set -euo pipefail/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  "") ;;
  *) usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
# Every scenario runs here: one whose machine lacks what it needs (strace,
# root, a mount namespace, XFS, FUSE) fails and names it instead of
# skipping, and install-deps.sh installs all of it.
export CI=true

bash scripts/install-deps.sh test package

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== every include points down a floor"
python3 scripts/check_floors.py

echo "== shellcheck and pyflakes"
git ls-files '*.sh' | xargs shellcheck
# Debian's Python, which has pyflakes, whatever python3 comes first on PATH.
git ls-files '*.py' | xargs /usr/bin/python3 -m pyflakes

jobs=$(nproc)
run_suite() {
  local preset=$1
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

echo "== build and test"
run_suite default

echo "== the page: built with Emscripten, checked by tidy, driven in headless Chromium"
bash scripts/build_web.sh
tidy -q -e dist/velmora-*.html
# Its screenshots at each box stay in build-web/shots.
VELMORA_PAGE=$(ls dist/velmora-*.html) VELMORA_CLI=build/velmora-cli VELMORA_SHOTS=build-web/shots \
  /usr/bin/python3 -m unittest -v tests/web/page_test.py
# Random sequences of a user's steps and another tab's writes, the same ones
# each run (VELMORA_EXPLORE_FRESH=1 explores new ones), judged by the files' history.
VELMORA_PAGE=$(ls dist/velmora-*.html) /usr/bin/python3 -m unittest -v tests/web/page_explorer.py

echo "== the README's examples, on what scripts/demo.sh builds"
bash scripts/demo.sh --prepare
bash tests/readme/readme_examples.sh

echo "== clang-tidy over the Linux build"
# The sources of the Linux build, each checked against its compile command;
# the Windows-only files are the cross build's.
# The page's binding is the Emscripten build's.
git ls-files '*.cpp' | grep -v -e 'win32' -e '_fuzz\.cpp$' -e '^web/' |
  xargs -P "$jobs" -n 4 clang-tidy -p build --quiet

echo "== fuzz the configuration loader for a minute (Clang, libFuzzer, ASan+UBSan)"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
corpus=$(mktemp -d)
cp config/fuzz_corpus/* "$corpus"/
build-fuzz/velmora_config_fuzz -max_total_time=60 -dict=config/fuzz.dict -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ "$corpus"
rm -rf "$corpus"

echo "== packages: make, check with lintian, install and open"
bash scripts/package.sh
lintian --allow-root --fail-on error,warning dist/velmora_*_amd64.deb
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash tests/package/installed_test.sh dist/velmora_*_amd64.deb

echo "== Windows: cross-build with MinGW-w64, run the tests under Wine"
# A Wine prefix of this run's own, made before the tests start; no Mono or
# Gecko installers, no debug output.
wine_home=$(mktemp -d)
export WINEPREFIX=$wine_home/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Every Wine program of this stage shares one X server: the first program of
# a prefix fixes the display driver for all that run with it, so a window
# test started beside a test without a display would get no window at all.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$wine_home/display" 2>/dev/null &
xvfb=$!
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$wine_home"' EXIT
for _ in $(seq 100); do
  [[ -s $wine_home/display ]] && break
  sleep 0.1
done
[[ -s $wine_home/display ]] || { echo "Xvfb did not start"; exit 1; }
DISPLAY=:$(cat "$wine_home/display")
export DISPLAY
# The prefix's server and its services (services.exe, winedevice.exe, …)
# stay up for the whole stage, started here with nothing of a test open.
# Otherwise the first program after an idle moment starts them again, they
# inherit its standard output, and a test that reads that pipe to its end
# waits on them long after the program has ended.
mkdir "$WINEPREFIX"
wineserver -p
wineboot --init </dev/null >/dev/null 2>&1
run_suite windows
echo "== the Windows zip: velmora.exe from it, on its example, under Wine"
zipped=$(mktemp -d)
unzip -q dist/velmora-*-win64.zip -d "$zipped"
VELMORA_EMULATOR=wine bash tests/smoke/window_smoke.sh "$zipped"/velmora-*/velmora.exe \
  "$(echo "$zipped"/velmora-*/example)"
# velmora-script.exe from it too, on the same example.
(cd "$zipped"/velmora-*/example && printf 'load demo.nb0\nselect-type 0\nstate\n' |
  wine ../velmora-script.exe | tr -d '\r' | grep '"items":\["Aurora M1"' >/dev/null) ||
  { echo "FAIL: velmora-script.exe from the zip"; exit 1; }
rm -rf "$zipped"
echo "== the Windows installer under Wine: install, upgrade, Open with, uninstall"
# The same commit built at a lower version, to be upgraded from.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) bash packaging/windows/msi.sh \
  build-release-win/msi 0.0.1 build-release-win/velmora-lower.msi
bash tests/package/msi_test.sh dist/velmora-*-win64.msi build-release-win/velmora-lower.msi
wineserver -k 2>/dev/null || true
kill "$xvfb"
unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES DISPLAY

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
run_suite sanitize

echo "== packages are reproducible: two builds in two folders, byte for byte"
bash scripts/package.sh --check-reproducible
