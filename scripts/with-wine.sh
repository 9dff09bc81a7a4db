#!/usr/bin/env bash
# Runs a command with a private Wine prefix, a virtual display and one
# resident wineserver, then tears all three down. Wine cannot create windows
# without a display, and a resident wineserver cuts each Wine start from
# about a second to a few hundredths.
#   scripts/with-wine.sh COMMAND [ARGS...]
# TAVIK_WINEPREFIX keeps a prefix between runs; by default each run gets a
# fresh one, so no registry value of an earlier run leaks into this one.
set -euo pipefail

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
    case "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" in
      [Cc]:\\windows\\*) ;;
      [A-Za-z]:\\*) echo "$pid" ;;
    esac
  done
  return 0
}

xvfb_pid=""
own_server=""
keeper_pid=""
cleanup() {
  if [ -n "$keeper_pid" ]; then
    kill "$keeper_pid" >/dev/null 2>&1 || true
    wait "$keeper_pid" 2>/dev/null || true
  fi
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

mkdir -p "$WINEPREFIX"
if [ -z "$(prefix_server_pids)" ]; then
  wineserver -p
  own_server=1
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
fi
# Wine ends its desktop process a moment after the last window closes, and
# the next window then waits up to ten seconds for a new one: every test
# that starts a server would pay that. One window kept open on our own
# display holds the desktop for the whole run.
if [ -n "$own_server" ] && [ -n "$xvfb_pid" ]; then
  wine notepad </dev/null >/dev/null 2>&1 &
  keeper_pid=$!
fi

"$@"
