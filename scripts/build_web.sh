#!/bin/bash
# Builds Velmora's page, dist/velmora-VERSION.html (one file, the core in
# WebAssembly inside it), with Debian's emscripten; nothing is downloaded.
#   build_web.sh                the build in build-web/
#   build_web.sh BUILD_FOLDER   the build in that folder
set -euo pipefail
# The usage above, for --help; an unknown option is a usage error.
usage() { sed -n '2,/^set -euo pipefail/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[[ $# -le 1 ]] || { usage >&2; exit 2; }
cd "$(dirname "$0")/.."
build=${1:-build-web}
# emcc runs the first python3 on PATH and needs Debian's Node modules for
# its optimiser.
export EMSDK_PYTHON=/usr/bin/python3
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S web -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build"
mkdir -p dist
cp "$build"/velmora-*.html dist/
ls dist/velmora-*.html
