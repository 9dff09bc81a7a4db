#!/usr/bin/env bash
# scripts/ctl.sh as an operator runs it, against a main job's folder of its
# own: tavikctl's output without CRs or Wine's messages, its exit code and
# its own messages on stderr, paths from the caller's folder and back as
# Unix paths, and a program running in the prefix left alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)
bin="$repo/build/windows/bin"
[ -f "$bin/tavikctl.exe" ] || { echo "SKIP: tavikctl.exe is not built"; exit 0; }

# A space and a comma in every path, as a home folder may have: a path
# printed without quotes must come back whole.
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik ctl, test.XXXXXX")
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
# The block message looks like a path to no drive: it must stay as it is.
printf '[GLOBAL]\r\nLogFile=act.log\r\nLogging=ON\r\nTotalFlowLimit=30000000\r\nServerBlockMsg=Full, see XZ:\\quota.\r\nWarnPercent=80\r\n' \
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
grep -qxF "Hook DLL:          $state/TavikHook.dll, version $(sed -n 's/^project(TavikHook VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" \
  "$work/out" || fail "status names the DLL otherwise: $(grep '^Hook DLL' "$work/out")"
grep -qxF "Settings file:     $state/TavikHook.ini" "$work/out" || fail "status: $(grep '^Settings' "$work/out")"
! grep -q 'Z:' "$work/out" || fail "a Wine path is left: $(grep 'Z:' "$work/out")"
! grep -q $'\r' "$work/out" "$work/err" || fail "CRs reach the terminal"
[ ! -s "$work/err" ] || fail "status wrote to stderr: $(cat "$work/err")"

ctl status --json || fail "status --json: exit $?"
grep -q '"warnPercent": {"value": 80, "text": "80", "usable": true},' "$work/out" || fail "json: $(cat "$work/out")"
json_field() {  # json_field KEY...: the value at that place in the output
  python3 -c 'import json, sys
value = json.load(open(sys.argv[1]))
for key in sys.argv[2:]:
    value = value[key]
print(value)' "$work/out" "$@" || fail "not JSON: $(cat "$work/out")"
}
[ "$(json_field settingsFile)" = "$state/TavikHook.ini" ] || fail "json: $(json_field settingsFile)"
# A character that JSON carries escaped keeps its escape, and the string
# still names the file.
mkdir "$work/elsewhere/café"
cp "$state/TavikHook.ini" "$work/elsewhere/café/"
(cd "$work/elsewhere" && ctl status --json --ini café/TavikHook.ini) || fail "status --json --ini: exit $?"
grep -qF '"settingsFile": "'"$work/elsewhere/café/TavikHook.ini"'"' "$work/out" || fail "json: $(head -2 "$work/out")"
[ "$(json_field settingsFile)" = "$work/elsewhere/café/TavikHook.ini" ] || fail "json: $(json_field settingsFile)"
[ "$(json_field settingsFileFound)" = True ] || fail "json: the file was not found"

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
other="$work/elsewhere/sub/TavikHook.ini"
grep -qxF "Settings file: $other" "$work/out" || fail "check read another file: $(head -1 "$work/out")"
grep -q 'line 2: warning: Colour' "$work/out" || fail "check: $(cat "$work/out")"
(cd "$work/elsewhere/sub" && ctl status --ini ./TavikHook.ini) || fail "status --ini: exit $?"
grep -qxF "Settings file:     $other" "$work/out" || fail "status --ini: $(head -1 "$work/out")"
# A note names the file in quotes; a text that merely looks like a path
# stays as written.
set +e; (cd "$work/elsewhere/sub" && cp TavikHook.ini other.ini && ctl check other.ini); set -e
grep -qF "\"$work/elsewhere/sub/other.ini\" is taken as if it were that file" "$work/err" "$work/out" ||
  fail "check's note: $(cat "$work/err" "$work/out")"
set +e; ctl check; set -e
grep -qF 'ServerBlockMsg = "Full, see XZ:\quota."' "$work/out" || fail "a text was taken for a path: $(grep ServerBlockMsg "$work/out")"

# The report reads the main job's log, and writes the page where the
# caller asks; a date passes as it is.
(cd "$work/elsewhere" && ctl report --day 2002-03-05 --json --html day.html) || fail "report: exit $? $(cat "$work/err")"
grep -q '"date": "2002-03-05"' "$work/out" || fail "report: $(cat "$work/out")"
grep -q '"downloaded": 5000000' "$work/out" || fail "report: $(cat "$work/out")"
[ -s "$work/elsewhere/day.html" ] || fail "the page is not where the caller asked: $(ls -R "$work" | head -30)"
[ "$(json_field log_file)" = "$state/act.log" ] || fail "report --json: $(json_field log_file)"
[ "$(json_field settings_file)" = "$state/TavikHook.ini" ] || fail "report --json: $(json_field settings_file)"
(cd "$work/elsewhere" && ctl report --day 2002-03-05 --html day.html) || fail "report: exit $? $(cat "$work/err")"
grep -qxF "Page written to \"$work/elsewhere/day.html\"" "$work/out" || fail "report: $(tail -2 "$work/out")"
grep -qxF "Activity log: $state/act.log" "$work/out" || fail "report: $(head -2 "$work/out")"
# An error names the file as the caller knows it.
set +e; (cd "$work/elsewhere" && ctl report gone.log); code=$?; set -e
[ "$code" = 1 ] || fail "report of a missing log: exit $code"
grep -qF "tavikctl: cannot read the activity log \"$work/elsewhere/gone.log\": " "$work/err" ||
  fail "report of a missing log: $(cat "$work/err")"

# Its own usage first, then tavikctl's.
ctl --help || fail "--help: exit $? $(cat "$work/err")"
grep -qE '^  --server N ' "$work/out" || fail "ctl.sh --help does not name --server: $(head -12 "$work/out")"
grep -q 'report' "$work/out" || fail "ctl.sh --help left out tavikctl's commands: $(cat "$work/out")"

# After rotate-log the log is gone until the next event: the report reads
# the newest rotated log, and says which.
ctl rotate-log || fail "rotate-log: exit $? $(cat "$work/err")"
rotated=$(ls "$state"/act-*.log)
[ ! -e "$state/act.log" ] || fail "rotate-log left act.log"
ctl report --day 2002-03-05 --json || fail "report after rotate-log: exit $? $(cat "$work/err")"
grep -qxF "ctl.sh: $state/act.log has no line since rotate-log moved it; reading the newest rotated log, $rotated" \
  "$work/err" || fail "report after rotate-log said: $(cat "$work/err")"
grep -q '"downloaded": 5000000' "$work/out" || fail "report after rotate-log: $(cat "$work/out")"

kill -0 "$runner" 2>/dev/null || fail "the program running in the prefix was stopped"
echo "ctl.sh: tavikctl's output, exit code and messages, paths from the caller's folder and back"
