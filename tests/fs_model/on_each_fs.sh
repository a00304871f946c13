#!/usr/bin/env bash
# Runs the file system model's differential test (or any command) once on
# each of tmpfs, ext4, XFS with reflink and btrfs, each a fresh file system
# (tmpfs, or a loop file) mounted in a mount namespace of the command's own,
# with VELMORA_FS_MODEL_DIR set to a folder on it. Says which file systems
# it mounted and how each run went; fails when a run fails or when it
# mounted none. Needs root, util-linux, e2fsprogs, xfsprogs and btrfs-progs;
# a file system it cannot make is skipped, and with CI=true (the test
# command's setting) is a failure.
# Usage: on_each_fs.sh [--only FS] COMMAND [ARGS...]
#   --only FS   one of tmpfs, ext4, xfs, btrfs
set -euo pipefail
usage() { sed -n '2,/^set -euo pipefail/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; }
only=""
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  --only) only=${2:?}; shift 2 ;;
  -*) { usage; echo "on_each_fs.sh: unknown option: $1"; } >&2; exit 2 ;;
esac
[[ $# -gt 0 ]] || { usage >&2; exit 2; }

if [[ $(id -u) -ne 0 ]] || ! unshare -m true 2>/dev/null; then
  echo "on_each_fs.sh: no file system mounted (needs root and mount namespaces)" >&2
  [[ ${CI:-} == true ]] && exit 1
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mounted=()
failed=()
missing=()
for fs in tmpfs ext4 xfs btrfs; do
  [[ -z $only || $only == "$fs" ]] || continue
  mkdir -p "$work/$fs"
  source=tmpfs
  options=size=256m
  if [[ $fs != tmpfs ]]; then
    if ! command -v "mkfs.$fs" >/dev/null; then
      missing+=("$fs")
      continue
    fi
    source=$work/$fs.img
    options=loop
    # 512 MiB, sparse: the smallest XFS and btrfs accept with room to spare.
    truncate -s 512M "$source"
    case $fs in
      ext4) mkfs.ext4 -q -b 4096 "$source" ;;
      xfs) mkfs.xfs -q -m reflink=1 "$source" ;;
      btrfs) mkfs.btrfs -q "$source" >/dev/null ;;
    esac
  fi
  echo "on_each_fs.sh: $fs"
  # The inner shell ends with 90 when the mount fails.
  # shellcheck disable=SC2016  # expanded by the inner shell
  if unshare -m sh -c '{ mount -t "$1" -o "$2" "$3" "$4" || exit 90; } && chmod 1777 "$4" &&
                       VELMORA_FS_MODEL_DIR=$4 && export VELMORA_FS_MODEL_DIR &&
                       shift 4 && exec "$@"' \
    sh "$fs" "$options" "$source" "$work/$fs" "$@"; then
    mounted+=("$fs")
  else
    status=$?
    if [[ $status -eq 90 ]]; then
      missing+=("$fs")
    else
      mounted+=("$fs")
      failed+=("$fs (status $status)")
    fi
  fi
  [[ $fs == tmpfs ]] || rm -f "$source"
done

echo "on_each_fs.sh: ran on: ${mounted[*]:-none}"
[[ ${#missing[@]} -eq 0 ]] || echo "on_each_fs.sh: could not make or mount: ${missing[*]}"
[[ ${#failed[@]} -eq 0 ]] || echo "on_each_fs.sh: failed on: ${failed[*]}"
[[ ${#mounted[@]} -gt 0 ]] || exit 1
[[ ${#failed[@]} -eq 0 ]] || exit 1
[[ ${#missing[@]} -eq 0 || ${CI:-} != true ]] || exit 1
