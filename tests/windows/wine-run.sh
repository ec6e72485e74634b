#!/usr/bin/env bash
# Runs a Windows program under Wine in a fresh prefix of its own, removed
# afterwards; exits with the program's exit code. ctest runs the cross-built
# tests through it (CMAKE_CROSSCOMPILING_EMULATOR).
#   tests/windows/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
source "$(dirname "$0")/wine-common.sh"

prefix=$(wine_fresh_prefix)
trap 'wine_drop_prefix "$prefix"' EXIT
export WINEPATH
WINEPATH=$(wine_mingw_path)${WINEPATH:+;$WINEPATH}
status=0
WINEPREFIX=$prefix wine "$@" || status=$?
exit "$status"
