#!/usr/bin/env bash
# Makes a fresh, booted Wine prefix at PREFIX, a folder that is not there yet:
#   scripts/wine-prefix.sh [--serve] PREFIX
# With TAVIK_WINE_TEMPLATE (with-wine.sh sets it to a booted prefix that no
# program ever runs in) it is a copy of that, in a fraction of a second;
# else wineboot makes it, in several. Without --serve no wineserver of it is
# left; with it, its resident wineserver runs and Wine's services have
# started, their output nobody's: a service that a later command started
# would hold that command's output open long after it ended.
# The copy shares the template's code files and code-page tables by hard
# links: nothing writes them. Every other file is its own, as Wine rewrites
# some in place (the registry, win.ini).
set -euo pipefail
serve=""
if [ "${1:-}" = --serve ]; then
  serve=1
  shift
fi
prefix=${1:?usage: scripts/wine-prefix.sh [--serve] PREFIX}
if [ -e "$prefix" ]; then
  echo "wine-prefix: $prefix is there already" >&2
  exit 2
fi
prefix=$(realpath -m "$prefix")
export WINEPREFIX="$prefix" WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="

template=${TAVIK_WINE_TEMPLATE:-}
if [ -n "$template" ] && [ -f "$template/system.reg" ]; then
  # Hard links need one file system: on another, a whole copy.
  cp -a --link "$template" "$prefix" 2>/dev/null || { rm -rf "$prefix"; cp -a "$template" "$prefix"; }
  (cd "$template" &&
    find . -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' \
      -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.ax' -o -iname '*.tlb' \
      -o -iname '*.ds' -o -iname '*.vxd' -o -iname '*.com' -o -iname '*.msstyles' -o -iname '*.nls' \
      -o -iname '*16' \) -print0 |
    xargs -0 -r cp -p --parents --remove-destination -t "$prefix")
  # Debian's Wine names the folder of the prefix's wineserver here: a copy
  # gets one of its own.
  rm -f "$prefix/wineserver"
else
  rm -rf "$prefix"
  mkdir -p "$prefix"
  wineboot -i >/dev/null 2>&1
  # The registry reaches its files when the wineserver ends; the services
  # the boot started have nothing left to do.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  [ -f "$prefix/system.reg" ] || { echo "wine-prefix: wineboot made no registry in $prefix" >&2; exit 1; }
fi

if [ -n "$serve" ]; then
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1
fi
