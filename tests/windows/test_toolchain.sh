#!/usr/bin/env bash
# scripts/windows/toolchain.sh with bad input, on small stand-ins in a cache
# of its own (no apt, no Qt build): local source tarballs (listed sum taken
# and recorded in the stamp; another sum, an unlisted or a missing tarball
# refused in one line naming what was looked at) and cache archives (a sum
# not listed, a cut-off tarball, entries of another recipe or compiler
# refused in one line; a good one restored whole; --archive writes what
# --restore takes back). A refused run leaves the cache as it was.
#   tests/windows/test_toolchain.sh
set -uo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
tool=$repo/scripts/windows/toolchain.sh

tmp=$(mktemp -d "${TMPDIR:-/tmp}/plateconf-toolchain.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export PLATECONF_WIN_APT=0 PLATECONF_WIN_CACHE=$tmp/cache PLATECONF_WIN_SOURCES=$tmp/sources \
  PLATECONF_WIN_SUMS=$tmp/sums
mkdir -p "$tmp/sources" "$tmp/cache"

version() { dpkg-query -W -f='${source:Version}' "$1"; }
upstream() { local v=${1#*:}; [[ $v == *-* ]] && v=${v%-*}; echo "${v%%+*}"; }
gcc_version=$(x86_64-w64-mingw32-gcc-posix -dumpfullversion)
hidapi_up=$(upstream "$(version libhidapi-dev)")
hidapi_entry=$tmp/cache/hidapi-$(version libhidapi-dev | tr : _)-r1
qtbase_name=qtbase-$(version qt6-base-dev | tr : _)-r2
qtcharts_name=qtcharts-$(version qt6-charts-dev | tr : _)-r1
re() { sed 's/[][\\.+*?^$(){}|]/\\&/g' <<<"$1"; }  # a name as a regular expression

passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok: $1"; }
bad() { failed=$((failed + 1)); echo "FAILED: $1"; }
snapshot() { (cd "$tmp/cache" && find . -path ./logs -prune -o -print | sort | grep -v '/\.lock-'); }

# run NAME WANT_STATUS(0|fail) PATTERN ARGS...: the output's last line matches
# PATTERN; a refused run is one line and leaves the cache as it was.
run() {
  local name=$1 want=$2 pattern=$3 before out status
  shift 3
  before=$(snapshot)
  out=$("$tool" "$@" 2>&1)
  status=$?
  if [[ $want == 0 && $status -ne 0 ]]; then bad "$name: exit $status: $out"; return; fi
  if [[ $want != 0 ]]; then
    [[ $status -ne 0 ]] || { bad "$name: accepted: $out"; return; }
    # One line says why (progress lines may come before it).
    [[ $(grep -vc '^toolchain: building ' <<<"$out") -eq 1 ]] || { bad "$name: not one line: $out"; return; }
    [[ $(snapshot) == "$before" ]] || { bad "$name: the cache changed"; return; }
  fi
  grep -Eq -- "$pattern" <<<"$out" || { bad "$name: '$pattern' not in: $out"; return; }
  ok "$name"
}

# ---- local source tarballs ----------------------------------------------------
# A stand-in hidapi source that configures and installs one file.
mkdir -p "$tmp/src/hidapi-$hidapi_up"
cat >"$tmp/src/hidapi-$hidapi_up/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(standin NONE)
install(FILES CMakeLists.txt DESTINATION share/standin)
EOF
tarball=$tmp/sources/hidapi-$hidapi_up.tar.gz
tar -C "$tmp/src" -czf "$tarball" "hidapi-$hidapi_up"
sum=$(sha256sum <"$tarball" | cut -d' ' -f1)

# fftw3 is the first library: build only hidapi by giving the others stamps.
for lib in fftw3 sqlite3 googletest; do
  v=$(version "$( case $lib in fftw3) echo libfftw3-dev ;; sqlite3) echo libsqlite3-dev ;; *) echo googletest ;; esac)")
  r=$( case $lib in sqlite3) echo 2 ;; *) echo 1 ;; esac)
  mkdir -p "$tmp/cache/$lib-${v//:/_}-r$r" && touch "$tmp/cache/$lib-${v//:/_}-r$r/.stamp"
done
: >"$tmp/sums"
run "unlisted tarball refused" fail "refused: not listed in $tmp/sums" --small
printf '%s  %s\n' "${sum//[0-9]/0}" "hidapi-$hidapi_up.tar.gz" >"$tmp/sums"
run "tarball of another sum refused, named" fail "$tarball refused: SHA-256 $sum, listed" --small
rm "$tarball"
run "no tarball: both places named" fail \
  "hidapi: fetch source: apt not asked .*, and no hidapi-$hidapi_up\.tar\.\* in $tmp/sources" --small
tar -C "$tmp/src" -czf "$tarball" "hidapi-$hidapi_up"
sum=$(sha256sum <"$tarball" | cut -d' ' -f1)
printf '%s  %s\n' "$sum" "hidapi-$hidapi_up.tar.gz" >"$tmp/sums"
out=$("$tool" --small 2>&1)
if [[ $? -eq 0 && $out == *"using $tarball"* ]] &&
   grep -qx "source=hidapi-$hidapi_up.tar.gz sha256=$sum" "$hidapi_entry/.stamp" &&
   [[ -f $hidapi_entry/share/standin/CMakeLists.txt ]]; then
  ok "listed tarball taken, said and recorded in the stamp"
else
  bad "listed tarball: $out; stamp: $(cat "$hidapi_entry/.stamp" 2>/dev/null)"
fi

# ---- cache archives ------------------------------------------------------------
make_archive() {  # file, qtbase name, qtcharts name, gcc of the stamps
  local d=$tmp/arch.$RANDOM
  mkdir -p "$d/$2/bin" "$d/$3/lib"
  echo dll >"$d/$2/bin/Qt6Core.dll"
  printf 'lib=qtbase\nversion=%s\ngcc=%s\n' "$(version qt6-base-dev)" "$4" >"$d/$2/.stamp"
  printf 'lib=qtcharts\nversion=%s\ngcc=%s\n' "$(version qt6-charts-dev)" "$4" >"$d/$3/.stamp"
  tar -C "$d" -cJf "$1" "$2" "$3"
  rm -rf "$d"
}
list_sum() { sha256sum <"$1" | sed "s|-\$|$(basename "$1")|" >>"$tmp/sums"; }

good=$tmp/good.tar.xz
make_archive "$good" "$qtbase_name" "$qtcharts_name" "$gcc_version"
run "archive whose sum is not listed refused" fail "$good refused: SHA-256 [0-9a-f]{64} is not listed" \
  --restore "$good"
list_sum "$good"
head -c $(( $(stat -c %s "$good") / 2 )) "$good" >"$tmp/cut.tar.xz"
list_sum "$tmp/cut.tar.xz"
run "cut-off archive refused" fail "cut.tar.xz refused: not a whole xz tarball" --restore "$tmp/cut.tar.xz"
make_archive "$tmp/recipe.tar.xz" "${qtbase_name%-r2}-r1" "$qtcharts_name" "$gcc_version"
list_sum "$tmp/recipe.tar.xz"
run "archive of another recipe refused" fail "recipe.tar.xz refused: it holds .*-r1 .*need $(re "$qtbase_name")" \
  --restore "$tmp/recipe.tar.xz"
make_archive "$tmp/gcc.tar.xz" "$qtbase_name" "$qtcharts_name" "10-win32"
list_sum "$tmp/gcc.tar.xz"
run "archive of another compiler refused" fail "built by gcc 10-win32, this compiler is $gcc_version" \
  --restore "$tmp/gcc.tar.xz"
run "missing archive refused" fail "$tmp/none.tar.xz not found" --restore "$tmp/none.tar.xz"
run "listed archive restored" 0 "restored $(re "$qtbase_name $qtcharts_name")" --restore "$good"
if [[ -f $tmp/cache/$qtbase_name/bin/Qt6Core.dll && -f $tmp/cache/$qtcharts_name/.stamp ]] &&
   [[ -z $(find "$tmp/cache" -maxdepth 1 -name '.restore.*') ]]; then
  ok "restored entries in place, nothing left over"
else
  bad "restored entries: $(snapshot)"
fi
run "archive written" 0 "wrote $tmp/out/qt.tar.xz" --archive "$tmp/out/qt.tar.xz"
(cd "$tmp/out" && sha256sum -c --quiet qt.tar.xz.sha256) && ok "archive's sum line matches" ||
  bad "archive's sum line: $(cat "$tmp/out/qt.tar.xz.sha256")"
cat "$tmp/out/qt.tar.xz.sha256" >>"$tmp/sums"
rm -rf "${tmp:?}/cache/$qtbase_name" "${tmp:?}/cache/$qtcharts_name"
run "written archive restored" 0 "restored" --restore "$tmp/out/qt.tar.xz"
cmp -s "$tmp/cache/$qtbase_name/bin/Qt6Core.dll" <(echo dll) && ok "round trip keeps the files" ||
  bad "round trip lost $qtbase_name/bin/Qt6Core.dll"

echo "test_toolchain: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
