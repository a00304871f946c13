#!/usr/bin/env bash
# The Patch benchmark: makes random images of 1 MiB, 64 MiB and 1 GiB in
# build/bench-data (once), builds the benchmark and runs it on the two large
# ones, then compares the peak memory of a copy of the smallest and the
# largest. Usage: bash bench/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}

bash scripts/install-deps.sh test
cmake --preset default >/dev/null
cmake --build --preset default --target patch_bench

data=build/bench-data
mkdir -p "$data"
for size in 1 64 1024; do
  [[ -f $data/image-${size}M.nb0 ]] || head -c "${size}M" /dev/urandom > "$data/image-${size}M.nb0"
done

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | xargs)," \
  "$(stat -f -c %T "$data") file system, $(uname -r)"
for size in 64 1024; do
  echo
  build/patch_bench "$data/image-${size}M.nb0" "$rounds"
done
echo
build/patch_bench --memory "$data/image-1M.nb0" "$data/image-1024M.nb0"
