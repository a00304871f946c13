#!/usr/bin/env bash
# Installs the Windows installer under Wine, in a fresh prefix, as a user
# would, and checks it: what it holds is read from its own tables (File,
# Registry, Shortcut) and looked for where it must be; what it does is seen
# once, live: an upgrade from the same commit built at a lower version, the
# launcher on an image in another folder and from the Start menu,
# velmora-cli.exe and velmora-script.exe from the installed folder, an
# uninstall that leaves nothing of the installer's (the user's own copy of
# the example stays), and an upgrade over a Patched and over an untouched
# example.
# Needs an X display (run it under xvfb-run).
# Usage: msi_test.sh VELMORA.msi LOWER.msi
set -euo pipefail
msi=$(realpath "$1")
lower=$(realpath "$2")
work=$(mktemp -d)
# Wine writes menu and MIME entries into $HOME: a temporary one, and
# winemenubuilder.exe (which does that, and which a shortcut starts) off.
export HOME=$work/home WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
mkdir -p "$HOME"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Patches the installed example where it lies, as Patch leaves it (a new
# file under its name), and writes a checksum file beside it.
patch_example() {
  cp "$installed/example/demo.nb0" "$work/patched.nb0"
  printf '\x34\x12' | dd of="$work/patched.nb0" bs=1 seek=4 conv=notrunc status=none
  mv "$work/patched.nb0" "$installed/example/demo.nb0"
  echo 12345678 >"$installed/example/demo_nb0.crc"
}
# After an upgrade: the example as shipped, and no checksum file of the
# user's beside it.
example_as_shipped() {
  cmp -s "$installed/example/demo.nb0" "$shipped" || fail "$1: the example is not the one shipped"
  [[ ! -e $installed/example/demo_nb0.crc ]] || fail "$1: a checksum file is left beside the example"
}

wineboot --init
wineserver -w
msiexec() { timeout 300 wine msiexec "$@"; }
# A Windows folder of the prefix as a Linux path.
unix() { winepath -u "$(wine cmd /c echo "$1" | tr -d '\r')"; }
local_data=$(unix '%LOCALAPPDATA%')
app_data=$(unix '%APPDATA%')
installed=$local_data/Programs/Velmora
# A table of the installer, without its header lines, each field ended by
# the unit separator (a tab would let read run empty fields together).
table() { msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r' | tr '\t' '\037'; }
# The default value (name "") or the named value of a key under HKCU.
reg_value() {
  local key=$1 name=$2 out
  if [[ -z $name ]]; then
    out=$(wine reg query "HKCU\\$key" /ve 2>/dev/null | tr -d '\r') || return 1
  else
    out=$(wine reg query "HKCU\\$key" /v "$name" 2>/dev/null | tr -d '\r') || return 1
  fi
  sed -n 's/^ *[^ ].*REG_[A-Z_]* *//p' <<<"$out" | grep -v '^(value not set)$' | head -n1
}

echo "== the lower version, then this one over it"
msiexec /i "$lower" /qn || fail "the lower version did not install"
lower_code=$(msiinfo export "$lower" Property | sed -n 's/^ProductCode\t//p' | tr -d '\r')
code=$(msiinfo export "$msi" Property | sed -n 's/^ProductCode\t//p' | tr -d '\r')
[[ $lower_code != "$code" ]] || fail "the two versions have one product code"
wine reg query 'HKCU\Software\Velmora\Installer' >/dev/null || fail "the lower version left no trace"
# The user Patches the installed example and writes its checksum file.
shipped=$work/shipped.nb0
cp "$installed/example/demo.nb0" "$shipped"
patch_example

echo "== an upgrade that fails keeps the lower version"
# This installer with one action more, which fails right after the
# installation starts; removing the lower version comes only after
# everything else, so it is never reached. (Wine restores no file on a
# rollback, so a failure after the files were written is Windows' to show.)
broken=$work/broken.msi
cp "$msi" "$broken"
printf 'Action\tType\tSource\tTarget\ns72\ti2\tS72\tS255\nCustomAction\tAction\nVelmoraTestFails\t19\t\tA failure planted by msi_test.sh\n' \
  >"$work/CustomAction.idt"
initialize=$(table InstallExecuteSequence | awk -F$'\037' '$1 == "InstallInitialize" { print $3 }')
msibuild "$broken" -i "$work/CustomAction.idt" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('VelmoraTestFails', $((initialize + 1)))"
! msiexec /i "$broken" /qn || fail "the broken upgrade said it installed"
wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$lower_code" >/dev/null ||
  fail "the failed upgrade removed the lower version"
for kept in velmora.exe velmora-cli.exe example/demo.nb0; do
  [[ -f $installed/$kept ]] || fail "the failed upgrade removed $kept"
done

msiexec /i "$msi" /qn || fail "the upgrade did not install"
example_as_shipped "the upgrade over a Patched example"
# Wine keeps the Apps entries of every product under HKLM; the product itself
# is registered for this user alone, with its icon.
apps=$(wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code" | tr -d '\r') ||
  fail "no Apps entry for $code"
! wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$lower_code" >/dev/null 2>&1 ||
  fail "the lower version is still installed beside the upgrade"
version=$(msiinfo export "$msi" Property | sed -n 's/^ProductVersion\t//p' | tr -d '\r')
grep -q "DisplayVersion *REG_SZ *$version" <<<"$apps" || fail "the Apps entry has no version $version"
grep -q "Publisher *REG_SZ *The Velmora authors" <<<"$apps" || fail "the Apps entry has no publisher"
icon=$(wine reg query 'HKCU\Software\Microsoft\Installer\Products' /s | tr -d '\r' |
  sed -n 's/^ *ProductIcon *REG_SZ *//p')
[[ $(wc -l <<<"$icon") == 1 ]] || fail "not one product for this user: $icon"
[[ -f $(winepath -u "$icon") ]] || fail "the product's icon $icon is not there"

echo "== every file of the File table in its place"
declare -A folder_of=([INSTALLDIR]="$installed" [EXAMPLEDIR]="$installed/example")
declare -A component_dir
while IFS=$'\037' read -r component _ directory _; do
  component_dir[$component]=$directory
done < <(table Component)
files=0
while IFS=$'\037' read -r _ component name _; do
  long=${name#*|}
  path=${folder_of[${component_dir[$component]}]}/$long
  [[ -f $path ]] || fail "$long is not in ${component_dir[$component]}"
  files=$((files + 1))
done < <(table File)
[[ $files -ge 9 ]] || fail "only $files files in the File table"
echo "$files files"

echo "== every value of the Registry table"
windows_installed="$(wine winepath -w "$installed" | tr -d '\r')\\"
values=0
while IFS=$'\037' read -r _ root key name value _; do
  [[ $root == 1 ]] || fail "a registry value outside HKEY_CURRENT_USER: $key"
  want=${value//\[INSTALLDIR\]/$windows_installed}
  want=${want#\#}
  got=$(reg_value "$key" "$name") || fail "no value $key\\$name"
  if [[ $want =~ ^[0-9]+$ ]]; then
    [[ $((got)) == "$want" ]] || fail "$key\\$name is $got, not $want"
  else
    [[ $got == "$want" ]] || fail "$key\\$name is '$got', not '$want'"
  fi
  values=$((values + 1))
done < <(table Registry)
echo "$values values"
# "Open with" only: no default program for .nb0 is taken.
[[ -z $(reg_value 'Software\Classes\.nb0' '' || true) ]] || fail ".nb0 got a default program"

echo "== the Start-menu shortcut"
while IFS=$'\037' read -r _ directory name _ target _; do
  [[ $directory == ProgramMenuFolder ]] || fail "a shortcut outside the Start menu"
  [[ $target == '[INSTALLDIR]velmora-open.exe' ]] || fail "the shortcut starts $target"
  link="$app_data/Microsoft/Windows/Start Menu/Programs/${name#*|}.lnk"
  [[ -f $link ]] || fail "no $link"
done < <(table Shortcut)

echo "== velmora-cli.exe from the installed folder"
said=$(cd "$installed" && wine ./velmora-cli.exe --version | tr -d '\r')
[[ $said == *"$version"* ]] || fail "velmora-cli.exe says $said"

echo "== velmora-script.exe from the installed folder, on the example"
said=$(cd "$installed/example" && printf 'load demo.nb0\nselect-type 0\nstate\n' |
  wine ../velmora-script.exe | tr -d '\r')
[[ $said == *'"items":["Aurora M1"'* && $said == *'{"end":{"exit_code":0}}'* ]] ||
  fail "velmora-script.exe says $said"

# Starts the launcher from `from` with the given arguments, expects the
# Velmora window (not the box about missing configuration: the launcher's
# own folder and `from` hold none) and closes it with Exit.
launch() {
  local from=$1
  shift
  (cd "$from" && exec wine "$installed/velmora-open.exe" "$@") &
  local window=""
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n1 || true)
    [[ -n $window ]] && break
    if xdotool search --onlyvisible --name '^Ошибка$' >/dev/null 2>&1; then
      fail "an error box instead of the window"
    fi
    sleep 0.1
  done
  [[ -n $window ]] || fail "no Velmora window"
  # The main window's size: a box (the missing configuration's carries the
  # same title) is another.
  local geometry
  geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
  [[ $geometry == 201x306 ]] || fail "a box instead of the window ($geometry): started in the wrong folder?"
  sleep 0.5
  xdotool mousemove --window "$window" 157 276 click 1
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Velmora$' >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "Exit did not close the window"
}

echo "== Open with on an image in another folder: the window starts there"
images=$work/images
mkdir -p "$images" "$work/elsewhere"
cp "$installed/example/fwtypes.cfg" "$installed/example/ppsize.cfg" "$installed/example/demo.nb0" "$images/"
launch "$work/elsewhere" "$(wine winepath -w "$images/demo.nb0" | tr -d '\r')"

echo "== from the Start menu: the user's own copy of the example"
launch "$installed"
own=$local_data/Velmora/example
cmp "$own/demo.nb0" "$installed/example/demo.nb0" || fail "no copy of the example in $own"

echo "== uninstalled: nothing of the installer's is left"
# The installed demo image patched where it lies (a new file under its
# name, as Patch leaves it) goes with the program; a checksum file the user
# wrote beside it stays, and keeps its folder.
patch_example
msiexec /x "$msi" /qn || fail "the uninstall failed"
left=$(cd "$installed" && find . -mindepth 1 | sort | tr '\n' ' ')
[[ $left == "./example ./example/demo_nb0.crc " ]] || fail "$installed holds: $left"
[[ ! -e $local_data/Programs ]] || [[ -n $(ls -A "$local_data/Programs") ]] ||
  fail "an empty Programs folder is left"
! wine reg query 'HKCU\Software\Velmora' >/dev/null 2>&1 || fail "HKCU\\Software\\Velmora is left"
! wine reg query 'HKCU\Software\Classes\Velmora.nb0' >/dev/null 2>&1 || fail "the ProgID is left"
[[ -z $(reg_value 'Software\Classes\.nb0\OpenWithProgids' Velmora.nb0 || true) ]] ||
  fail "the Open with entry is left"
! wine reg query 'HKCU\Software\Classes\.nb0\OpenWithProgids' /v Velmora.nb0 >/dev/null 2>&1 ||
  fail "the Open with entry is left"
[[ ! -e "$app_data/Microsoft/Windows/Start Menu/Programs/Velmora.lnk" ]] || fail "the shortcut is left"
# What the user made stays.
[[ -f $own/demo.nb0 ]] || fail "the user's copy of the example went with the program"

echo "== an upgrade over an untouched example"
rm -rf "$installed"
msiexec /i "$lower" /qn || fail "the lower version did not install again"
msiexec /i "$msi" /qn || fail "the upgrade over an untouched example did not install"
example_as_shipped "the upgrade over an untouched example"
msiexec /x "$msi" /qn || fail "the second uninstall failed"
[[ ! -e $installed ]] || fail "$installed is left after the second uninstall"

echo "installer: all checks passed"
