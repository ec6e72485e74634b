#!/usr/bin/env bash
# Builds the Debian package build-package/plateconf_<version>_amd64.deb.
#   scripts/package.sh             configure a Release build in build-package/, build it
#                                  and package it
#   scripts/package.sh --from DIR  package the programs already built in DIR (for
#                                  example build/), into build-package/ as well
# Install it with: sudo apt install ./build-package/plateconf_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

from=""
if [[ "${1:-}" == "--from" ]]; then
  from=${2:?"--from needs a build folder"}
elif [[ $# -gt 0 ]]; then
  echo "usage: scripts/package.sh [--from BUILD_DIR]" >&2
  exit 2
fi

out=$PWD/build-package
# Only what the package holds is built (cpack then builds nothing more).
if [[ -z "$from" ]]; then
  scripts/install-deps.sh
  cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPLATECONF_TESTS=OFF -DPLATECONF_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
  from=build-package
else
  # The folder's configuration may predate the install rules.
  cmake -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$from" >/dev/null
fi
cmake --build "$from" -j "$(nproc)" --target plateconf kvadctl plateconf_packaging_files

mkdir -p "$out"
rm -f "$out"/plateconf_*.deb
(cd "$from" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
deb=$(ls "$out"/plateconf_*_*.deb)
echo "$deb"
