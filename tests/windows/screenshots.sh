#!/usr/bin/env bash
# Screenshots of the Windows program as its user sees it, to look at by hand:
# under Xvfb, in Wine's virtual desktop of 1366x768, in a fresh prefix per
# language (English, Russian): the setup program's pages (not silent), then
# plateconf's main window, the balance window during a trial and after it,
# the charts, the session window and its history page with a short session
# (run by kvadctl).
#   [PLATECONF_SCREENSHOT_LANGS="en ru"] tests/windows/screenshots.sh [BUILD_DIR] [OUT_DIR]
#       (defaults: build-windows, BUILD_DIR/screenshots)
# Needs Xvfb, xwd, ImageMagick's convert and xdotool.
set -euo pipefail
trap 'echo "screenshots: line $LINENO failed" >&2' ERR
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build-windows}" && pwd)
out=${2:-$build/screenshots}
size=${PLATECONF_SCREEN:-1366x768}

for tool in Xvfb xwd convert xdotool; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool not found" >&2; exit 1; }
done
source tests/windows/wine-common.sh
mkdir -p "$out"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
setup=$build/plateconf-$version-setup.exe
[[ -f $setup ]] || scripts/windows/package.sh --from "$build" >/dev/null

display=:$((200 + RANDOM % 300))
Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
prefix=""
trap '[[ -n $prefix ]] && wine_drop_prefix "$prefix"; kill "$xvfb" 2>/dev/null || true' EXIT
export DISPLAY=$display
sleep 1

shot() {  # name
  xwd -root -silent | convert xwd:- "$out/$1.png"
  echo "$out/$1.png"
}
desktop() { wine explorer "/desktop=plateconf,$size" "$@"; }
screen_sum() { xwd -root -silent | md5sum | cut -c1-32; }
# Waits until the screen has changed since the last settle and then held
# still for a second and a half (at most `timeout` seconds).
last=""
settle() {  # [timeout]
  local end=$((SECONDS + ${1:-90})) prev cur still=0
  prev=$(screen_sum)
  while ((SECONDS < end)); do
    sleep 0.5
    cur=$(screen_sum)
    if [[ $cur == "$prev" && $cur != "$last" ]]; then
      still=$((still + 1))
      ((still >= 3)) && { last=$cur; return 0; }
    else
      still=0
    fi
    prev=$cur
  done
  echo "screenshots: the screen did not settle" >&2
}
wait_window() {  # title, [timeout]: waits until a window of that title is there
  local end=$((SECONDS + ${2:-30}))
  until LC_ALL=C.UTF-8 xdotool search --name "$1" >/dev/null 2>&1; do
    ((SECONDS < end)) || { echo "screenshots: no window '$1'" >&2; return 1; }
    sleep 0.5
  done
}

for lang in ${PLATECONF_SCREENSHOT_LANGS:-en ru}; do
  prefix=$(wine_fresh_prefix)
  export WINEPREFIX=$prefix
  case $lang in
    en) export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 ;;
    ru) export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 ;;
  esac
  unset WINEPATH

  # The setup program, page by page (Enter takes the default button).
  last=""
  desktop "$(winepath -w "$setup")" &
  wait_window "plateconf $version"
  settle
  shot "$lang-1-setup-license"
  xdotool key Return
  settle
  shot "$lang-2-setup-folder"
  xdotool key Return
  settle 20
  shot "$lang-3-setup-progress"
  settle 120
  shot "$lang-4-setup-finished"
  xdotool key Return
  wineserver -w

  win_dir='C:\Program Files\plateconf'
  data=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')")/plateconf
  # A short session for the history and the report.
  mkdir -p "$data/protocols"
  sed -e 's/^name = romberg/name = romberg-short/' -e 's/^seconds = 30/seconds = 10/' \
    -e 's/^attempts = 3/attempts = 1/' -e 's/^rest = 10/rest = 0/' \
    packaging/protocols/romberg.protocol >"$data/protocols/romberg-short.protocol"
  wine "$win_dir\\kvadctl.exe" subject add S-1 --birth-year 1950 --sex female --height 165 >/dev/null
  wine "$win_dir\\kvadctl.exe" --simulate session run S-1 --protocol romberg-short --auto --countdown 0 \
    >"$out/$lang-session.txt" 2>&1 || true

  plateconf() {  # seconds, clicks, click after ms
    env PLATECONF_EXIT_AFTER_MS=$(($1 * 1000)) PLATECONF_TEST_CLICK="$2" PLATECONF_TEST_CLICK_AFTER_MS="$3" \
      wine explorer "/desktop=plateconf,$size" "$win_dir\\plateconf.exe" --simulate &
  }
  # Titles of the windows in both languages.
  balance='Balance|Анализ баланса' charts='Charts|График' sessions='sessions|сеансы'
  # The first start in a new prefix is slow (Wine builds its font cache).
  plateconf 35 "" 0
  sleep 25
  shot "$lang-5-main"
  wineserver -w

  # The balance window: a trial of the default length, started 3 s in.
  plateconf 50 Button_balance,Button_start 3000
  wait_window "$balance" && sleep 12
  shot "$lang-6-balance-trial"
  sleep 25
  shot "$lang-7-balance-trial-done"
  wineserver -w

  plateconf 15 Label_FPS_title 3000
  wait_window "$charts" && sleep 5
  shot "$lang-8-charts"
  wineserver -w

  # The session window; then its history page (Ctrl+Tab).
  plateconf 40 Button_balance,Button_sessions 3000
  wait_window "$sessions" && sleep 4
  shot "$lang-9-session"
  xdotool search --name "$sessions" windowactivate --sync 2>/dev/null || true
  xdotool key ctrl+Tab
  sleep 4
  shot "$lang-10-session-history"
  wineserver -w
  wine_drop_prefix "$prefix"
  prefix=""
done
ls "$out"
