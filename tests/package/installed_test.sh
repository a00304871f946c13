#!/usr/bin/env bash
# Installs the Debian package, checks its desktop files with the desktop's
# own validators, opens the installed window in a folder holding the demo
# files and closes it with Exit, opens it again through the desktop entry's
# launcher on an image in another folder and checks that it came up in the
# image's folder (also one whose name ends in a line break), that a gone
# folder gets an error box, and that from the menu it comes up in the
# user's own copy of the example, made once; then removes the package. Needs root and an X display
# (run it under xvfb-run).
# Usage: installed_test.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
app=org.velmora.Velmora

dpkg -i "$deb"
trap 'dpkg -r velmora >/dev/null' EXIT

echo "== what the package installed"
# Qt's Russian texts come with it, as the window's dialogs need them.
dpkg-deb -f "$deb" Depends | grep -q 'qt6-translations-l10n'
test -f /usr/share/qt6/translations/qtbase_ru.qm
desktop-file-validate "/usr/share/applications/$app.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$app.metainfo.xml"
for size in 16 24 32 48 64 128 256; do
  test -f "/usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
done
test -f /usr/share/man/man1/velmora.1.gz
test -f /usr/share/man/man1/velmora-cli.1.gz
# The command line companion, on the example.
(cd /usr/share/velmora/example && velmora-cli show demo.nb0 | grep -q '^\* ')
test -f /usr/share/doc/velmora/copyright
# The MIME type reached the desktop's database through dpkg's triggers.
grep -q 'application/x-nb0-firmware:\*\.nb0' /usr/share/mime/globs2
launcher=$(sed -n 's/^Exec=\([^ ]*\) %f$/\1/p' "/usr/share/applications/$app.desktop")
test -x "$launcher"

echo "== the installed window, opened and closed with Exit"
"$root/tests/smoke/window_smoke.sh" /usr/bin/velmora /usr/share/velmora/example

echo "== opened on an image from another folder"
images=$(mktemp -d)
elsewhere=$(mktemp -d)
trap 'dpkg -r velmora >/dev/null; rm -rf "$images" "$elsewhere"' EXIT
cp /usr/share/velmora/example/fwtypes.cfg /usr/share/velmora/example/ppsize.cfg \
   /usr/share/velmora/example/demo.nb0 "$images/"
# Opens the window through the launcher from $elsewhere with the given
# arguments, checks the folder it started in, and closes it with Exit.
launch() {
  local expected=$1
  shift
  (cd "$elsewhere" && exec "$launcher" "$@") &
  local pid=$! window=""
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n1 || true)
    [[ -n $window ]] && break
    sleep 0.1
  done
  [[ -n $window ]] || { echo "no window through the launcher"; kill "$pid"; exit 1; }
  # Compared as files: a name read back through $(…) loses its line breaks.
  echo "started in $(readlink "/proc/$pid/cwd")"
  [[ /proc/$pid/cwd -ef $expected ]] || { echo "expected $expected"; kill "$pid"; exit 1; }
  xdotool mousemove --window "$window" 157 276 click 1
  wait "$pid"
}
launch "$images" "$images/demo.nb0"

echo "== an image in a folder whose name ends in a line break: that folder"
# Beside it, the folder of the same name without the line break holds other
# files: starting there would read another configuration.
mkdir "$images/fw" "$images/fw"$'\n'
cp "$images/demo.nb0" "$images/fwtypes.cfg" "$images/ppsize.cfg" "$images/fw"$'\n'/
cp "$images/fwtypes.cfg" "$images/ppsize.cfg" "$images/fw/"
launch "$images/fw"$'\n' "$images/fw"$'\n'/demo.nb0

# The launcher given `file`: an error box and no window, closed with Enter,
# and the launcher's status 1.
refused() {
  (cd "$elsewhere" && exec "$launcher" "$1") &
  local pid=$! box="" status=0
  for _ in $(seq 100); do
    box=$(xdotool search --onlyvisible --name '^Ошибка$' 2>/dev/null | head -n1 || true)
    [[ -n $box ]] && break
    sleep 0.1
  done
  [[ -n $box ]] || { echo "no error box from the launcher"; kill "$pid"; exit 1; }
  [[ -z $(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null || true) ]] ||
    { echo "the window started all the same"; exit 1; }
  xdotool windowfocus --sync "$box" key Return
  wait "$pid" || status=$?
  [[ $status == 1 ]] || { echo "the launcher ended with $status, not 1"; exit 1; }
}

echo "== an image whose folder is gone: an error box, no window"
refused "$images/gone/demo.nb0"

echo "== an image in a folder without the two files: the launcher's box names that folder"
mkdir "$images/bare"
cp "$images/demo.nb0" "$images/bare/"
refused "$images/bare/demo.nb0"

echo "== from the menu, in a folder without the two files: the user's own example"
home=$(mktemp -d)
trap 'dpkg -r velmora >/dev/null; rm -rf "$images" "$elsewhere" "$home"' EXIT
own="$home/.local/share/velmora/example"
HOME=$home launch "$own"
cmp "$own/demo.nb0" /usr/share/velmora/example/demo.nb0
test -w "$own/demo.nb0"
# Made once: what the user did there stays.
echo changed > "$own/demo.nb0"
HOME=$home launch "$own"
[[ $(cat "$own/demo.nb0") == changed ]] || { echo "the user's example was overwritten"; exit 1; }
# XDG_DATA_HOME, where it is set.
XDG_DATA_HOME="$home/data" launch "$home/data/velmora/example"
echo "installed package: all checks passed"
