#!/usr/bin/env bash
# Makes the release from this checkout, in Release mode and stripped:
#   dist/velmora_VERSION_amd64.deb     the Debian package (CPack)
#   dist/velmora-VERSION-win64.zip     velmora.exe, velmora-cli.exe and velmora-script.exe
#                                      with README.txt, the licences and the example
#   dist/velmora-VERSION-win64.msi     the same and the launcher velmora-open.exe as a
#                                      per-user installer (wixl), with a Start-menu entry
#                                      and "Open with" for .nb0
#   dist/velmora-VERSION.html          the page: one file, the core in WebAssembly inside it
# VERSION is project()'s in CMakeLists.txt. Every time inside comes from the
# last commit (SOURCE_DATE_EPOCH), so two runs give the same bytes.
#
#   bash scripts/package.sh                        the two files
#   bash scripts/package.sh --check-reproducible   builds twice, each in a
#                                                  fresh clone of HEAD in a
#                                                  folder of its own, and
#                                                  compares the results
set -euo pipefail
# The usage above, for --help; anything else unknown is a usage error.
usage() { sed -n '2,/^set -euo pipefail/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  "" | --check-reproducible) ;;
  *) usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."

if [[ ${1:-} == --check-reproducible ]]; then
  bash scripts/install-deps.sh package
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  for run in one two; do
    git clone --quiet --no-hardlinks . "$work/$run-$RANDOM"
  done
  runs=("$work"/*)
  for clone in "${runs[@]}"; do
    echo "== building in $clone"
    bash "$clone/scripts/package.sh" >"$clone.log" 2>&1 || { tail -n 40 "$clone.log"; exit 1; }
  done
  status=0
  for file in "${runs[0]}"/dist/*; do
    name=$(basename "$file")
    if cmp -s "$file" "${runs[1]}/dist/$name"; then
      echo "same bytes: $name ($(sha256sum <"$file" | cut -c1-16))"
    else
      echo "DIFFERENT: $name"
      status=1
    fi
  done
  exit "$status"
fi

bash scripts/install-deps.sh package
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(Velmora VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
jobs=$(nproc)
rm -rf dist
mkdir -p dist

echo "== the Debian package"
cmake --preset release
cmake --build --preset release -j "$jobs"
(cd build-release && cpack -G DEB)

echo "== the Windows zip"
cmake --preset release-windows
cmake --build --preset release-windows -j "$jobs" --target velmora velmora-cli velmora-script velmora-open
notices=build-release-win/THIRD-PARTY-NOTICES.txt
{
  echo "velmora.exe contains the runtime libraries of the MinGW-w64 toolchain it is"
  echo "built with: MinGW-w64's C runtime and winpthreads, and GCC's libgcc and"
  echo "libstdc++ (under the GCC Runtime Library Exception). Their licences follow,"
  echo "as Debian's packages of that toolchain state them."
  for doc in mingw-w64-common gcc-mingw-w64-base; do
    printf '\n\n==== %s ====\n\n' "$doc"
    cat "/usr/share/doc/$doc/copyright"
  done
} >"$notices"
sed "s/@VERSION@/$version/" packaging/windows/README.txt | sed 's/$/\r/' \
  >build-release-win/README.txt
sed 's/$/\r/' LICENSE >build-release-win/LICENSE.txt
python3 packaging/windows/zip.py "dist/velmora-$version-win64.zip" "velmora-$version" \
  velmora.exe=build-release-win/velmora.exe \
  velmora-cli.exe=build-release-win/velmora-cli.exe \
  velmora-script.exe=build-release-win/velmora-script.exe \
  README.txt=build-release-win/README.txt \
  LICENSE.txt=build-release-win/LICENSE.txt \
  THIRD-PARTY-NOTICES.txt="$notices" \
  example/fwtypes.cfg=demo/fwtypes.cfg \
  example/ppsize.cfg=demo/ppsize.cfg \
  example/demo.nb0=build-release/share/demo.nb0

echo "== the Windows installer"
msi_in=build-release-win/msi
rm -rf "$msi_in"
mkdir -p "$msi_in/bin" "$msi_in/example"
cp build-release-win/velmora.exe build-release-win/velmora-cli.exe build-release-win/velmora-script.exe \
  build-release-win/velmora-open.exe \
  build-release-win/README.txt build-release-win/LICENSE.txt "$notices" "$msi_in/bin/"
cp demo/fwtypes.cfg demo/ppsize.cfg build-release/share/demo.nb0 "$msi_in/example/"
cp app/velmora.ico "$msi_in/"
bash packaging/windows/msi.sh "$msi_in" "$version" "dist/velmora-$version-win64.msi"

# The page: one HTML file with the core inside it.
bash scripts/build_web.sh build-release-web > /dev/null
ls -l dist
