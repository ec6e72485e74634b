#!/usr/bin/env bash
# Installs what is missing, builds plateconf (Release, in build-run/) and
# starts it with the options given:
#   ./run.sh --simulate            a simulated platform and receiver
#   ./run.sh --config-dir DIR      settings and language files in DIR
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

build=build-run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPLATECONF_TESTS=OFF -DPLATECONF_BENCH=OFF >/dev/null
cmake --build "$build" --target plateconf kvadctl -j "$(nproc)"

exec "$build/src/app/plateconf" "$@"
