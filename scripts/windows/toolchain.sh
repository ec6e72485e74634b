#!/usr/bin/env bash
# Builds the Windows (x86_64-w64-mingw32) libraries plateconf needs from
# Debian's own sources into a cache outside the work tree:
#   small: FFTW3 (double), hidapi (Windows back end), SQLite, GoogleTest
#   qt:    Qt base (Core, Gui, Widgets, Test, the windows platform plugin,
#          the windowsvista style) and Qt Charts, the host's Qt version
#
#   scripts/windows/toolchain.sh [--small | --qt | --all]   (default --all)
#   scripts/windows/toolchain.sh --prefix-path [small|all]
#       prints the cache folders as a CMAKE_PREFIX_PATH list; exit 3 when
#       one is missing
#   scripts/windows/toolchain.sh --archive FILE
#       writes the Qt entries of the cache as one tarball (xz) and
#       FILE.sha256 beside it
#   scripts/windows/toolchain.sh --restore FILE
#       unpacks such a tarball into the cache, whole or not at all, when its
#       SHA-256 is listed in scripts/windows/sources.sha256 and it holds the
#       entries of this recipe and compiler
#
# Sources: Debian's (apt-get source). Where the apt sources cannot give one,
# a tarball of the same upstream version from $PLATECONF_WIN_SOURCES
# (default: ../shared/vendor beside the project, when it exists), taken only
# when its SHA-256 is listed in scripts/windows/sources.sha256. The entry's
# .stamp says which source it was built from. PLATECONF_WIN_APT=0: local
# sources only (no apt-get).
#
# Cache: $PLATECONF_WIN_CACHE, default ~/.cache/plateconf/win64-gcc<version>;
# one folder per library and version (<lib>-<version>-r<recipe>). Each is
# built in a temporary folder and renamed into place only when complete, so
# an interrupted or failed run leaves the cache as it was; the next run goes
# on from an interrupted build. Build logs stay in <cache>/logs. The long Qt
# build runs under nice -n 10.
set -euo pipefail
export LC_ALL=C.UTF-8

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
triple=x86_64-w64-mingw32
toolchain_file=$repo/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

die() { echo "toolchain: $*" >&2; exit 1; }

command -v "$triple-gcc-posix" >/dev/null ||
  die "$triple-gcc-posix not found (scripts/install-deps.sh installs g++-mingw-w64-x86-64-posix)"
gcc_version=$("$triple-gcc-posix" -dumpfullversion)
cache=${PLATECONF_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/plateconf/win64-gcc$gcc_version}
# Files from outside that are accepted: "SHA-256  name" lines.
sums_file=${PLATECONF_WIN_SUMS:-$here/sources.sha256}
sources_dir=${PLATECONF_WIN_SOURCES:-}
if [[ -z $sources_dir && -d $repo/../shared/vendor ]]; then
  sources_dir=$(cd "$repo/../shared/vendor" && pwd)
fi

# lib -> Debian source package, host package whose source version is used,
# recipe revision (raise it when the way a library is built changes).
declare -A SRC=([fftw3]=fftw3 [hidapi]=hidapi [sqlite3]=sqlite3 [googletest]=googletest
                [qtbase]=qt6-base [qtcharts]=qt6-charts)
declare -A HOSTPKG=([fftw3]=libfftw3-dev [hidapi]=libhidapi-dev [sqlite3]=libsqlite3-dev
                    [googletest]=googletest [qtbase]=qt6-base-dev [qtcharts]=qt6-charts-dev)
# lib -> name of the upstream source tarball (<name>-<version>.tar.*).
declare -A UPSTREAM=([fftw3]=fftw [hidapi]=hidapi [sqlite3]=sqlite [qtbase]=qtbase-everywhere-src
                     [qtcharts]=qtcharts-everywhere-src)
declare -A RECIPE=([fftw3]=1 [hidapi]=1 [sqlite3]=2 [googletest]=1 [qtbase]=2 [qtcharts]=1)
SMALL=(fftw3 hidapi sqlite3 googletest)
QT=(qtbase qtcharts)

version_of() {  # lib -> Debian source version of the host's package
  local v
  v=$(dpkg-query -W -f='${source:Version}' "${HOSTPKG[$1]}" 2>/dev/null) ||
    die "$1: host package ${HOSTPKG[$1]} not installed (run scripts/install-deps.sh)"
  echo "$v"
}
upstream_of() {  # lib -> upstream version (no epoch, Debian revision or repack suffix)
  local v
  v=$(version_of "$1")
  v=${v#*:}
  [[ $v == *-* ]] && v=${v%-*}
  echo "${v%%+*}"
}
entry_of() {  # lib -> its cache folder
  local v
  v=$(version_of "$1")
  echo "$cache/$1-${v//:/_}-r${RECIPE[$1]}"
}

if [[ ${1:-} == --prefix-path ]]; then
  libs=("${SMALL[@]}")
  [[ ${2:-all} == all ]] && libs+=("${QT[@]}")
  out=()
  for lib in "${libs[@]}"; do
    e=$(entry_of "$lib")
    [[ -f $e/.stamp ]] || exit 3
    out+=("$e")
  done
  (IFS=';'; echo "${out[*]}")
  exit 0
fi

mode=build archive_file=""
case ${1:---all} in
  --small) wanted=("${SMALL[@]}") ;;
  --qt) wanted=("${QT[@]}") ;;
  --all) wanted=("${SMALL[@]}" "${QT[@]}") ;;
  --archive | --restore)
    mode=${1#--}
    [[ -n ${2:-} ]] || die "$1 needs a file"
    archive_file=$2 ;;
  *) die "unknown option '$1' (use --small, --qt, --all, --prefix-path, --archive or --restore)" ;;
esac

mkdir -p "$cache/logs" || die "cannot create the cache folder $cache"

# --- Debian sources -----------------------------------------------------------
SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
  command -v sudo >/dev/null || SUDO=(false)
fi

have_source() {  # source package, version
  apt-cache showsrc --only-source "$1" 2>/dev/null | grep -qx "Version: $2"
}

# Adds deb-src entries mirroring the configured deb entries when none exist.
# Says why and fails when the apt sources cannot be brought up to date.
deb_src_added=0
ensure_deb_src() {
  [[ $deb_src_added -eq 0 ]] || return $((deb_src_added - 1))
  deb_src_added=2
  if grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
      /etc/apt/sources.list /etc/apt/sources.list.d/; then
    "${SUDO[@]}" apt-get update -qq >>"$cache/logs/apt.log" 2>&1 || {
      echo "toolchain: apt sources: apt-get update failed (log: $cache/logs/apt.log)" >&2
      return 1
    }
    deb_src_added=1
    return 0
  fi
  echo "toolchain: adding deb-src entries for the configured Debian suites" >&2
  local f tmp
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    # deb822: each stanza of type deb again as deb-src.
    awk 'BEGIN { RS=""; ORS="\n\n" }
         /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
  done
  local no_entry="toolchain: apt sources: cannot add a deb-src entry (needs root or sudo)"
  if [[ -s $tmp ]] && ! "${SUDO[@]}" install -m 0644 "$tmp" /etc/apt/sources.list.d/plateconf-deb-src.sources; then
    echo "$no_entry" >&2; rm -f "$tmp"; return 1
  fi
  : >"$tmp"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$tmp"
  done
  if [[ -s $tmp ]] && ! "${SUDO[@]}" install -m 0644 "$tmp" /etc/apt/sources.list.d/plateconf-deb-src.list; then
    echo "$no_entry" >&2; rm -f "$tmp"; return 1
  fi
  rm -f "$tmp"
  "${SUDO[@]}" apt-get update -qq >>"$cache/logs/apt.log" 2>&1 || {
    echo "toolchain: apt sources: apt-get update failed (log: $cache/logs/apt.log)" >&2
    return 1
  }
  deb_src_added=1
}

# --- one library at a time ----------------------------------------------------
# A failed build's folder is removed; an interrupted one (Ctrl+C, or a
# killed run) is kept, and the next run goes on from it.
lib="" log="" work="" entry="" interrupted=0
cleanup() {
  [[ -n $work && -d $work ]] || return 0
  if [[ $interrupted -eq 1 ]]; then
    echo "toolchain: $lib interrupted; the next run goes on from $work" >&2
  else
    rm -rf "$work"
  fi
  return 0
}
trap cleanup EXIT
trap 'interrupted=1; exit 130' INT TERM

step() {  # name, command...: runs one step, its output into the log
  local name=$1; shift
  echo "== $name" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    local avail
    avail=$(df -Pk "$cache" | awk 'NR==2 { print $4 }')
    if [[ ${avail:-0} -lt 204800 ]]; then
      die "$lib: $name failed: disk full ($(( avail / 1024 )) MB free under $cache)"
    fi
    echo "--- last lines of $log:" >&2
    tail -n 15 "$log" >&2
    die "$lib: $name failed (log: $log)"
  fi
}

listed_sum() {  # file name -> its SHA-256 in the list, empty when not listed
  [[ -f $sums_file ]] || return 0
  awk -v n="$1" '{ f = $2; sub(/^\*/, "", f) } f == n { print $1; exit }' "$sums_file"
}

# The upstream tarball of $lib from the local sources, when one is there with
# a listed sum; a tarball that is there with another sum stops the build.
local_source() {  # into $work/src
  [[ -n $sources_dir && -d $sources_dir ]] || return 1
  local up name file want have
  up=$(upstream_of "$lib")
  for name in "${UPSTREAM[$lib]}-$up".tar.{xz,gz,bz2} "${SRC[$lib]}_$up".orig.tar.{xz,gz,bz2}; do
    file=$sources_dir/$name
    [[ -f $file ]] || continue
    want=$(listed_sum "$name")
    [[ -n $want ]] || die "$lib: fetch source: $file refused: not listed in $sums_file"
    have=$(sha256sum <"$file" | cut -d' ' -f1)
    [[ $have == "$want" ]] ||
      die "$lib: fetch source: $file refused: SHA-256 $have, listed $want in $sums_file"
    echo "toolchain: $lib: Debian's source cannot be fetched; using $file (SHA-256 listed in $sums_file)" >&2
    rm -rf "$work/fetch"
    mkdir -p "$work/fetch"
    step "unpack $name" tar -C "$work/fetch" -xf "$file" --no-same-owner
    local dirs
    mapfile -t dirs < <(find "$work/fetch" -mindepth 1 -maxdepth 1)
    [[ ${#dirs[@]} -eq 1 && -d ${dirs[0]} ]] || die "$lib: fetch source: $name holds no single source folder"
    mv "${dirs[0]}" "$work/src"
    echo "$name sha256=$have" >"$work/.source"
    return 0
  done
  return 1
}

fetch_source() {  # into $work/src
  [[ -d $work/src ]] && return 0  # resumed
  local src=${SRC[$lib]} ver why=""
  ver=$(version_of "$lib")
  if [[ ${PLATECONF_WIN_APT:-1} == 0 ]]; then
    why="apt not asked (PLATECONF_WIN_APT=0)"
  elif have_source "$src" "$ver" || { ensure_deb_src && have_source "$src" "$ver"; }; then
    rm -rf "$work/fetch"
    mkdir -p "$work/fetch"
    echo "== fetch source $src=$ver" >>"$log"
    if (cd "$work/fetch" && apt-get source -q "$src=$ver") >>"$log" 2>&1; then
      local dir
      dir=$(find "$work/fetch" -mindepth 1 -maxdepth 1 -type d | head -n 1)
      [[ -n $dir ]] || die "$lib: fetch source: apt-get source left no source tree"
      mv "$dir" "$work/src"
      echo "Debian $src $ver" >"$work/.source"
      return 0
    fi
    why="apt-get source $src=$ver failed (log: $log)"
  fi
  [[ -n ${why:-} ]] || why="Debian source $src=$ver not found in the apt sources"
  local_source && return 0
  die "$lib: fetch source: $why, and no ${UPSTREAM[$lib]}-$(upstream_of "$lib").tar.* in ${sources_dir:-the local sources (PLATECONF_WIN_SOURCES unset, no ../shared/vendor)}"
}

cmake_cross() {  # source dir, build dir, cmake options...
  local s=$1 b=$2; shift 2
  [[ -f $work/.configured ]] && return 0  # resumed
  step "configure" cmake -S "$s" -B "$b" -G Ninja --toolchain "$toolchain_file" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$entry" "$@"
  touch "$work/.configured"
}
cmake_build_install() {  # build dir [nice]
  local b=$1; shift
  step "build" "$@" cmake --build "$b" -j "$jobs"
  step "install" env DESTDIR="$work/root" cmake --install "$b"
}

build_fftw3() {
  fetch_source
  # Double precision only (what src/balance uses), static, SSE2; no tests,
  # threads or Fortran. FFTW's own aligned allocator: its CMake build knows
  # none of MinGW's.
  cmake_cross "$work/src" "$work/build" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF \
    -DENABLE_THREADS=OFF -DENABLE_OPENMP=OFF -DENABLE_FLOAT=OFF -DENABLE_LONG_DOUBLE=OFF \
    -DENABLE_QUAD_PRECISION=OFF -DENABLE_SSE2=ON -DENABLE_AVX=OFF -DENABLE_AVX2=OFF \
    -DDISABLE_FORTRAN=ON -DCMAKE_C_FLAGS=-DWITH_OUR_MALLOC
  cmake_build_install "$work/build"
}

build_hidapi() {
  fetch_source
  cmake_cross "$work/src" "$work/build" -DBUILD_SHARED_LIBS=OFF -DHIDAPI_BUILD_HIDTEST=OFF
  cmake_build_install "$work/build"
}

build_sqlite3() {
  fetch_source
  # The amalgamation (sqlite3.c) is generated on the host with tclsh, then
  # compiled for Windows into a static library.
  mkdir -p "$work/gen"
  (cd "$work/gen" && step "configure amalgamation" "$work/src/configure" --disable-tcl &&
    step "generate amalgamation" make -j "$jobs" sqlite3.c)
  local inc=$work/root$entry/include lib_dir=$work/root$entry/lib
  mkdir -p "$inc" "$lib_dir" "$work/obj"
  # SQLite's defaults, as Debian's library has them, so that SQL behaves the
  # same on both systems.
  step "build" "$triple-gcc-posix" -O2 -DSQLITE_THREADSAFE=1 \
    -c "$work/gen/sqlite3.c" -o "$work/obj/sqlite3.o"
  step "install" "$triple-ar" rcs "$lib_dir/libsqlite3.a" "$work/obj/sqlite3.o"
  cp "$work/gen/sqlite3.h" "$work/src/src/sqlite3ext.h" "$inc/" 2>/dev/null ||
    cp "$work/gen/sqlite3.h" "$inc/"
}

build_googletest() {
  # Debian's googletest package ships the sources in /usr/src/googletest.
  [[ -f /usr/src/googletest/CMakeLists.txt ]] ||
    die "googletest: fetch source: /usr/src/googletest missing (install Debian's googletest)"
  echo "Debian googletest $(version_of googletest) (/usr/src/googletest)" >"$work/.source"
  cmake_cross /usr/src/googletest "$work/build" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON
  cmake_build_install "$work/build"
}

build_qtbase() {
  fetch_source
  # Bundled third-party libraries (no host library leaks into the cross
  # build); what the program does not use is off. Debian's source has no
  # wintab, hence no tablet events; without OpenGL, no dynamic GL either.
  # Without Direct2D the DirectWrite 3 font database is not compiled into
  # Gui while the platform plugin would still ask for it: off as well.
  cmake_cross "$work/src" "$work/build" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DFEATURE_opengl=OFF \
    -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_jpeg=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF
  cmake_build_install "$work/build" nice -n 10
}

build_qtcharts() {
  fetch_source
  local base
  base=$(entry_of qtbase)
  [[ -f $base/.stamp ]] || die "qtcharts: configure: Qt base missing from the cache"
  cmake_cross "$work/src" "$work/build" -DCMAKE_PREFIX_PATH="$base" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  cmake_build_install "$work/build" nice -n 10
}

# --- the Qt part of the cache as one tarball ---------------------------------
qt_entry_names() {
  local lib
  for lib in "${QT[@]}"; do basename "$(entry_of "$lib")"; done
}

archive() {  # file
  local file=$1 names tmp sum
  mapfile -t names < <(qt_entry_names)
  for lib in "${QT[@]}"; do
    [[ -f $(entry_of "$lib")/.stamp ]] || die "--archive: $lib is not in the cache $cache (scripts/windows/toolchain.sh --qt)"
  done
  mkdir -p "$(dirname "$file")"
  tmp=$(mktemp "$file.tmp.XXXXXX") || die "--archive: cannot write beside $file"
  work=$tmp  # removed by cleanup unless moved into place
  echo "toolchain: archiving ${names[*]} from $cache" >&2
  tar -C "$cache" --sort=name --owner=0 --group=0 --numeric-owner -cf - "${names[@]}" |
    nice -n 10 xz -6 -T "$jobs" >"$tmp" || die "--archive: writing $file failed"
  sum=$(sha256sum <"$tmp" | cut -d' ' -f1)
  chmod 0644 "$tmp"
  mv "$tmp" "$file"
  work=""
  printf '%s  %s\n' "$sum" "$(basename "$file")" >"$file.sha256"
  echo "toolchain: wrote $file ($(du -k "$file" | cut -f1) KB) and $file.sha256"
}

# Whole or not at all: the tarball is checked, unpacked beside the cache
# entries, each entry checked, and only then moved into place.
restore() {  # file
  local file=$1 sum names members tops wanted_tops i name stamp
  [[ -f $file ]] || die "--restore: $file not found"
  sum=$(sha256sum <"$file" | cut -d' ' -f1)
  grep -Eq "^$sum[[:space:]]" "$sums_file" 2>/dev/null ||
    die "--restore: $file refused: SHA-256 $sum is not listed in $sums_file"
  mapfile -t names < <(qt_entry_names)
  members=$(tar -tJf "$file" 2>/dev/null) || die "--restore: $file refused: not a whole xz tarball (cut off?)"
  if grep -Eq '^/|(^|/)\.\.(/|$)' <<<"$members"; then
    die "--restore: $file refused: it holds paths outside its folders"
  fi
  tops=$(sed 's|^\./||; s|/.*||' <<<"$members" | sort -u | tr '\n' ' ')
  wanted_tops=$(printf '%s\n' "${names[@]}" | sort -u | tr '\n' ' ')
  [[ $tops == "$wanted_tops" ]] ||
    die "--restore: $file refused: it holds ${tops% }; this recipe and compiler need ${wanted_tops% }"
  # One restore or build of these libraries at a time.
  exec 8>"$cache/.lock-qtbase" 7>"$cache/.lock-qtcharts"
  flock 8
  flock 7
  work=$(mktemp -d "$cache/.restore.XXXXXX") || die "--restore: cannot write in $cache"
  tar -C "$work" -xJf "$file" --no-same-owner --no-same-permissions ||
    die "--restore: $file refused: unpacking failed"
  for i in "${!QT[@]}"; do
    name=${names[$i]} stamp=$work/${names[$i]}/.stamp
    [[ -f $stamp ]] || die "--restore: $file refused: $name has no .stamp"
    grep -qx "lib=${QT[$i]}" "$stamp" && grep -qx "version=$(version_of "${QT[$i]}")" "$stamp" ||
      die "--restore: $file refused: $name/.stamp is not that of ${QT[$i]} $(version_of "${QT[$i]}")"
    grep -qx "gcc=$gcc_version" "$stamp" ||
      die "--restore: $file refused: $name was built by gcc $(sed -n 's/^gcc=//p' "$stamp"), this compiler is $gcc_version"
    if [[ -e $cache/$name && ! -f $cache/$name/.stamp ]]; then
      die "--restore: $cache/$name exists without a stamp; remove it and run again"
    fi
  done
  local moved=()
  for name in "${names[@]}"; do
    [[ -f $cache/$name/.stamp ]] && continue  # already there
    if ! mv -T "$work/$name" "$cache/$name"; then
      for i in "${moved[@]}"; do rm -rf "${cache:?}/$i"; done
      die "--restore: moving $name into $cache failed"
    fi
    moved+=("$name")
  done
  echo "toolchain: restored ${names[*]} into $cache from $file (SHA-256 listed in $sums_file)"
}

case $mode in
  archive) archive "$archive_file"; exit 0 ;;
  restore) restore "$archive_file"; exit 0 ;;
esac

declare -A took=()
for lib in "${wanted[@]}"; do
  entry=$(entry_of "$lib")
  if [[ -f $entry/.stamp ]]; then
    took[$lib]=cached
    continue
  fi
  # One build of a library at a time; what a killed run left is removed.
  exec 9>"$cache/.lock-$lib"
  flock 9
  if [[ -f $entry/.stamp ]]; then
    took[$lib]=cached
    exec 9>&-
    continue
  fi
  [[ -e $entry ]] && die "$lib: $entry exists without a stamp; remove it and run again"
  # The folder of an interrupted build of this version and recipe is taken
  # up again; other leftovers go.
  key="$(version_of "$lib")-r${RECIPE[$lib]}"
  work=""
  for old in "$cache/.tmp-$lib".*; do
    [[ -d $old ]] || continue
    if [[ -z $work && $(cat "$old/.recipe" 2>/dev/null) == "$key" ]]; then work=$old; else rm -rf "$old"; fi
  done
  log=$cache/logs/$lib.log
  start=$SECONDS
  if [[ -n $work ]]; then
    echo "toolchain: building $lib $(version_of "$lib"), going on from $work (log: $log)" >&2
    rm -rf "$work/root"
  else
    : >"$log"
    echo "toolchain: building $lib $(version_of "$lib") (log: $log)" >&2
    work=$(mktemp -d "$cache/.tmp-$lib.XXXXXX") || die "$lib: cannot create a temporary folder"
    echo "$key" >"$work/.recipe"
  fi
  "build_$lib"
  [[ -d $work/root$entry ]] || die "$lib: install: nothing installed"
  printf 'lib=%s\nversion=%s\ngcc=%s\nbuilt=%s\nsource=%s\n' "$lib" "$(version_of "$lib")" \
    "$gcc_version" "$(date -u +%FT%TZ)" "$(cat "$work/.source" 2>/dev/null || echo "$lib")" \
    >"$work/root$entry/.stamp"
  mv -T "$work/root$entry" "$entry" || die "$lib: move into the cache failed"
  rm -rf "$work"
  work=""
  exec 9>&-
  took[$lib]="$(( SECONDS - start )) s"
done

echo "toolchain: cache $cache"
for lib in "${wanted[@]}"; do
  printf 'toolchain:   %-11s %s\n' "$lib" "${took[$lib]}"
done
