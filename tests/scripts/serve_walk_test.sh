#!/usr/bin/env bash
# The README's walk-through of scripts/serve.sh, with the shipped samples:
# demo's own download limit (TavikUsers.ini) refuses demo's fourth download
# with UserBlockMsg while the server's counts are under the server's limits;
# guest, who has no limit of its own, still downloads until the server's
# download limit refuses it with the server's reply. The main job's state
# lives in a scratch folder; Ctrl-C to its process group stops it.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/scripts/serve_start.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-serve-walk-test.XXXXXX")
state="$work/serve"
serve_pid=""
cleanup() {
  if [ -n "$serve_pid" ] && kill -0 "$serve_pid" 2>/dev/null; then
    kill -INT -- "-$serve_pid" 2>/dev/null || true
    for _ in $(seq 60); do kill -0 "$serve_pid" 2>/dev/null || break; sleep 0.5; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- serve.sh printed:" >&2; cat "$work/out" >&2 || true; exit 1; }

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
start_serve free_port 1 "$state" TAVIK_SERVE_DIR="$state" --
grep -q "FTP server listening on 127.0.0.1:$port" "$work/out" || fail "the server did not listen"
password_of() { sed -n "s/^  user $1, password \\([^ ]*\\) .*/\\1/p" "$work/out"; }
demo=$(password_of demo)
guest=$(password_of guest)
[ -n "$demo" ] && [ -n "$guest" ] || fail "no passwords printed for demo and guest"

# USER:PASSWORD, what curl must end with: 0, or the server's 550 and its reply.
download() {
  local account=$1 want=$2 got=0
  curl -sS -v -o "$work/sample.bin" "ftp://$account@127.0.0.1:$port/sample-5MB.bin" 2>"$work/curl" || got=$?
  if [ "$want" = ok ]; then
    [ "$got" = 0 ] || fail "${account%%:*}'s download was refused: $(grep '^< 550' "$work/curl")"
  else
    grep -qxF "< 550 $want"$'\r' "$work/curl" || grep -qxF "< 550 $want" "$work/curl" ||
      fail "${account%%:*}'s download: not \"550 $want\": $(grep '^< 5' "$work/curl") (curl exit $got)"
  fi
}
user_reply=$(sed -n 's/^UserBlockMsg=//p' host/samples/serve-TavikHook.ini | tr -d '\r')
server_reply=$(sed -n 's/^DownloadBlockMsg=//p' host/samples/serve-TavikHook.ini | tr -d '\r')
[ -n "$user_reply" ] && [ -n "$server_reply" ] || fail "the sample settings lack UserBlockMsg or DownloadBlockMsg"

# demo: 5, 10 (not past its 10 MB), 15 MB; then refused by its own limit.
for _ in 1 2 3; do download "demo:$demo" ok; done
download "demo:$demo" "$user_reply"
# guest: the server stands at 15 MB, then 20 MB (not past its 20 MB).
download "guest:$guest" ok
download "guest:$guest" ok
download "guest:$guest" "$server_reply"

for line in "[TavikHook] User demo Download Flow Warning: Count 10000000 Passed 80% Of Limit 10000000" \
  "[TavikHook] User demo Download Flow Reach 15000000, Subsequence Download Command Will Be Blocked" \
  "[TavikHook] User demo Download Command Is Blocked" \
  "[TavikHook] Download Flow Warning: Count 20000000 Passed 80% Of Limit 20000000" \
  "[TavikHook] Download Flow Reach 25000000, Subsequence Download Command Will Be Blocked"; do
  for _ in $(seq 20); do grep -qF "$line" "$work/out" && break; sleep 0.25; done
  grep -qF "$line" "$work/out" || fail "the log window did not get: $line"
done
grep -qF "[TavikHook] User guest" "$work/out" && fail "a notice names guest, who has no limit of its own"

kill -INT -- "-$serve_pid"
for _ in $(seq 60); do kill -0 "$serve_pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$serve_pid" 2>/dev/null && fail "serve.sh did not stop within 30 s of Ctrl-C"
serve_pid=""
echo "serve.sh: demo refused by its own limit, guest by the server's only"
