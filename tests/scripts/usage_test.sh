#!/usr/bin/env bash
# --help and argument errors of scripts/serve.sh and scripts/replay.sh: the
# usage, or one line that says what is wrong, before anything is installed,
# built, started or changed. They run from a copy of the tree's layout
# whose installer, build tool and Wine only note that they were called, and
# whose build/serve is a main job that must stay as it is.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-usage-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/host/samples" "$tree/bin" "$work/elsewhere/folder"
cp scripts/serve.sh scripts/replay.sh "$tree/scripts/"
cp host/samples/sample-day.scenario host/samples/sample-day.ini "$tree/host/samples/"
calls="$work/calls"
for stub in scripts/setup-debian.sh scripts/with-wine.sh bin/cmake bin/wine bin/wineserver bin/Xvfb; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "${stub##*/}" "$calls" >"$tree/$stub"
  chmod +x "$tree/$stub"
done
export PATH="$tree/bin:$PATH"

# A main job as a run leaves it: its password, settings, counters, files.
state="$tree/build/serve"
mkdir -p "$state/files" "$state/wine"
echo "demo:pbkdf2-sha256:1:00:00" >"$state/accounts.txt"
printf '[GLOBAL]\r\n' >"$state/TavikHook.ini"
echo counters >"$state/wine/user.reg"
echo data >"$state/files/sample-5MB.bin"
snapshot() { (cd "$tree/build" && find . -printf '%p %s %T@ %m\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(snapshot)

printf 'clock 2026-12-18 09:00:00\n' >"$work/elsewhere/my.scenario"

# CASE: script, arguments, exit code, what stdout starts with, stderr.
cases=(
  "serve.sh|--help|0|usage: scripts/serve.sh [OPTION...]|"
  "serve.sh|-h|0|usage: scripts/serve.sh [OPTION...]|"
  "serve.sh|--port 2222 --help|0|usage: scripts/serve.sh [OPTION...]|"
  "serve.sh|--farm --help|0|usage: scripts/serve.sh [OPTION...]|"
  "serve.sh|--nope|2||serve.sh: unknown option --nope (scripts/serve.sh --help tells the usage)"
  "serve.sh|--root /tmp|2||serve.sh: unknown option --root (scripts/serve.sh --help tells the usage)"
  "serve.sh|--port abc|2||serve.sh: --port takes a number from 1 to 65535, not \"abc\" (scripts/serve.sh --help tells the usage)"
  "serve.sh|--port=0|2||serve.sh: --port takes a number from 1 to 65535, not \"0\" (scripts/serve.sh --help tells the usage)"
  "serve.sh|--anonymous --port|2||serve.sh: --port needs a value (scripts/serve.sh --help tells the usage)"
  "serve.sh|--idle-timeout=1e3|2||serve.sh: --idle-timeout takes a number from 1 to 86400, not \"1e3\" (scripts/serve.sh --help tells the usage)"
  "serve.sh|--listen localhost|2||serve.sh: --listen takes an IPv4 address such as 127.0.0.1, not \"localhost\" (scripts/serve.sh --help tells the usage)"
  "serve.sh|--farm=yes|2||serve.sh: --farm takes no value (scripts/serve.sh --help tells the usage)"
  "serve.sh|files|2||serve.sh: unexpected argument files: serve.sh takes options only (scripts/serve.sh --help tells the usage)"
  "replay.sh|--help|0|usage: scripts/replay.sh [SCENARIO [SETTINGS]]|"
  "replay.sh|-h|0|usage: scripts/replay.sh [SCENARIO [SETTINGS]]|"
  "replay.sh|nope.scenario|2||replay.sh: no such file: nope.scenario"
  "replay.sh|my.scenario nope.ini|2||replay.sh: no such file: nope.ini"
  "replay.sh|folder|2||replay.sh: not a file: folder"
  "replay.sh|--live|2||replay.sh: unknown option --live (scripts/replay.sh --help tells the usage)"
  "replay.sh|a b c|2||replay.sh: too many arguments: a scenario and a settings file at most (scripts/replay.sh --help tells the usage)"
)
for case in "${cases[@]}"; do
  IFS='|' read -r script arguments code out err <<<"$case"
  rm -f "$calls"
  set +e
  # shellcheck disable=SC2086 # the arguments are words
  (cd "$work/elsewhere" && "$tree/scripts/$script" $arguments >"$work/out" 2>"$work/err")
  got=$?
  set -e
  what="$script $arguments"
  [ "$got" = "$code" ] || fail "$what: exit $got, not $code: $(cat "$work/err")"
  [ "$(head -1 "$work/out")" = "$out" ] || fail "$what printed: $(head -3 "$work/out")"
  [ "$(cat "$work/err")" = "$err" ] || fail "$what said on stderr: $(cat "$work/err")"
  [ ! -e "$calls" ] || fail "$what ran: $(cat "$calls")"
  [ "$(snapshot)" = "$before" ] || fail "$what changed build/serve: $(diff <(echo "$before") <(snapshot))"
done

# The usage names every option the server takes that serve.sh leaves to it.
"$tree/scripts/serve.sh" --help >"$work/out"
options=$(sed -n 's/.*name == "\(--[a-z-]*\)".*/\1/p' host/ftp/ftp_options.cpp)
grep -qx -- --port <<<"$options" || fail "no options found in host/ftp/ftp_options.cpp: $options"
for option in $options; do
  case "$option" in --root | --accounts | --dll) continue ;; esac  # serve.sh sets these
  grep -qE -- "^  $option( |$)" "$work/out" || fail "serve.sh --help does not tell of $option"
done

grep -qE -- "^  --farm " "$work/out" || fail "serve.sh --help does not tell of --farm"

# Without --help they do set up: the stubs above see the calls, and paths
# count from the caller's folder.
rm -f "$calls"
set +e; (cd "$work/elsewhere" && "$tree/scripts/replay.sh" my.scenario >/dev/null 2>&1); set -e
grep -q '^setup-debian.sh' "$calls" || fail "replay.sh of a file in the caller's folder did not go on: $(cat "$calls" 2>/dev/null)"
for arguments in "--port 2222" "--port=3203 --max-connections=5"; do
  rm -f "$calls"
  # shellcheck disable=SC2086 # the arguments are words
  set +e; "$tree/scripts/serve.sh" $arguments >/dev/null 2>&1; set -e
  grep -q '^setup-debian.sh' "$calls" || fail "serve.sh $arguments did not go on: $(cat "$calls" 2>/dev/null)"
done

# A port another program listens on: one line, before anything is set up.
listener="$work/listener.py"
printf 'import socket, sys\ns = socket.socket()\ns.bind(("127.0.0.1", 0))\ns.listen()\n'\
'print(s.getsockname()[1], flush=True)\nsys.stdin.read()\n' >"$listener"
# It listens until its input closes: killed below, or at the latest when this script ends.
coproc LISTENER { exec python3 "$listener" 2>/dev/null; }
read -r busy <&"${LISTENER[0]}"
rm -f "$calls"
set +e; "$tree/scripts/serve.sh" --port "$busy" >"$work/out" 2>"$work/err"; got=$?; set -e
kill "$LISTENER_PID" 2>/dev/null || true
[ "$got" = 2 ] || fail "serve.sh --port $busy (in use): exit $got: $(cat "$work/err")"
[ "$(cat "$work/err")" = "serve.sh: port $busy on 127.0.0.1 is in use (another server?); pick another with --port N" ] ||
  fail "serve.sh --port $busy (in use) said: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "serve.sh --port $busy (in use) printed: $(head -3 "$work/out")"
[ ! -e "$calls" ] || fail "serve.sh --port $busy (in use) ran: $(cat "$calls")"
[ "$(snapshot)" = "$before" ] || fail "serve.sh --port $busy (in use) changed build/serve"
echo "serve.sh and replay.sh: usage and argument errors before anything is set up"
