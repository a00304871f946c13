#!/usr/bin/env bash
# Installs the Debian packages that a job needs, if any is missing; needs
# root (or sudo) only when something is.
#   install-deps.sh demo      build and open the Linux window
#   install-deps.sh test      build and pass every test (Linux, Wine, fuzzing)
#   install-deps.sh package   make the .deb and the Windows zip
# Several jobs may be named at once.
set -euo pipefail
# The usage above, for --help and for a job it does not know.
usage() { sed -n '2,/^set -euo pipefail/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
esac

demo=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev qt6-translations-l10n fonts-dejavu-core
  nlohmann-json3-dev
)
# The page: the core compiled to WebAssembly by Debian's Emscripten.
web=(emscripten node-acorn)
test=(
  "${demo[@]}"
  clang-format clang-tidy shellcheck python3-pyflakes
  libgtest-dev zlib1g-dev python3
  xvfb xauth xdotool imagemagick
  # a real drop onto the window from a test's own XDND source
  python3-xlib
  # the accessibility bus, read as a screen reader does
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
  util-linux strace e2fsprogs acl attr xfsprogs btrfs-progs
  # the power-cut test's file system that forgets what was not flushed
  fuse python3-fusepy
  # the checksum benchmark's yardstick
  libisal-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix googletest wine wine64
  # to check the packages
  lintian desktop-file-utils appstream unzip man-db
  # the page, driven in a real browser and checked
  "${web[@]}" chromium chromium-driver python3-selenium tidy
  # the page's explorer draws and shrinks its sequences
  python3-hypothesis
  # the file system model's differential test draws and shrinks its own
  librapidcheck-dev
)
package=(
  "${demo[@]}"
  dpkg-dev file python3 git
  g++-mingw-w64-x86-64-posix
  # the Windows installer, the same bytes each time
  wixl msitools faketime
  "${web[@]}"
)

[[ $# -gt 0 ]] || { usage >&2; exit 2; }
wanted=()
for job in "$@"; do
  case $job in
    demo) wanted+=("${demo[@]}") ;;
    test) wanted+=("${test[@]}") ;;
    package) wanted+=("${package[@]}") ;;
    *) { usage; echo "install-deps.sh: unknown job: $job"; } >&2; exit 2 ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
