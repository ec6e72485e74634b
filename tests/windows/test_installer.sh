#!/usr/bin/env bash
# The Windows setup program end to end under Wine, in a fresh prefix with an
# English locale and a virtual display: built from the programs of a cross
# build folder (scripts/windows/package.sh --from), installed silently, both
# programs run from Program Files with the simulator (kvadctl lists and
# describes the devices in English and runs a Romberg session with the
# shipped protocol, whose history it reads back; plateconf shows its window in
# English, keeps a changed setting across two starts, opens the balance
# window, the charts and the session window), then uninstalled silently
# without leaving a program file behind; the user's settings and session data
# stay.
#   tests/windows/test_installer.sh [BUILD_DIR]     (default: build-windows)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build-windows}" && pwd)

fail() { echo "test_installer: $*" >&2; exit 1; }
source tests/package/english_checks.sh

if [[ -z ${PLATECONF_IN_XVFB:-} ]]; then
  exec env PLATECONF_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi
source tests/windows/wine-common.sh

summary=$(scripts/windows/package.sh --from "$build") || fail "packaging failed"
echo "$summary"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
setup=$build/plateconf-$version-setup.exe
[[ -f $setup ]] || fail "no setup program"

prefix=$(wine_fresh_prefix)
trap 'wine_drop_prefix "$prefix"' EXIT
export WINEPREFIX=$prefix LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
unset WINEPATH  # the installed folder has to hold every library

# wine returns when the program ends; wineserver -w also waits for what it
# started (the uninstaller runs a copy of itself).
run_wait() { wine "$@"; local s=$?; wineserver -w; return $s; }

# ---- silent install -----------------------------------------------------------
start=$SECONDS
run_wait "$(winepath -w "$setup")" /S || fail "setup /S: exit $?"
echo "test_installer: silent install took $((SECONDS - start)) s"
dir=$prefix/drive_c/Program\ Files/plateconf
win_dir='C:\Program Files\plateconf'
for f in plateconf.exe kvadctl.exe folderrights.exe uninstall.exe Qt6Core.dll Qt6Charts.dll \
         platforms/qwindows.dll styles/qwindowsvistastyle.dll language/language_ENG.ini \
         language/language_RUS.ini protocols/romberg.protocol; do
  [[ -f $dir/$f ]] || fail "not installed: $f"
done
[[ -f "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/plateconf.lnk" ]] ||
  fail "no Start-menu entry"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\plateconf'
wine reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' ||
  fail "the uninstaller is not registered in Apps & features"
# folderrights ran: the settings file exists, empty, with the UTF-16LE mark.
[[ $(od -An -tx1 "$dir/Parametrs.ini" | tr -d ' \n') == fffe ]] || fail "folderrights did not run"

# ---- kvadctl ------------------------------------------------------------------------
list=$(wine "$win_dir\\kvadctl.exe" --simulate list | tr -d '\r') || fail "kvadctl list: exit $?"
info=$(wine "$win_dir\\kvadctl.exe" --simulate info | tr -d '\r') || fail "kvadctl info: exit $?"
check_kvadctl "$list" "$info"
echo "test_installer: installed size $(du -sk "$dir" | cut -f1) KB"

# A Romberg session (two conditions of three 30-second attempts) runs in the
# background while plateconf is tried; its data go to %LOCALAPPDATA%\plateconf.
kvadctl() { wine "$win_dir\\kvadctl.exe" "$@" | tr -d '\r'; }
kvadctl subject add W-1 --birth-year 1950 --sex female --height 165 >/dev/null || fail "kvadctl subject add: exit $?"
session_log=$(mktemp)
trap 'rm -f "$session_log"; wine_drop_prefix "$prefix"' EXIT
kvadctl --simulate session run W-1 --protocol romberg --auto --countdown 0 >"$session_log" 2>&1 &
session_pid=$!

# ---- plateconf ----------------------------------------------------------------------
settings=$dir/Parametrs.ini
setting() { iconv -f UTF-16 -t UTF-8 "$settings" | tr -d '\r' | grep "^$1=" | cut -d= -f2; }
plateconf() {  # environment..., then runs plateconf.exe --simulate; its stdout
  env "$@" wine "$win_dir\\plateconf.exe" --simulate | tr -d '\r'
}

# First start: the window is shown, the filtered-load button changes a
# setting (FiltrWvisible 1 -> 0); the settings are beside the program, which
# folderrights opened to all users.
start=$SECONDS
out=$(plateconf PLATECONF_EXIT_AFTER_MS=4000 PLATECONF_TEST_CLICK=Button_FiltrWvisible \
  PLATECONF_STARTUP_REPORT=1) || fail "first start: exit $?"
echo "$out" | grep "shown after" || fail "first start: the window was not shown"
echo "test_installer: first start to exit took $((SECONDS - start)) s"
[[ $(setting FiltrWvisible) == 0 ]] || fail "the changed setting was not saved"

# Second start: the setting is kept, the window speaks English; the balance
# window, the charts (double-click on "FPS") and, from the balance window,
# the session window open.
out=$(plateconf PLATECONF_EXIT_AFTER_MS=8000 PLATECONF_TEST_TEXTS=1 PLATECONF_STARTUP_REPORT=1 \
  PLATECONF_TEST_CLICK=Button_balance,Label_FPS_title,Button_sessions) || fail "second start: exit $?"
echo "$out" | grep "shown after"
[[ $(setting FiltrWvisible) == 0 ]] || fail "the setting was not kept"
[[ $(setting language) == language_ENG.ini ]] || fail "language $(setting language) chosen"
check_window_texts "$out"
windows=$(echo "$out" | grep '^openWindow')
echo "$windows"
[[ $(echo "$windows" | wc -l) -ge 3 ]] && echo "$windows" | grep -q $'\tClinical sessions' ||
  fail "the balance window, the charts and the session window did not all open: $windows"

# ---- the session and its history --------------------------------------------------------
start=$SECONDS
wait "$session_pid" || { cat "$session_log"; fail "kvadctl session run: exit $?"; }
echo "test_installer: the session ended $((SECONDS - start)) s after plateconf's tries"
tail -n 4 "$session_log"
history=$(kvadctl history W-1) || fail "kvadctl history: exit $?"
echo "$history" | head -n 12
for want in romberg eyes-open eyes-closed; do
  echo "$history" | grep -q -- "$want" || fail "kvadctl history lacks $want: $history"
done
data=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')")/plateconf
[[ $(find "$data/trials/subject-W-1" -name '*.csv' | wc -l) -eq 6 ]] ||
  fail "not six trial files in $data/trials: $(find "$data" -type f)"

# ---- silent uninstall ----------------------------------------------------------------
run_wait "$win_dir\\uninstall.exe" /S || fail "uninstall /S: exit $?"
left=$(cd "$prefix/drive_c/Program Files" && find plateconf -type f 2>/dev/null | sort || true)
# The settings stay: Parametrs.ini and nothing else.
[[ -z $left || $left == "plateconf/Parametrs.ini" ]] || fail "left behind: $left"
[[ ! -e "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/plateconf.lnk" ]] ||
  fail "the Start-menu entry is still there"
if wine reg query "$key" >/dev/null 2>&1; then fail "still registered in Apps & features"; fi
[[ -f $data/plateconf.db ]] || fail "the session data went with the program"
echo "test_installer: passed"
