#!/usr/bin/env bash
# Cross-builds plateconf.exe (when the Qt libraries are in the cache),
# kvadctl.exe, folderrights.exe and the Qt-free test suites for 64-bit
# Windows in one build folder, against the libraries of
# scripts/windows/toolchain.sh (the small ones are built first when missing).
#   scripts/windows/build.sh [BUILD_DIR]        (default: build-windows)
# Prints "gui" or "no-gui" as its last line: whether plateconf.exe was built.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build_dir=${1:-$repo/build-windows}

"$here/toolchain.sh" --small >&2
gui=ON
prefix_path=$("$here/toolchain.sh" --prefix-path all) || {
  gui=OFF
  prefix_path=$("$here/toolchain.sh" --prefix-path small)
}
# Qt looks for its modules beside its own prefix: Qt Charts, in a cache
# folder of its own, is named to it.
qt_extra=()
IFS=';' read -r -a prefixes <<<"$prefix_path"
for p in "${prefixes[@]}"; do
  [[ $(basename "$p") == qtcharts-* ]] && qt_extra=(-DQT_ADDITIONAL_PACKAGES_PREFIX_PATH="$p")
done

# A folder configured for another source tree (the former folderrights-only
# cross build used build-windows) is made anew.
if [[ -f $build_dir/CMakeCache.txt ]] &&
   ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$repo" "$build_dir/CMakeCache.txt"; then
  rm -rf "$build_dir"
fi
mkdir -p "$build_dir"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$repo CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$repo" -B "$build_dir" -G Ninja --toolchain "$repo/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_PREFIX_PATH="$prefix_path" "${qt_extra[@]}" "${launcher[@]}" \
  -DPLATECONF_WERROR=ON -DPLATECONF_GUI=$gui -DPLATECONF_QT_TESTS=OFF -DPLATECONF_BENCH=OFF \
  >"$build_dir/configure.log" 2>&1 || {
  tail -n 30 "$build_dir/configure.log" >&2
  echo "windows build: configure failed (log: $build_dir/configure.log)" >&2
  exit 1
}
cmake --build "$build_dir" -j "$(nproc)" >&2
[[ $gui == ON ]] && echo gui || echo no-gui
