#!/usr/bin/env bash
# The Patch benchmark: makes random images of 1 MiB, 64 MiB, 512 MiB and 1 GiB in
# build/bench-data (once), builds the benchmark and runs it on the three large
# ones on the file system of build/ (each way of copying: the tool's own
# choice, then the kernel's copy and the pipeline forced), then again on XFS
# with reflink and on btrfs in loop files (as root, where xfsprogs and
# btrfs-progs are installed), where the copy is a clone; compares the peak
# memory of a copy of the smallest and the largest image; and last times the
# checksum by each path against zlib and ISA-L, and the Windows build's
# under Wine.
#   run.sh          eleven rounds of each measurement
#   run.sh ROUNDS   that many
set -euo pipefail
# The usage above, for --help; an unknown option is a usage error.
usage() { sed -n '2,/^set -euo pipefail/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
rounds=${1:-11}

bash scripts/install-deps.sh test
cmake --preset default >/dev/null
cmake --build --preset default --target patch_bench checksum_bench

data=build/bench-data
mkdir -p "$data"
for size in 1 64 512 1024; do
  [[ -f $data/image-${size}M.nb0 ]] || head -c "${size}M" /dev/urandom > "$data/image-${size}M.nb0"
done
# One that compresses (random bytes as base64 text), for compressed btrfs.
[[ -f $data/text-512M.nb0 ]] ||
  head -c 384M /dev/urandom | base64 -w0 | head -c 512M > "$data/text-512M.nb0"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | xargs)," \
  "$(grep -qw vpclmulqdq /proc/cpuinfo && echo with || echo without) VPCLMULQDQ, $(uname -r)"
# The disk under build/: its device, model, size and whether it says it
# spins, and the file system's mount options.
disk=$(df --output=source "$data" | tail -n1)
echo "disk: $disk, model '$(lsblk -ndo MODEL "$disk" 2>/dev/null | xargs)'," \
  "$(lsblk -ndo SIZE "$disk" 2>/dev/null | xargs), rotational $(lsblk -ndo ROTA "$disk" 2>/dev/null | xargs)," \
  "$(findmnt -no FSTYPE,OPTIONS --target "$data" | xargs)"
bench=$(realpath build/patch_bench)
for way in clone kernel pipeline; do
  for size in 64 512 1024; do
    echo
    echo "== $(df --output=fstype "$data" | tail -n1), first way $way"
    "$bench" --way="$way" "$data/image-${size}M.nb0" "$rounds"
  done
done

# The same images on a file system that clones, in a folder of the
# benchmark's own there.
# btrfs also compressed, with the image that compresses: its map gives no
# evidence there, and the proof reads the copy and the image.
for fs in xfs btrfs btrfs-compressed; do
  flag=()
  options=
  images="image-64M image-512M image-1024M"
  [[ $fs == btrfs* ]] && flag=(--btrfs)
  [[ $fs == btrfs-compressed ]] && options=compress-force=zstd images=text-512M
  echo
  # shellcheck disable=SC2016  # expanded by the inner shell
  MOUNT_OPTIONS=$options tests/reflink/with_reflink_fs.sh "${flag[@]}" bash -c '
    [[ -n ${VELMORA_REFLINK_DIR:-} ]] || exit 0
    for image in $4; do
      cp "$2/$image.nb0" "$VELMORA_REFLINK_DIR/"
      echo
      echo "== $(findmnt -no FSTYPE,OPTIONS --target "$VELMORA_REFLINK_DIR") in a loop file"
      "$1" "$VELMORA_REFLINK_DIR/$image.nb0" "$3"
      rm -f "$VELMORA_REFLINK_DIR"/*
    done' bash "$bench" "$(realpath "$data")" "$rounds" "$images"
done

echo
echo "== a sparse image on $(df --output=fstype "$data" | tail -n1)"
"$bench" --sparse "$data" "$rounds"

echo
"$bench" --memory "$data/image-1M.nb0" "$data/image-1024M.nb0"

echo
build/checksum_bench "$rounds"
# The Windows build's own checksum under Wine, in a Wine prefix of its own.
if command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target checksum_bench
  wine_home=$(mktemp -d)
  trap 'rm -rf "$wine_home"' EXIT
  echo
  echo "== the Windows build under Wine"
  WINEPREFIX=$wine_home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wine build-win/checksum_bench.exe "$rounds"
  WINEPREFIX=$wine_home wineserver -k 2>/dev/null || true
fi
