#!/usr/bin/env bash
# Builds the Windows setup program and the portable zip:
#   build-windows/plateconf-<version>-setup.exe
#   build-windows/plateconf-<version>-portable.zip
#
#   scripts/windows/package.sh                  libraries (first time: about an
#                                               hour for Qt), programs, packages
#   scripts/windows/package.sh --from DIR       packages the programs of an
#                                               existing cross build folder
# Both hold the programs, the Qt libraries and plugins they load, the MinGW
# run-time libraries, the shipped language files and session protocols,
# nothing else.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
triple=x86_64-w64-mingw32

die() { echo "package: $*" >&2; exit 1; }

if [[ ${1:-} == --from ]]; then
  [[ -n ${2:-} ]] || die "--from needs a build folder"
  build_dir=$(cd "$2" && pwd)
else
  [[ $# -eq 0 ]] || die "usage: scripts/windows/package.sh [--from BUILD_DIR]"
  "$here/toolchain.sh" --all
  build_dir=$repo/build-windows
  [[ $("$here/build.sh" "$build_dir") == gui ]] || die "the Qt libraries are missing from the cache"
fi
for tool in makensis zip "$triple-objdump" "$triple-strip"; do
  command -v "$tool" >/dev/null || die "$tool not found (run scripts/install-deps.sh)"
done
prefix_path=$("$here/toolchain.sh" --prefix-path all) || die "the library cache is incomplete (run scripts/windows/toolchain.sh)"
IFS=';' read -r -a prefixes <<<"$prefix_path"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
[[ -n $version ]] || die "no project version in $build_dir/CMakeCache.txt"
for exe in src/app/plateconf.exe src/kvadctl/kvadctl.exe folderrights/folderrights.exe; do
  [[ -f $build_dir/$exe ]] || die "$build_dir/$exe missing (build it with scripts/windows/build.sh)"
done

stage=$build_dir/package/plateconf
rm -rf "$build_dir/package"
mkdir -p "$stage/language" "$stage/protocols" "$stage/platforms" "$stage/styles"

cp "$build_dir/src/app/plateconf.exe" "$build_dir/src/kvadctl/kvadctl.exe" \
  "$build_dir/folderrights/folderrights.exe" "$stage/"
cp "$repo"/packaging/language/*.ini "$stage/language/"
# The shipped session protocols, beside the programs (the user's own are in
# the data folder, %LOCALAPPDATA%\plateconf\protocols).
cp "$repo"/packaging/protocols/*.protocol "$stage/protocols/"
cp "$repo/LICENSE" "$stage/LICENSE.txt"

find_file() {  # name under the cache's bin or plugins folders
  local p f
  for p in "${prefixes[@]}"; do
    for f in "$p/bin/$1" "$p/plugins/$1"; do
      [[ -f $f ]] && { echo "$f"; return 0; }
    done
  done
  f=$("$triple-g++-posix" -print-file-name="$1")
  [[ $f == /* && -f $f ]] && { echo "$f"; return 0; }
  return 1
}
cp "$(find_file platforms/qwindows.dll)" "$stage/platforms/" || die "Qt's windows platform plugin missing"
cp "$(find_file styles/qwindowsvistastyle.dll)" "$stage/styles/" || die "Qt's windowsvista style missing"

# Every library the programs and plugins import that Windows does not have,
# found in the cache or the MinGW run time; an import found nowhere stops.
system_dll() {  # MinGW has an import library for every DLL of Windows itself
  local base=${1,,}
  base=${base%.dll}
  base=${base%.drv}
  [[ $base == api-ms-win-* || -f /usr/$triple/lib/lib$base.a ]]
}
pending=("$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll)
while [[ ${#pending[@]} -gt 0 ]]; do
  file=${pending[0]}
  pending=("${pending[@]:1}")
  while read -r dll; do
    system_dll "$dll" && continue
    [[ -f $stage/$dll ]] && continue
    src=$(find_file "$dll") || die "$(basename "$file") needs $dll, found neither in the cache nor in MinGW"
    cp "$src" "$stage/"
    pending+=("$stage/$dll")
  done < <("$triple-objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
find "$stage" -name '*.exe' -o -name '*.dll' | xargs "$triple-strip" --strip-unneeded

# The uninstaller removes exactly these files (and the folders when empty).
files_nsh=$build_dir/package/files.nsh
(cd "$stage" && find . -type f | sed 's|^\./||' | sort | while read -r f; do
  printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
done
cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | grep -v '^language$' | while read -r d; do
  printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
done) >"$files_nsh"

setup=$build_dir/plateconf-$version-setup.exe
portable=$build_dir/plateconf-$version-portable.zip
rm -f "$setup" "$portable"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files_nsh" \
  -DICON="$repo/packaging/windows/plateconf.ico" -DOUTFILE="$setup" \
  "$repo/packaging/windows/plateconf.nsi" >"$build_dir/package/makensis.log" 2>&1 || {
  tail -n 20 "$build_dir/package/makensis.log" >&2
  die "makensis failed (log: $build_dir/package/makensis.log)"
}
(cd "$build_dir/package" && zip -qr9 "$portable" plateconf)
echo "package: $setup ($(du -k "$setup" | cut -f1) KB)"
echo "package: $portable ($(du -k "$portable" | cut -f1) KB)"
