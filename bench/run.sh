#!/usr/bin/env bash
# The Patch benchmark: makes random images of 1 MiB, 512 MiB and 1 GiB in
# build/bench-data (once), builds the benchmark and runs it where users keep
# images: the file system of build/ (512 MiB and 1 GiB), and, as root, a
# tmpfs, XFS without reflink, XFS with reflink, btrfs and btrfs compressed
# (512 MiB), each in a mount namespace of its own, the file systems in loop
# files, so the mounts go with it. Each round patches a fresh image (its
# first Patch), then the same image again, and a fresh one with the caches
# dropped, beside one warm and one cold read of the image and cp + sync of
# it; bytes read are counted from /proc/PID/io. Then it compares the peak
# memory of a copy of the smallest and the largest image, a sparse image,
# and last times the checksum by each path against zlib and ISA-L, and the
# Windows build's under Wine.
# Usage: bash bench/run.sh [ROUNDS]
set -euo pipefail
# The usage above, for --help; an unknown option is a usage error.
usage() { sed -n '2,/^set -euo pipefail/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
rounds=${1:-5}

bash scripts/install-deps.sh test
cmake --preset default >/dev/null
cmake --build --preset default --target patch_bench checksum_bench

data=build/bench-data
mkdir -p "$data"
for size in 1 512 1024; do
  [[ -f $data/image-${size}M.nb0 ]] || head -c "${size}M" /dev/urandom > "$data/image-${size}M.nb0"
done
# One that compresses (random bytes as base64 text), for compressed btrfs.
[[ -f $data/text-512M.nb0 ]] ||
  head -c 384M /dev/urandom | base64 -w0 | head -c 512M > "$data/text-512M.nb0"
data=$(realpath "$data")

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | xargs)," \
  "$(grep -qw vpclmulqdq /proc/cpuinfo && echo with || echo without) VPCLMULQDQ, $(uname -r)," \
  "$(free -g | awk '/^Mem:/ {print $2}') GiB of memory"
# The disk under build/: its device, model, size and whether it says it
# spins, and the file system's mount options.
disk=$(df --output=source "$data" | tail -n1)
echo "disk: $disk, model '$(lsblk -ndo MODEL "$disk" 2>/dev/null | xargs)'," \
  "$(lsblk -ndo SIZE "$disk" 2>/dev/null | xargs), rotational $(lsblk -ndo ROTA "$disk" 2>/dev/null | xargs)," \
  "$(findmnt -no FSTYPE,OPTIONS --target "$data" | xargs)"
echo "load at the start: $(cat /proc/loadavg)"
bench=$(realpath build/patch_bench)

for size in 512 1024; do
  echo
  echo "== $(df --output=fstype "$data" | tail -n1), $size MiB"
  mkdir -p "$data/run"
  "$bench" "$data/run" "$data/image-${size}M.nb0" "$rounds"
  rm -rf "$data/run"
done

# Runs the benchmark on a fresh file system of the kind named, in a mount
# namespace of its own: loop files are sparse, 3 GiB, in a folder of their
# own that goes when it ends.
on_fs() {
  local kind=$1 image=$2 work
  if [[ $(id -u) -ne 0 ]] || ! unshare -m true 2>/dev/null; then
    echo "no $kind here: needs root and mount namespaces" >&2
    return 0
  fi
  work=$(mktemp -d)
  mkdir "$work/mnt"
  local source=tmpfs options=size=3g
  if [[ $kind != tmpfs ]]; then
    truncate -s 3G "$work/fs.img"
    source=$work/fs.img options=loop
    case $kind in
      xfs-reflink) mkfs.xfs -q -m reflink=1 "$source" ;;
      xfs-no-reflink) mkfs.xfs -q -m reflink=0 "$source" ;;
      btrfs) mkfs.btrfs -q "$source" >/dev/null ;;
      btrfs-compressed) mkfs.btrfs -q "$source" >/dev/null; options=loop,compress-force=zstd ;;
    esac
  fi
  echo
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare -m sh -c 'mount -t "$1" -o "$2" "$3" "$4" &&
    echo "== $(findmnt -no FSTYPE,OPTIONS --target "$4")" && "$5" "$4" "$6" "$7"' \
    sh "$([[ $kind == tmpfs ]] && echo tmpfs || echo auto)" "$options" "$source" "$work/mnt" \
    "$bench" "$image" "$rounds" || echo "$kind: failed"
  rm -rf "$work"
}
on_fs tmpfs "$data/image-512M.nb0"
on_fs xfs-no-reflink "$data/image-512M.nb0"
on_fs xfs-reflink "$data/image-512M.nb0"
on_fs btrfs "$data/image-512M.nb0"
# Its map gives no evidence there: the proof reads the copy and the image.
on_fs btrfs-compressed "$data/text-512M.nb0"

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
echo "load at the end: $(cat /proc/loadavg)"
