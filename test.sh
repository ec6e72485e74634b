#!/usr/bin/env bash
# Builds and runs every test: the normal build, the Windows cross build with
# its suites under Wine, an AddressSanitizer + UndefinedBehaviorSanitizer
# build, a ThreadSanitizer build of the threaded suites, and the fuzzers for a
# bounded time when clang is present.
#   ./test.sh            everything
#   ./test.sh --quick    the normal build only
set -euo pipefail
cd "$(dirname "$0")"

quick=0
[[ "${1:-}" == "--quick" ]] && quick=1

scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Compiler output is cached (ccache, ~/.cache/ccache) across runs and clones:
# paths below the work tree are hashed relative to it.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

configure_build() {  # dir, cmake options...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DPLATECONF_WERROR=ON "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Each part says when it starts, with the time since the start.
stage() { echo "== $* (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

stage "normal build"
configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build -j "$jobs"

stage "Debian package (from build/: checked, unpacked and run as an unprivileged user)"
tests/package/test_package.sh build

stage "Windows: cross build and the Qt-free suites under Wine (the setup program too when Qt is cached)"
tests/windows/run.sh build-windows

[[ $quick -eq 1 ]] && exit 0

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DPLATECONF_SANITIZE=address,undefined \
  -DPLATECONF_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1
ctest --test-dir build-asan -j "$jobs"

stage "ThreadSanitizer build (threaded suites)"
configure_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DPLATECONF_SANITIZE=thread \
  -DPLATECONF_GUI=OFF -DPLATECONF_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1
ctest --test-dir build-tsan -j "$jobs" -L threaded

if command -v clang++ >/dev/null; then
  stage "fuzzers"
  CC=clang CXX=clang++ configure_build build-fuzz -DCMAKE_BUILD_TYPE=Debug \
    -DPLATECONF_SANITIZE=address,undefined -DPLATECONF_FUZZ=ON -DPLATECONF_GUI=OFF \
    -DPLATECONF_HIDAPI=OFF -DPLATECONF_TESTS=OFF -DPLATECONF_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1
  fuzz_seconds=${FUZZ_SECONDS:-60}
  while IFS= read -r f; do
    name=$(basename "$f")
    corpus=build-fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=()
    [[ -d fuzz/seeds/$name ]] && seeds=("fuzz/seeds/$name")
    # Options of one target: fuzz/<folder>/<name>.options, one per line.
    options=()
    options_file=$(find fuzz -name "$name.options" -print -quit)
    [[ -n $options_file ]] && mapfile -t options < <(grep -v '^#' "$options_file")
    echo "-- $name (${fuzz_seconds}s)"
    "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=0 "${options[@]}" \
      "$corpus" "${seeds[@]}" 2>build-fuzz/$name.log || { tail -50 build-fuzz/$name.log; exit 1; }
  done < <(find build-fuzz/fuzz -type f -name 'fuzz_*' -executable | sort)
fi
stage "all tests passed"
