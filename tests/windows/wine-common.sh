# Shared by the Wine scripts (sourced): a quiet Wine, the MinGW run-time DLLs
# on its path, and fresh prefixes made from a template prefix that is built
# once per Wine version and kept in the cache.
#   wine_fresh_prefix        prints the path of a new prefix
#   wine_drop_prefix DIR     ends its Wine processes and removes it

export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer at the first start of a prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset WINEARCH

wine_mingw_path() {  # Windows path list of the MinGW run-time DLLs
  local cxx=x86_64-w64-mingw32-g++-posix gcc_dir pthread_dir
  gcc_dir=$(dirname "$($cxx -print-file-name=libstdc++-6.dll)")
  pthread_dir=$(dirname "$($cxx -print-file-name=libwinpthread-1.dll)")
  echo "Z:${gcc_dir//\//\\};Z:${pthread_dir//\//\\}"
}

wine_template() {  # builds the template prefix when missing; prints its path
  local version template tmp
  version=$(wine --version 2>/dev/null) || { echo "wine-run: wine is not installed" >&2; return 1; }
  template=${PLATECONF_WINE_TEMPLATE:-${XDG_CACHE_HOME:-$HOME/.cache}/plateconf/${version// /_}-prefix}
  if [[ ! -f $template/system.reg ]]; then
    mkdir -p "$(dirname "$template")"
    exec 8>"$template.lock"
    flock 8
    if [[ ! -f $template/system.reg ]]; then
      tmp=$(mktemp -d "$template.tmp.XXXXXX")
      if ! WINEPREFIX=$tmp wineboot -i >/dev/null 2>&1 || ! WINEPREFIX=$tmp wineserver -w; then
        rm -rf "$tmp"
        echo "wine-run: wineboot failed to make a Wine prefix" >&2
        return 1
      fi
      mv -T "$tmp" "$template"
    fi
    exec 8>&-
  fi
  echo "$template"
}

wine_fresh_prefix() {
  local template prefix
  template=$(wine_template) || return 1
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/plateconf-wine.XXXXXX")
  # The system files are links into the template (only read); the registry,
  # the drive letters and every folder are the prefix's own.
  cp -as "$template/drive_c" "$prefix/" &&
    cp -a "$template/dosdevices" "$template"/*.reg "$template/.update-timestamp" "$prefix/" || {
    rm -rf "$prefix"
    echo "wine-run: cannot copy the Wine prefix" >&2
    return 1
  }
  echo "$prefix"
}

wine_drop_prefix() {
  [[ -n ${1:-} && -d $1 ]] || return 0
  WINEPREFIX=$1 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$1"
}
