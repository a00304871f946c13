#!/usr/bin/env bash
# Runs a command with VELMORA_REFLINK_DIR set to an empty folder on a file
# system that shares blocks between files (XFS with reflink, or btrfs), in a
# loop file mounted in a mount namespace of the command's own, so the mount
# goes with it: there a copy can be a clone. Needs root, util-linux and
# xfsprogs (btrfs-progs); without them the command runs with the variable
# unset, and the tests that need the folder say they skipped (with CI=true,
# the test command's setting, it fails instead).
# Usage: with_reflink_fs.sh [--btrfs] COMMAND [ARGS...]
# MOUNT_OPTIONS, when set, is added to the loop mount's options (for
# example compress=zstd on btrfs).
set -euo pipefail
fs=xfs
if [[ ${1:-} == --btrfs ]]; then
  fs=btrfs
  shift
fi
if [[ $(id -u) -ne 0 ]] || ! command -v "mkfs.$fs" >/dev/null ||
   ! unshare -m true 2>/dev/null; then
  echo "with_reflink_fs.sh: no $fs here (needs root, mkfs.$fs and mount namespaces)" >&2
  # The test command installs all of that: there, its absence is a failure.
  [[ ${CI:-} == true ]] && exit 1
  exec "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 3 GiB, sparse: room for the benchmark's large image and its copies.
truncate -s 3G "$work/fs.img"
if [[ $fs == xfs ]]; then
  mkfs.xfs -q -m reflink=1 "$work/fs.img"
else
  mkfs.btrfs -q "$work/fs.img" >/dev/null
fi
mkdir "$work/mnt"
export VELMORA_REFLINK_DIR=$work/mnt
# shellcheck disable=SC2016  # expanded by the inner shell
unshare -m sh -c 'mount -o "loop$3" "$1" "$2" && chmod 1777 "$2" && shift 3 && exec "$@"' \
  sh "$work/fs.img" "$work/mnt" "${MOUNT_OPTIONS:+,$MOUNT_OPTIONS}" "$@"
