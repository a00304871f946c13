#!/usr/bin/env bash
# Builds Velmora with warnings as errors and runs every test, fuzzes the
# configuration loader for a minute, cross-builds the Windows executables and
# runs their tests under Wine, then builds it again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test once more.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== build and test"
run_suite build

echo "== fuzz the configuration loader for a minute (Clang, libFuzzer, ASan+UBSan)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON -DVELMORA_QT=OFF -DBUILD_TESTING=OFF -DVELMORA_WERROR=ON
cmake --build build-fuzz -j "$jobs" --target velmora_config_fuzz
corpus=$(mktemp -d)
cp config/fuzz_corpus/* "$corpus"/
build-fuzz/velmora_config_fuzz -max_total_time=60 -dict=config/fuzz.dict -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ "$corpus"
rm -rf "$corpus"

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
export DISPLAY=:$(cat "$wine_home/display")
wineboot --init
wineserver -w
run_suite build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
wineserver -k 2>/dev/null || true
kill "$xvfb"
unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES DISPLAY

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
run_suite build-sanitize -DVELMORA_SANITIZE=ON
