#!/usr/bin/env bash
# Builds Velmora and opens its window on the shipped demo data: the two
# configuration files from demo/ and a generated image, demo.nb0, all in
# build-demo/demo, which is the tool's current folder. velmora-cli and
# velmora-script are built beside the window, for the README's examples.
# The build does not turn warnings into errors: a newer compiler than ours
# must not stop it (the test command does turn them into errors).
#   demo.sh            build, prepare the demo folder and open the window
#   demo.sh --prepare  build and prepare the demo folder only
set -euo pipefail
# The usage above, for --help; anything else unknown is a usage error.
usage() { sed -n '2,/^set -euo pipefail/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  "" | --prepare) ;;
  *) usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh demo
cmake --preset demo
cmake --build --preset demo -j "$(nproc)" \
  --target velmora velmora-cli velmora-script velmora-demo-image

mkdir -p build-demo/demo
cp demo/fwtypes.cfg demo/ppsize.cfg build-demo/demo/
[[ -f build-demo/demo/demo.nb0 ]] || build-demo/velmora-demo-image build-demo/demo/demo.nb0
[[ ${1:-} == --prepare ]] && exit 0
cd build-demo/demo
echo "Velmora runs in $(pwd); load demo.nb0 from there."
exec ../velmora
