#!/usr/bin/env bash
# scripts/with-wine.sh pointed at the prefix of a program that runs there
# already (a server started from another terminal) leaves that program and
# its wineserver alone, and leaves nothing of its own behind: no Xvfb, no
# wineserver, no scratch folder. Then, with the prefix idle, it ends the
# wineserver it started.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-with-wine-test.XXXXXX")
# Wine keeps its wineservers' folders under TMPDIR, and finds them there:
# one TMPDIR for everything, in which the scratch of with-wine.sh shows.
export TMPDIR="$work/tmp"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
unset TAVIK_WINEPREFIX
server_pid=""
finish() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true  # this test's own prefix
  wineserver -w 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The wineservers of the test's prefix, found as with-wine.sh finds them.
prefix_servers() {
  local id pid
  id="server-$(stat -L -c %D "$WINEPREFIX")-$(printf '%x' "$(stat -L -c %i "$WINEPREFIX")")"
  for pid in $(pgrep -u "$(id -u)" wineserver); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in */"$id") echo "$pid" ;; esac
  done
  return 0
}
# An Xvfb that with-wine.sh started for this prefix carries it in its environment.
xvfbs() {
  local pid
  for pid in $(pgrep -u "$(id -u)" -x Xvfb); do
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
  return 0
}
scratch_left() { ls -d "$TMPDIR"/tavikhook-wine.* 2>/dev/null || true; }

mkdir -p "$WINEPREFIX" "$work/tmp"
wineboot -i >/dev/null 2>&1
# The long-running program, in a session of its own as from another terminal.
setsid wine ping -n 600 127.0.0.1 </dev/null >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  [ -n "$(prefix_servers)" ] && pgrep -f 'ping -n 600' >/dev/null && break
  sleep 0.1
done
servers_before=$(prefix_servers)
[ -n "$servers_before" ] || fail "the long-running program did not start"

TAVIK_WINEPREFIX="$WINEPREFIX" TAVIK_OWN_DISPLAY=1 \
  scripts/with-wine.sh wine cmd /c "echo shared prefix" >"$work/out" 2>&1 ||
  fail "with-wine.sh failed: $(cat "$work/out")"
grep -q "shared prefix" "$work/out" || fail "the command did not run: $(cat "$work/out")"

kill -0 "$server_pid" 2>/dev/null || fail "with-wine.sh stopped the program already running in the prefix"
[ "$(prefix_servers)" = "$servers_before" ] || fail "the prefix's wineserver changed: $servers_before -> $(prefix_servers)"
[ -z "$(xvfbs)" ] || fail "an Xvfb of with-wine.sh is left: $(xvfbs)"
[ -z "$(scratch_left)" ] || fail "scratch left behind: $(scratch_left)"

# The prefix idle: the wineserver that with-wine.sh starts ends with it.
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
TAVIK_WINEPREFIX="$WINEPREFIX" TAVIK_OWN_DISPLAY=1 \
  scripts/with-wine.sh wine cmd /c "echo idle prefix" >"$work/out" 2>&1 ||
  fail "with-wine.sh failed: $(cat "$work/out")"
grep -q "idle prefix" "$work/out" || fail "the command did not run: $(cat "$work/out")"
[ -z "$(prefix_servers)" ] || fail "the wineserver that with-wine.sh started is left running"
[ -z "$(xvfbs)" ] || fail "an Xvfb of with-wine.sh is left: $(xvfbs)"
[ -z "$(scratch_left)" ] || fail "scratch left behind: $(scratch_left)"
echo "with-wine.sh leaves a running program alone and nothing of its own behind"
