#!/bin/bash
# Builds Velmora's page, dist/velmora-VERSION.html (one file, the core in
# WebAssembly inside it), with Debian's emscripten; nothing is downloaded.
# Usage: scripts/build_web.sh [BUILD_FOLDER]
set -euo pipefail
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
