#!/usr/bin/env bash
# The Debian package end to end: built from the programs of a build folder,
# checked (lintian, desktop-file-validate, appstreamcli, the manual pages with
# warnings on), unpacked into a temporary root and run from there as an
# unprivileged user with a fresh home and an English locale: plateconf keeps a
# changed setting in ~/.config/plateconf across two starts and speaks English,
# kvadctl lists the simulated devices in English.
#   tests/package/test_package.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}

fail() { echo "test_package: $*" >&2; exit 1; }
source tests/package/english_checks.sh

deb=$(scripts/package.sh --from "$build" | tail -n 1)
[[ -f "$deb" ]] || fail "no package built"
echo "package: $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb -f "$deb" Depends

# ---- static checks ----------------------------------------------------------
lintian --tag-display-limit 0 --fail-on error "$deb" 2> >(grep -v 'root privileges' >&2) \
  || fail "lintian reports errors"

work=$(mktemp -d /tmp/plateconf-package.XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
root=$work/root
dpkg-deb -x "$deb" "$root"

desktop-file-validate "$root/usr/share/applications/plateconf.desktop" || fail "desktop file"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null \
  || { appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml; fail "metainfo"; }
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | groff -ww -man -z 2>&1)
  [[ -z "$warnings" ]] || fail "$(basename "$page"): $warnings"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "$(basename "$page"): $warnings"
done
bash -n "$root/usr/share/bash-completion/completions/kvadctl" || fail "completion script"
for f in usr/bin/plateconf usr/bin/kvadctl usr/share/plateconf/language/language_ENG.ini \
         usr/share/plateconf/language/language_RUS.ini usr/lib/udev/rules.d/60-plateconf.rules \
         usr/share/icons/hicolor/scalable/apps/plateconf.svg \
         usr/share/icons/hicolor/256x256/apps/plateconf.png; do
  [[ -e "$root/$f" ]] || fail "missing /$f"
done
[[ ! -e "$root/usr/bin/folderrights" ]] || fail "folderrights must not be installed"

# ---- the installed programs as a user ------------------------------------------
home=$work/home
runtime=$work/runtime
mkdir -p "$home" "$runtime"
chmod 700 "$runtime"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  chown nobody:nogroup "$home" "$runtime"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
shipped_before=$(cd "$root/usr/share/plateconf/language" && md5sum ./*)
chmod -R a-w "$root"   # an installed program's folders are not the user's

run() {  # run a program of the unpacked package as the user, English locale
  "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$home" LANG=en_US.UTF-8 \
    XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen "$@"
}
settings=$home/.config/plateconf/Parametrs.ini
setting() { iconv -f UTF-16 -t UTF-8 "$settings" | tr -d '\r' | grep "^$1=" | cut -d= -f2; }

# First start: the window is shown, the filtered-load button changes a
# setting (FiltrWvisible 1 -> 0), the window closes.
out=$(run PLATECONF_EXIT_AFTER_MS=2500 PLATECONF_TEST_CLICK=Button_FiltrWvisible PLATECONF_STARTUP_REPORT=1 \
  "$root/usr/bin/plateconf" --simulate) || fail "first start: exit $?"
echo "$out" | grep -q "shown after" || fail "first start: the window was not shown"
[[ -f "$settings" ]] || fail "no $settings"
[[ $(setting FiltrWvisible) == 0 ]] || fail "the changed setting was not saved"

# Second start: the setting is kept, the window shows it and speaks English.
out=$(run PLATECONF_EXIT_AFTER_MS=2500 PLATECONF_TEST_TEXTS=1 PLATECONF_STARTUP_REPORT=1 \
  "$root/usr/bin/plateconf" --simulate) || fail "second start: exit $?"
echo "$out" | grep "shown after"
[[ $(setting FiltrWvisible) == 0 ]] || fail "the setting was not kept"
[[ $(setting language) == language_ENG.ini ]] || fail "language $(setting language) chosen"
check_window_texts "$out"

# kvadctl from the same tree: the simulated devices, in English.
list=$(run "$root/usr/bin/kvadctl" --simulate list) || fail "kvadctl list: exit $?"
info=$(run "$root/usr/bin/kvadctl" --simulate info) || fail "kvadctl info: exit $?"
check_kvadctl "$list" "$info"

# Nothing shipped was written; the user's own folder holds the settings.
chmod -R u+w "$root"
[[ "$(cd "$root/usr/share/plateconf/language" && md5sum ./*)" == "$shipped_before" ]] \
  || fail "a shipped language file was written"
[[ ! -e "$root/usr/bin/Parametrs.ini" ]] || fail "settings written beside the program"
echo "test_package: passed"
