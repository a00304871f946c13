#!/usr/bin/env bash
# Builds the per-user Windows installer from velmora.wxs with wixl, the same
# bytes from the same inputs: every input's time is the last commit's, wixl
# runs at that time (faketime), and the package code, which wixl makes at
# random, is set from the version and the commit.
# Usage: msi.sh INPUTS VERSION OUT.msi
#   INPUTS holds bin/ (the executables and texts), example/ and velmora.ico.
# SOURCE_DATE_EPOCH must be set; the commit is HEAD's.
set -euo pipefail
# The usage above, for --help and for a wrong number of arguments.
usage() { sed -n '2,/^set -euo pipefail/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[[ $# -eq 3 ]] || { usage >&2; exit 2; }
inputs=$1
version=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
: "${SOURCE_DATE_EPOCH:?}"
commit=$(git -C "$here" rev-parse HEAD)

# The product code is one per version, so that a newer version upgrades an
# older one; the package code one per version and commit.
codes=$(python3 - "$version" "$commit" <<'PY'
import sys, uuid
space = uuid.UUID("58382165-5113-4f9d-8db1-85a7d42dbe38")
version, commit = sys.argv[1:3]
print(str(uuid.uuid5(space, "product " + version)).upper(),
      str(uuid.uuid5(space, "package " + version + " " + commit)).upper())
PY
)
read -r product package <<<"$codes"

find "$inputs" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
when=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
# wixl names the files from the folder it runs in.
out=$(realpath -m "$out")
cp "$here/velmora.wxs" "$inputs/"
touch -d "@$SOURCE_DATE_EPOCH" "$inputs/velmora.wxs"
(cd "$inputs" && TZ=UTC faketime -f "@$when" wixl --arch x64 -o "$out" \
  -D Version="$version" -D ProductCode="$product" velmora.wxs)
msibuild "$out" -s "Velmora $version" "The Velmora authors" "x64;1033" "{$package}"
# An upgrade removes the older version only once the newer one is in
# place, within the same installation: one that fails keeps the older
# version. wixl schedules the removal first (after InstallValidate) and has
# no way to say otherwise, so the row is moved to right before
# InstallFinalize.
finalize=$(msiinfo export "$out" InstallExecuteSequence | tr -d '\r' |
  awk -F'\t' '$1 == "InstallFinalize" { print $3 }')
[[ $finalize =~ ^[0-9]+$ ]] || { echo "msi.sh: no InstallFinalize in $out" >&2; exit 1; }
msibuild "$out" -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = $((finalize - 1)) WHERE \`Action\` = 'RemoveExistingProducts'"
# An installation puts the example image back as it was shipped, a Patched
# one included (Patch leaves a new file, which Windows Installer takes for
# its own and replaces); a checksum file the user wrote for that Patch
# would then stand beside an image it does not match, and `check` would
# call the example damaged. wixl writes no file name into a RemoveFile row,
# so the row is added here.
msibuild "$out" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) VALUES ('RemoveExampleChecksum', 'Example', 'demo_nb0.crc', 'EXAMPLEDIR', 1)"
