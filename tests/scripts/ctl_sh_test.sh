#!/usr/bin/env bash
# scripts/ctl.sh as an operator runs it, against a main job's folder of its
# own: tavikctl's output without CRs or Wine's messages, its exit code and
# its own messages on stderr, paths from the caller's folder, and a program
# running in the prefix left alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)
bin="$repo/build/windows/bin"
[ -f "$bin/tavikctl.exe" ] || { echo "SKIP: tavikctl.exe is not built"; exit 0; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-ctl-test.XXXXXX")
# The script finds the main job beside itself, so it runs from a copy of the
# tree's layout whose build/serve is this test's.
mkdir -p "$work/tree/scripts" "$work/tree/build/serve" "$work/elsewhere/sub"
cp scripts/ctl.sh "$work/tree/scripts/"
state="$work/tree/build/serve"
cp "$bin/tavikctl.exe" "$bin/TavikHook.dll" "$state/"
export WINEPREFIX="$state/wine" WINEARCH=win32 WINEDEBUG=-all
runner=""
finish() {
  [ -n "$runner" ] && kill "$runner" 2>/dev/null || true
  wineserver -k 2>/dev/null || true  # this test's own prefix
  wineserver -w 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

ctl() { "$work/tree/scripts/ctl.sh" "$@" >"$work/out" 2>"$work/err"; }

# Before the main job has run there is nothing to look at.
set +e; ctl status; code=$?; set -e
[ "$code" = 2 ] || fail "without a prefix: exit $code"
grep -q "run scripts/serve.sh once first" "$work/err" || fail "without a prefix: $(cat "$work/err")"

mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
printf '[GLOBAL]\r\nLogFile=act.log\r\nLogging=ON\r\nTotalFlowLimit=30000000\r\nServerBlockMsg=Full.\r\nWarnPercent=80\r\n' \
  >"$state/TavikHook.ini"
# The log as the server writes it, beside it: LogFile is relative.
printf '%s\r\n' \
  '[5]  Tue 05Mar02 09:05:07 - (000001) Connected to 192.0.2.10 (Local address 192.0.2.1)' \
  '[5]  Tue 05Mar02 09:05:08 - (000001) User alice logged in ' \
  '[5]  Tue 05Mar02 09:06:00 - (000001) Sent file C:\files\a.bin ( 5000000 bytes )' \
  '[5]  Tue 05Mar02 09:07:00 - (000001) Closing connection for user alice' >"$state/act.log"
# A program running in the prefix, as the server does.
setsid wine ping -n 600 127.0.0.1 </dev/null >/dev/null 2>&1 &
runner=$!

ctl status || fail "status: exit $? $(cat "$work/err")"
grep -q '^Total  .* 30.0 MB  30000000 ' "$work/out" || fail "status: $(cat "$work/out")"
grep -q '^Warning:           80% of each limit' "$work/out" || fail "status: $(cat "$work/out")"
! grep -q $'\r' "$work/out" "$work/err" || fail "CRs reach the terminal"
[ ! -s "$work/err" ] || fail "status wrote to stderr: $(cat "$work/err")"

ctl status --json || fail "status --json: exit $?"
grep -q '"warnPercent": {"value": 80, "text": "80", "usable": true},' "$work/out" || fail "json: $(cat "$work/out")"

# tavikctl's own exit code and messages, and nothing else.
set +e; ctl status --bogus; code=$?; set -e
[ "$code" = 2 ] || fail "a usage error: exit $code"
[ ! -s "$work/out" ] || fail "a usage error printed: $(cat "$work/out")"
[ "$(head -1 "$work/err")" = "tavikctl: unknown option --bogus" ] || fail "usage error: $(cat "$work/err")"
! grep -q $'\r' "$work/err" || fail "CRs on stderr"

# A path given relative to the caller's folder means that file.
printf '[GLOBAL]\r\nColour=red\r\n' >"$work/elsewhere/sub/TavikHook.ini"
set +e; (cd "$work/elsewhere" && ctl check sub/TavikHook.ini); code=$?; set -e
[ "$code" = 1 ] || fail "check: exit $code $(cat "$work/err")"
winpath="Z:${work//\//\\}\\elsewhere\\sub\\TavikHook.ini"
grep -qxF "Settings file: $winpath" "$work/out" || fail "check read another file: $(head -1 "$work/out")"
grep -q 'line 2: warning: Colour' "$work/out" || fail "check: $(cat "$work/out")"
(cd "$work/elsewhere/sub" && ctl status --ini ./TavikHook.ini) || fail "status --ini: exit $?"
grep -qF "Settings file:     $winpath" "$work/out" || fail "status --ini: $(head -1 "$work/out")"

# The report reads the main job's log, and writes the page where the
# caller asks; a date passes as it is.
(cd "$work/elsewhere" && ctl report --day 2002-03-05 --json --html day.html) || fail "report: exit $? $(cat "$work/err")"
grep -q '"date": "2002-03-05"' "$work/out" || fail "report: $(cat "$work/out")"
grep -q '"downloaded": 5000000' "$work/out" || fail "report: $(cat "$work/out")"
[ -s "$work/elsewhere/day.html" ] || fail "the page is not where the caller asked: $(ls -R "$work" | head -30)"

kill -0 "$runner" 2>/dev/null || fail "the program running in the prefix was stopped"
echo "ctl.sh: tavikctl's output, exit code and messages, paths from the caller's folder"
