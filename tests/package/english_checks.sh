# What the package tests (Debian and Windows) check in the programs' output,
# sourced; fail is the caller's.
#   check_window_texts OUT      plateconf's texts (PLATECONF_TEST_TEXTS=1) after
#                               the filtered-load button was clicked once
#   check_kvadctl LIST INFO     kvadctl --simulate list and info
# The Cyrillic checks run in C.UTF-8: grep -P needs a UTF-8 locale, and the
# English one the tests ask for may not be installed on the host.
check_window_texts() {
  echo "$1" | grep -qx $'Button_FiltrWvisible\tWXY' || fail "the window does not show the kept setting"
  echo "$1" | grep -qx $'Button_SENSOSETSAVE\tSave changes' || fail "the window is not in English: $1"
  if echo "$1" | LC_ALL=C.UTF-8 grep -qP '[\x{0400}-\x{04FF}]'; then fail "Cyrillic text in the window: $1"; fi
}

check_kvadctl() {
  echo "$1" | grep -qP '^1\tKVAD\t' || fail "kvadctl list: $1"
  echo "$1" | grep -qP '^2\tToviKEY\t' || fail "kvadctl list: $1"
  echo "$2" | grep -q "Not set" || fail "kvadctl info is not in English: $2"
  if echo "$1$2" | LC_ALL=C.UTF-8 grep -qP '[\x{0400}-\x{04FF}]'; then fail "Cyrillic text from kvadctl"; fi
}
