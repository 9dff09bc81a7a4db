#!/usr/bin/env bash
# Runs a command with a private Wine prefix, a virtual display and one
# resident wineserver, then tears all three down. Wine cannot create windows
# without a display, and a resident wineserver cuts each Wine start from
# about a second to a few hundredths.
#   scripts/with-wine.sh [--slots N] COMMAND [ARGS...]
# TAVIK_WINEPREFIX keeps a prefix between runs; by default each run gets a
# fresh one, so no registry value of an earlier run leaks into this one.
# --slots N adds N more fresh prefixes, each with its wineserver and on the
# same display, for tests run side by side: TAVIK_WINE_RESOURCES names a
# ctest resource file of N "wine" slots, and scripts/wine-slot.sh runs a
# test in the prefix of the slot ctest gave it.
# Fresh prefixes are copies of TAVIK_WINE_TEMPLATE, a booted prefix that
# nothing runs in (scripts/test.sh keeps one), when it is set or when
# --slots boots one; a with-wine.sh that the command runs copies it too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

slots=0
if [ "${1:-}" = --slots ]; then
  slots=${2:-}
  shift 2 || true
  if ! [[ "$slots" =~ ^[0-9]+$ ]] || [ "$slots" -lt 1 ] || [ $# -eq 0 ]; then
    echo "usage: scripts/with-wine.sh [--slots N] COMMAND [ARGS...]   (N: 1 or more)" >&2
    exit 2
  fi
  if [ -n "${TAVIK_WINEPREFIX:-}" ]; then
    echo "with-wine: --slots makes fresh prefixes; it does not go with TAVIK_WINEPREFIX" >&2
    exit 2
  fi
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavikhook-wine.XXXXXX")
export WINEPREFIX="${TAVIK_WINEPREFIX:-$scratch/prefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install prompts

# The wineserver of a prefix keeps its folder as its current directory,
# named after the prefix's device and inode.
prefix_server_pids() {
  local id pid inode
  inode=$(stat -L -c %i "$WINEPREFIX" 2>/dev/null) || return 0
  id="server-$(stat -L -c %D "$WINEPREFIX")-$(printf '%x' "$inode")"
  for pid in $(pgrep -u "$(id -u)" wineserver); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in */"$id") echo "$pid" ;; esac
  done
}

# Windows programs of the prefix that another terminal started (a session
# of their own), such as a server running there; not Wine's own services.
foreign_wine_pids() {
  local own file pid
  own=$(ps -o sid= -p $$ | tr -d ' ')
  for file in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$(ps -o sid= -p "$pid" 2>/dev/null | tr -d ' ')" != "$own" ] || continue
    case "$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" in
      [Cc]:\\windows\\*) ;;
      [A-Za-z]:\\*) echo "$pid" ;;
    esac
  done
  return 0
}

xvfb_pid=""
own_server=""
keeper_pids=()
slot_prefixes=()
cleanup() {
  local pid prefix stops=()
  for pid in "${keeper_pids[@]}"; do
    kill "$pid" >/dev/null 2>&1 || true
    wait "$pid" 2>/dev/null || true
  done
  # The slots' prefixes are this run's alone.
  for prefix in "${slot_prefixes[@]}"; do
    (export WINEPREFIX="$prefix"; wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1) &
    stops+=($!)
  done
  for pid in "${stops[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Only a wineserver this run started, and only once no one else's program
  # runs on it: a short one (tavikctl from ctl.sh) is waited for, a server
  # in a shared prefix goes on.
  if [ -n "$own_server" ]; then
    for _ in $(seq 50); do
      [ -z "$(foreign_wine_pids)" ] && break
      sleep 0.2
    done
    if [ -z "$(foreign_wine_pids)" ]; then
      wineserver -k >/dev/null 2>&1 || true
      wineserver -w >/dev/null 2>&1 || true
    fi
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" >/dev/null 2>&1 || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  # Debian's Wine keeps a prefix's wineserver folder in a folder of TMPDIR
  # that the prefix names; those of the prefixes this run made go too.
  for prefix in "$scratch/template" "${slot_prefixes[@]}" ${own_server:+"$WINEPREFIX"}; do
    [ -z "${TAVIK_WINEPREFIX:-}" ] || [ "$prefix" != "$WINEPREFIX" ] || continue
    name=$(cat "$prefix/wineserver" 2>/dev/null) || continue
    case "$name" in wine-*[!A-Za-z0-9-]* | "") ;; wine-*) rm -rf "${TMPDIR:-/tmp}/$name" ;; esac
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] || [ -n "${TAVIK_OWN_DISPLAY:-}" ]; then
  # Xvfb takes a free display itself and names it on fd 3, so runs started
  # at the same moment never share one. A session of its own: a Ctrl-C at
  # the terminal must reach the program, which stops in good order, not the
  # display it still draws on.
  setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$scratch/display" ] || xvfb_pid=""
  [ -n "$xvfb_pid" ] && export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
  [ -n "$xvfb_pid" ] || { echo "with-wine: could not start Xvfb" >&2; exit 1; }
fi

# Wine ends its desktop process a moment after the last window closes, and
# the next window then waits up to ten seconds for a new one: every test
# that starts a server would pay that. One window kept open on our own
# display holds the desktop of a prefix for the whole run.
keep_desktop() {
  WINEPREFIX="$1" wine notepad </dev/null >/dev/null 2>&1 &
  keeper_pids+=($!)
  desktops+=("$1")
}
desktops=()
# The desktop process lives on and keeps the output of the program that
# started it: that must be a keeper, never a test whose output ctest waits
# for to end.
wait_for_desktops() {
  local prefix file waiting
  for _ in $(seq 300); do
    waiting=0
    for prefix in "${desktops[@]}"; do
      for file in $(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null); do
        case "$(tr '\0' ' ' 2>/dev/null <"${file%/environ}/cmdline")" in *explorer.exe\ /desktop*) continue 2 ;; esac
      done
      waiting=1
      break
    done
    [ "$waiting" -eq 1 ] || return 0
    sleep 0.1
  done
  echo "with-wine: a prefix's desktop did not start within 30 seconds" >&2
  return 1
}

if [ -n "${TAVIK_WINEPREFIX:-}" ]; then
  mkdir -p "$WINEPREFIX"
  if [ -z "$(prefix_server_pids)" ]; then
    wineserver -p
    own_server=1
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
  fi
elif [ "$slots" -eq 0 ] && { [ -z "${TAVIK_WINE_TEMPLATE:-}" ] || [ ! -f "$TAVIK_WINE_TEMPLATE/system.reg" ]; }; then
  mkdir -p "$WINEPREFIX"
  wineserver -p
  own_server=1
  wineboot -i >/dev/null 2>&1
else
  # Every fresh prefix of this run, and of a with-wine.sh that a test runs,
  # is a copy of one booted prefix that nothing runs in.
  if [ -z "${TAVIK_WINE_TEMPLATE:-}" ] || [ ! -f "$TAVIK_WINE_TEMPLATE/system.reg" ]; then
    env -u TAVIK_WINE_TEMPLATE "$here/wine-prefix.sh" "$scratch/template"
    export TAVIK_WINE_TEMPLATE="$scratch/template"
  fi
  mkdir "$scratch/slots"
  for ((i = 0; i < slots; i++)); do
    slot_prefixes+=("$scratch/slots/s$i")
  done
  # All at once: each spends seconds starting Wine's services.
  own_server=1
  pids=()
  for prefix in "$WINEPREFIX" "${slot_prefixes[@]}"; do
    "$here/wine-prefix.sh" --serve "$prefix" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
fi
if [ -n "$own_server" ] && [ -n "$xvfb_pid" ]; then
  keep_desktop "$WINEPREFIX"
fi

if [ "$slots" -gt 0 ]; then
  entries=()
  for ((i = 0; i < slots; i++)); do
    [ -z "$xvfb_pid" ] || keep_desktop "$scratch/slots/s$i"
    entries+=("{\"id\": \"s$i\", \"slots\": 1}")
  done
  (IFS=,; echo "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"wine\": [${entries[*]}]}]}") \
    >"$scratch/slots.json"
  export TAVIK_WINE_SLOTS="$scratch/slots" TAVIK_WINE_RESOURCES="$scratch/slots.json"
fi
wait_for_desktops

"$@"
