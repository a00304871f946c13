#!/usr/bin/env bash
# Runs a command with VELMORA_REFLINK_DIR set to an empty folder on an XFS
# file system with reflink (a loop file, mounted in a mount namespace of the
# command's own, so the mount goes with it), where a copy can be a clone.
# Needs root, util-linux and xfsprogs; without them the command runs with
# the variable unset, and the tests that need the folder say they skipped.
# Usage: on_xfs.sh COMMAND [ARGS...]
set -euo pipefail
if [[ $(id -u) -ne 0 ]] || ! command -v mkfs.xfs >/dev/null ||
   ! unshare -m true 2>/dev/null; then
  echo "on_xfs.sh: no XFS here (needs root, mkfs.xfs and mount namespaces)" >&2
  exec "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 3 GiB, sparse: room for the benchmark's large image and its clones.
truncate -s 3G "$work/xfs.img"
mkfs.xfs -q -m reflink=1 "$work/xfs.img"
mkdir "$work/mnt"
export VELMORA_REFLINK_DIR=$work/mnt
# shellcheck disable=SC2016  # expanded by the inner shell
unshare -m sh -c 'mount -o loop "$1" "$2" && chmod 1777 "$2" && shift 2 && exec "$@"' \
  sh "$work/xfs.img" "$work/mnt" "$@"
