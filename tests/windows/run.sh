#!/usr/bin/env bash
# The Windows steps of ./test.sh: the toolchain script with bad input
# (tests/windows/test_toolchain.sh), the Qt part of the library cache
# restored from a checked archive in the local sources when missing, the
# cross build (scripts/windows/build.sh, which builds the small libraries of
# the cache first when missing), the Qt-free test suites under Wine, and,
# when the Qt libraries are in the cache, the setup program end to end
# (tests/windows/test_installer.sh).
#   tests/windows/run.sh [BUILD_DIR]     (default: build-windows)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-windows}

out=$(tests/windows/test_toolchain.sh 2>&1) || { echo "$out"; exit 1; }
tail -n 1 <<<"$out"

# No Qt in the cache: an archive of it from the local sources (default
# ../shared/vendor), taken only when its sum is listed in the project.
sources=${PLATECONF_WIN_SOURCES:-../shared/vendor}
if ! scripts/windows/toolchain.sh --prefix-path all >/dev/null 2>&1; then
  archives=()
  [[ -d $sources ]] && mapfile -t archives < <(find "$sources" -maxdepth 1 -name 'win64-qt-*.tar.xz' | sort -r)
  restored=0
  for a in "${archives[@]}"; do
    if scripts/windows/toolchain.sh --restore "$a"; then restored=1; break; fi
  done
  [[ $restored -eq 1 || ${#archives[@]} -gt 0 ]] ||
    echo "windows: no Qt in the library cache and no win64-qt-*.tar.xz in $sources: plateconf.exe and its setup program are not built"
fi

start=$SECONDS
gui=$(scripts/windows/build.sh "$build" | tail -n 1)
echo "windows: cross build took $((SECONDS - start)) s"

# The threaded suites run in real time one after the other, and the kvadctl
# suites' clock runs twice (not four times) as fast as the real one: under
# Wine every thread wake-up passes through the Wine server, and a busy
# machine would starve them.
export KVADCTL_TEST_SCALE=${KVADCTL_TEST_SCALE:-2}
start=$SECONDS
ctest --test-dir "$build" -j "$(nproc)" -LE threaded
ctest --test-dir "$build" -L threaded
echo "windows: the suites under Wine took $((SECONDS - start)) s"

if [[ $gui == gui ]]; then
  start=$SECONDS
  tests/windows/test_installer.sh "$build"
  echo "windows: the setup program end to end took $((SECONDS - start)) s"
else
  echo "windows: no Qt in the library cache (scripts/windows/toolchain.sh --qt builds it): setup program not tested"
fi
