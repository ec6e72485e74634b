#!/usr/bin/env bash
# Cross-builds folderrights.exe for 64-bit Windows with MinGW-w64.
#   folderrights/build-windows.sh [BUILD_DIR]     (default: build-folderrights-windows)
# The whole project, folderrights included, cross-builds with
# scripts/windows/build.sh.
# Exits 0 with a message when the cross compiler is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-$here/../build-folderrights-windows}

for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-windres; do
  if ! command -v "$tool" >/dev/null; then
    echo "build-windows: $tool not found, Windows build skipped"
    exit 0
  fi
done

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$here" -B "$build_dir" "${generator[@]}" \
  --toolchain "$here/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DPLATECONF_WERROR=ON >/dev/null
cmake --build "$build_dir" --target folderrights -j "$(nproc)"
echo "build-windows: $build_dir/folderrights.exe"
