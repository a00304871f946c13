#!/usr/bin/env bash
# Builds Velmora and opens its window on the shipped demo data: the two
# configuration files from demo/ and a generated image, demo.nb0, all in
# build/demo, which is the tool's current folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh demo
cmake --preset demo
cmake --build --preset demo -j "$(nproc)" --target velmora velmora-demo-image

mkdir -p build/demo
cp demo/fwtypes.cfg demo/ppsize.cfg build/demo/
[[ -f build/demo/demo.nb0 ]] || build/velmora-demo-image build/demo/demo.nb0
cd build/demo
echo "Velmora runs in $(pwd); load demo.nb0 from there."
exec ../velmora
