#!/usr/bin/env bash
# scripts/serve.sh --farm: two reference FTP servers with the hook, sharing
# one quota through a private PostgreSQL, each in a Wine prefix of its own
# (so each has its own registry of counters, as two machines would).
#   build/serve-farm/serverN/   TavikHook.ini, TavikHook.log, files/, wine/
#   build/serve-farm/odbc/      the DSN TavikQuota, rewritten at each start
# The settings name the database as DSN=TavikQuota, so they hold no password;
# the DSN's port and password are those of this run's database.
# This script stays in the foreground and owns everything it starts: on
# Ctrl-C, a kill of its PID, or a failure it stops both servers (each as
# Ctrl-C would, so they end their sessions), then their Wine and displays
# (scripts/with-wine.sh of each), then the database. Nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
farm="${TAVIK_SERVE_FARM_DIR:-$root/build/serve-farm}"  # another folder: for tests
bin="$root/build/windows/bin"

port=2121
server_args=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[$i]}" in
    --farm) ;;
    --port)
      port="${args[$((i + 1))]:-}"
      i=$((i + 1))
      ;;
    --port=*) port="${args[$i]#--port=}" ;;
    *) server_args+=("${args[$i]}") ;;
  esac
done
case "$port" in
  '' | *[!0-9]*) echo "serve.sh: --port takes a number, not \"$port\"" >&2; exit 2 ;;
esac
if [ "$port" -lt 1 ] || [ "$port" -gt 65534 ]; then
  echo "serve.sh: --port $port: the farm needs it and the next port, 1 to 65535" >&2
  exit 2
fi
ports=("$port" "$((port + 1))")

scripts/setup-debian.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target TavikHook tavikhost tavikctl >/dev/null

for n in 1 2; do
  dir="$farm/server$n"
  mkdir -p "$dir/files"
  cp "$bin/TavikHook.dll" "$bin/tavikctl.exe" "$dir/"
  if [ ! -f "$dir/TavikHook.ini" ]; then
    { sed 's/, build\/serve\./, this server'"'"'s folder./' host/samples/serve-TavikHook.ini
      printf '\n[Shared]\n; The servers of the farm "demo" count against its limits together.\n'
      printf '; TavikQuota is the DSN of build/serve-farm/odbc, this run'"'"'s database.\n'
      printf 'Connection=DSN=TavikQuota\nFarm=demo\n'
    } >"$dir/TavikHook.ini"
  fi
  [ -f "$dir/files/sample-5MB.bin" ] || head -c 5000000 /dev/urandom >"$dir/files/sample-5MB.bin"
  [ -f "$dir/files/readme.txt" ] || echo "Served by server $n of the TavikHook farm." >"$dir/files/readme.txt"
done

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

run="$farm/run"  # this run's pid and ready files
rm -rf "$run"
mkdir -p "$run" "$farm/odbc"
export ODBCSYSINI="$farm/odbc" ODBCINI="$farm/odbc/odbc.ini"

db_pid=""
db_input=""
wrappers=()
stopping=""
stop_all() {
  [ -z "$stopping" ] || return 0
  stopping=1
  trap '' INT TERM
  local n pid
  for n in 1 2; do
    pid=$(cat "$run/server$n.pid" 2>/dev/null) || continue
    kill -INT "$pid" 2>/dev/null || true
  done
  for pid in "${wrappers[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$db_pid" ]; then
    exec {db_input}>&-  # the database's keeper removes it at the end of its input
    wait "$db_pid" 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The keeper reads its standard input until it closes: however this script
# ends, the database goes. No other program may hold that input open (Wine's
# services outlive their starter), so every other command closes it. A session of its own: the terminal's Ctrl-C comes
# here, which stops the servers before the database they write to.
exec {db_input}> >(exec setsid python3 scripts/farm-database.py "$farm/odbc" "$run/database" 2>"$run/database.err")
db_pid=$!
for _ in $(seq 600); do
  [ -s "$run/database" ] && break
  kill -0 "$db_pid" 2>/dev/null || break
  sleep 0.1
done
if ! read -r db_port db_password db_bin <"$run/database" 2>/dev/null || [ "$db_port" = failed: ]; then
  echo "serve.sh: the farm's PostgreSQL did not start: $(cat "$run/database" "$run/database.err" 2>/dev/null)" >&2
  exit 1
fi

# One account file for both: the same user and password on either server.
rm -f "$farm/accounts.txt"
password=$(TAVIK_WINEPREFIX="$farm/server1/wine" scripts/with-wine.sh \
  wine "$bin/tavikhost.exe" ftp-account "$(windows_path "$farm/accounts.txt")" demo --random </dev/null 2>/dev/null {db_input}>&- |
  tr -d '\r')
[ -n "$password" ] || { echo "serve.sh: could not make the account demo in $farm/accounts.txt" >&2; exit 1; }

cat <<INFO
TavikHook farm: two reference FTP servers sharing one quota
  database       PostgreSQL on 127.0.0.1:$db_port (DSN TavikQuota in build/serve-farm/odbc), farm "demo"
    psql:        PGPASSWORD=$db_password $db_bin/psql -h 127.0.0.1 -p $db_port -U tavik tavik
  server 1       127.0.0.1:${ports[0]}, folder build/serve-farm/server1
  server 2       127.0.0.1:${ports[1]}, folder build/serve-farm/server2
  settings       build/serve-farm/serverN/TavikHook.ini  (read again at every new connection)
  user demo, password $password  (on both)

Try, from another terminal: download through one, then the other, until the
farm's 20 MB download limit refuses on either.
  curl -o sample.bin ftp://demo:$password@127.0.0.1:${ports[0]}/sample-5MB.bin
  curl -o sample.bin ftp://demo:$password@127.0.0.1:${ports[1]}/sample-5MB.bin
  curl -T somefile ftp://demo:$password@127.0.0.1:${ports[0]}/
Each server's counts, and the farm's, against the limits:
  scripts/ctl.sh --server 1 status
  scripts/ctl.sh --server 2 status
Lines that reach the servers' log windows appear below, marked [1] or [2].
Ctrl-C stops both and the database.

INFO

# Each server under a with-wine.sh of its own (its prefix, display and
# wineserver), in a process group of its own: Ctrl-C comes only here, and
# each server gets it once the other is told too. Wine keeps the wrapper's
# PID, which becomes the server's.
for n in 1 2; do
  dir="$farm/server$n"
  set -m
  (cd "$dir" && TAVIK_WINEPREFIX="$dir/wine" exec "$root/scripts/with-wine.sh" \
    bash -c 'echo $$ >"$0"; exec "$@"' "$run/server$n.pid" \
    wine "$bin/tavikhost.exe" ftp --root "$(windows_path "$dir/files")" \
    --accounts "$(windows_path "$farm/accounts.txt")" --dll "$(windows_path "$dir/TavikHook.dll")" \
    --port "${ports[$((n - 1))]}" "${server_args[@]}") \
    </dev/null > >(trap '' INT; sed -u "s/\r$//; s/^/[$n] /") 2>&1 {db_input}>&- &
  wrappers+=($!)
  set +m
done

# Either server ending ends the farm.
while :; do
  for pid in "${wrappers[@]}"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "serve.sh: a server of the farm stopped (its lines above say why); stopping the other and the database" >&2
      exit 1
    fi
  done
  sleep 0.5 &
  wait $! || true
done
