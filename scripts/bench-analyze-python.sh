#!/usr/bin/env bash
# Times `kvadctl analyze` against the same analysis written with pandas and
# scipy on one generated one-hour recording at 250 samples/s (about 40 MB of
# CSV), both on one core. A benchmark, not a test.
#
# Usage: scripts/bench-analyze-python.sh [BUILD_DIR]   (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

missing=()
for p in python3 python3-numpy python3-pandas python3-scipy; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  SUDO=()
  [[ $(id -u) -ne 0 ]] && SUDO=(sudo)
  echo "bench-analyze-python: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

kvadctl=$build/src/kvadctl/kvadctl
if [[ ! -x "$kvadctl" ]]; then
  echo "bench-analyze-python: building kvadctl in $build" >&2
  [[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target kvadctl >/dev/null
fi

# One core for both, when taskset is there.
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)
# Debian's interpreter: the packages above are installed for it.
exec "${pin[@]}" /usr/bin/python3 "$root/scripts/bench-analyze-python.py" "$kvadctl"
