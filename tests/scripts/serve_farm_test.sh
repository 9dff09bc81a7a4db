#!/usr/bin/env bash
# scripts/serve.sh --farm end to end: two servers on spare ports and their
# database start; an upload through server 1 shows in server 2's view of
# the farm (scripts/ctl.sh --server 2 status); a kill of serve.sh's PID
# stops the servers, their Wine and displays, and the database, leaving no
# process of its session. The farm's state lives in a scratch folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/scripts/serve_start.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-serve-farm-test.XXXXXX")
# Not exported: what serve.sh starts carries it in its environment, which
# finds them at the end, and nothing of this script does.
farm="$work/farm"
# The database's folder goes there too; as root its postgres user must enter.
mkdir -m 1777 "$work/tmp"
chmod 755 "$work"
serve_pid=""
cleanup() {
  if [ -n "$serve_pid" ] && kill -0 "$serve_pid" 2>/dev/null; then
    kill -TERM "$serve_pid" 2>/dev/null || true
    for _ in $(seq 60); do kill -0 "$serve_pid" 2>/dev/null || break; sleep 0.5; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- serve.sh printed:" >&2; cat "$work/out" >&2 || true; exit 1; }

# Two ports in a row, both free when asked; a test beside this one may take
# one before serve.sh listens there, and then it tries two others.
pick_ports() {
  python3 - <<'PY'
import socket
while True:
    with socket.socket() as a:
        a.bind(("127.0.0.1", 0))
        port = a.getsockname()[1]
        if port < 65535:
            with socket.socket() as b:
                try:
                    b.bind(("127.0.0.1", port + 1))
                except OSError:
                    continue
            print(port)
            break
PY
}

start_serve pick_ports 2 "$farm" TAVIK_SERVE_FARM_DIR="$farm" TMPDIR="$work/tmp" -- --farm
grep -q "^\[2\] tavikhost: FTP server listening on 127.0.0.1:$((port + 1))" "$work/out" || fail "server 2 did not listen"
password=$(sed -n 's/^  user demo, password \([^ ]*\) .*/\1/p' "$work/out")
[ -n "$password" ] || fail "no password printed"
grep -qF "scripts/ctl.sh --server 2 status" "$work/out" || fail "serve.sh does not tell how to watch server 2"

head -c 4321 /dev/zero >"$work/upload.bin"
curl -sS -T "$work/upload.bin" "ftp://demo:$password@127.0.0.1:$port/up.bin" || fail "the upload to server 1 failed"

status=$(TAVIK_SERVE_FARM_DIR=$farm scripts/ctl.sh --server 2 status) || fail "ctl.sh --server 2 status failed: $status"
grep -qx 'Database:          reached' <<<"$status" || fail "server 2 did not reach the farm's database: $status"
grep -q '^Farm counts:       upload 4.32 kB (4321 bytes), download 0 B' <<<"$status" ||
  fail "server 2 does not see server 1's upload in the farm: $status"
# The limits are decided on the farm's counts, so the table holds those; the
# server's own count stays in its registry.
grep -q "^The farm's counts of the period, which the limits are decided on" <<<"$status" ||
  fail "status does not say that the farm's counts decide: $status"
grep -Eq '^Upload +4.32 kB +4321 ' <<<"$status" || fail "the table does not hold the farm's upload: $status"
own=$(TAVIK_SERVE_FARM_DIR=$farm scripts/ctl.sh --server 2 status --json |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["upload"]["value"])') || fail "status --json failed"
[ "$own" = 0 ] || fail "server 2 counted the upload as its own: $own"
[ "$(grep -c $'\r' <<<"$status")" = 0 ] || fail "CRs in ctl.sh's output"

kill -TERM "$serve_pid"
for _ in $(seq 60); do kill -0 "$serve_pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$serve_pid" 2>/dev/null && fail "serve.sh did not stop within 30 s of its kill"
grep -q '^\[1\] tavikhost: stopped' "$work/out" || fail "server 1 did not stop in good order"
grep -q '^\[2\] tavikhost: stopped' "$work/out" || fail "server 2 did not stop in good order"
# The database, the displays and the wineservers have sessions of their
# own: what serve.sh started carries its farm folder in its environment.
sleep 1
left=$(grep -lzxF "TAVIK_SERVE_FARM_DIR=$farm" /proc/[0-9]*/environ 2>/dev/null |
  sed 's|/proc/\([0-9]*\)/environ|\1|' | xargs -r ps -o pid=,args= -p || true)
[ -z "$left" ] || fail "left running: $left"
[ ! -e "$farm/run" ] || fail "serve.sh left its run folder"
echo "serve.sh --farm: both servers shared the upload and stopped cleanly"
