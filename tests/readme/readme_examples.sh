#!/usr/bin/env bash
# Runs the examples of the README and of docs/ that start in the demo
# folder (each ```sh block whose first line is `cd build-demo/demo`), each in
# a fresh copy of that folder beside it, so that the demo folder stays as
# scripts/demo.sh left it. Every block must succeed, as a reader would run
# it; at least two must be found (velmora-cli's in the README and
# velmora-script's in docs/command-line.md).
# Run `bash scripts/demo.sh --prepare` first.
set -euo pipefail
cd "$(dirname "$0")/../.."
for f in build-demo/velmora-cli build-demo/velmora-script build-demo/demo/demo.nb0; do
  [[ -e $f ]] || { echo "$f is missing: run bash scripts/demo.sh --prepare first"; exit 2; }
done

blocks=$(mktemp -d)
trap 'rm -rf "$blocks"' EXIT
awk -v dir="$blocks" '
  /^```sh$/ { inside = 1; first = 1; next }
  /^```$/ { inside = 0; next }
  inside && first { first = 0; keep = ($0 ~ /^cd build-demo\/demo([ &]|$)/); if (keep) n++ }
  inside && keep { print > (dir "/" n ".sh") }
' README.md docs/*.md
found=$(find "$blocks" -name '*.sh' | wc -l)
[[ $found -ge 2 ]] || { echo "README.md and docs/ have $found examples in the demo folder, not 2 or more"; exit 1; }

for block in "$blocks"/*.sh; do
  copy=build-demo/readme-example-$(basename "$block" .sh)
  rm -rf "$copy"
  mkdir "$copy"
  cp build-demo/demo/fwtypes.cfg build-demo/demo/ppsize.cfg build-demo/demo/demo.nb0 "$copy"/
  sed -i "s#^cd build-demo/demo#cd $copy#" "$block"
  echo "== README example $(basename "$block"):"
  cat "$block"
  echo "-- output:"
  bash -e -o pipefail "$block" || { echo "README example failed with $?"; exit 1; }
  rm -rf "$copy"
done
echo "README examples: $found ran"
