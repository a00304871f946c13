#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Velmora
# need, if any is missing. Needs root (or sudo) only when something is.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format clang-tidy shellcheck python3-pyflakes
  qt6-base-dev libgl-dev qt6-translations-l10n
  libgtest-dev nlohmann-json3-dev zlib1g-dev
  python3
  xvfb xauth xdotool fonts-dejavu-core
  util-linux strace e2fsprogs acl attr
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix googletest wine wine64 imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
