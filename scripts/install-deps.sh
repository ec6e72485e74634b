#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Quiet and quick when everything is already there.
set -euo pipefail

PACKAGES=(
  cmake ninja-build ccache g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  libhidapi-dev libudev-dev libfftw3-dev libsqlite3-dev
  xvfb xauth fonts-liberation2 fonts-dejavu-core
  g++-mingw-w64-x86-64 acl
  dpkg-dev fakeroot lintian desktop-file-utils appstream groff-base groff man-db util-linux
  # Windows: MinGW with POSIX threads, library sources (apt-get source; tclsh
  # makes SQLite's amalgamation), Wine with its fonts (no serif fallback
  # for the system font), the setup program and the zip.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix googletest libsqlite3-dev tcl
  wine wine64 fonts-wine nsis zip unzip
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=()
[[ $(id -u) -ne 0 ]] && SUDO=(sudo)
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
