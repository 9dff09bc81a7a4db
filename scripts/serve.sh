#!/usr/bin/env bash
# The main job: installs what is missing, builds the DLL and the reference
# host, and runs the host as an FTP server on 127.0.0.1:2121 with the hook.
# tavikctl goes beside the served DLL, for scripts/ctl.sh.
# Everything it keeps lives in build/serve: the settings files, the served
# folder, the activity log and the Wine prefix whose registry holds the
# counters, so that they last from one run to the next as on a server.
# Each run makes fresh passwords for the users "demo" (who has a download
# limit of its own in TavikUsers.ini) and "guest" (who has none) and prints
# them.
#   scripts/serve.sh [OPTION...], e.g. --port 2222 --anonymous (--help lists them)
#   scripts/serve.sh --farm [the same options]
#   scripts/serve.sh --help
# Ctrl-C stops the server, Wine and the virtual display.
# --farm runs two servers that share one quota through a private PostgreSQL,
# each with a registry of its own, as two machines would; state in
# build/serve-farm. Ctrl-C, or a kill of this script's PID, stops both, the
# database, and the Wine and displays they used.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/serve.sh [OPTION...]

Runs the reference FTP server with TavikHook on 127.0.0.1:2121 for the users
"demo" (a download limit of its own) and "guest", with fresh passwords at
each start, and shows the lines that reach the server's log window; Ctrl-C
stops it. It installs what is missing and builds first. Its settings, served
files, activity log and counters live in build/serve; scripts/ctl.sh looks
at them.

Options (each value also as --option=VALUE):
  --port N                  listen on port N instead of 2121
  --listen ADDRESS          listen on ADDRESS instead of 127.0.0.1; any other
                            lets other machines in
  --anonymous               "anonymous" or "ftp" with any password, downloads only
  --anonymous-upload        the same, with uploads
  --max-connections N       clients at once
  --max-per-address N       clients at once from one address
  --login-timeout SECONDS   time to log in
  --idle-timeout SECONDS    time a session or transfer may sit idle
  --ban-failures N          failed logins from an address before it is refused
  --ban-window SECONDS      the span they count in, and how long it lasts
  -h, --help                this text; nothing is set up or changed

  --farm                    two servers instead, on the port and the next one
                            (2121 and 2122), that share the limits through a
                            private PostgreSQL ([Shared] Farm=demo), each with
                            its own counters; state in build/serve-farm, and
                            scripts/ctl.sh --server 1 or 2 looks at them

README.md, under "The main job", tells the rest.
USAGE
}
# Before anything is installed, built or changed: a running server and its
# password stay as they are.
for arg in "$@"; do
  case "$arg" in -h | --help) usage; exit 0 ;; esac
done
usage_error() {
  echo "serve.sh: $1 (scripts/serve.sh --help tells the usage)" >&2
  exit 2
}
# The options, checked here as the server would check them, so that a wrong
# one is one line before the banner and nothing is set up; --option=VALUE
# becomes --option VALUE for the server.
port=2121
listen=127.0.0.1
farm=""
server_args=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  arg="${args[$i]}"
  value=""
  has_value=""
  case "$arg" in
    --*=*) value="${arg#*=}"; arg="${arg%%=*}"; has_value=1 ;;
  esac
  case "$arg" in
    --farm | --anonymous | --anonymous-upload)
      [ -z "$has_value" ] || usage_error "$arg takes no value"
      if [ "$arg" = --farm ]; then farm=1; else server_args+=("$arg"); fi
      continue
      ;;
    --port | --listen | --max-connections | --max-per-address | --login-timeout | --idle-timeout | --ban-failures | --ban-window) ;;
    -*) usage_error "unknown option $arg" ;;
    *) usage_error "unexpected argument $arg: serve.sh takes options only" ;;
  esac
  if [ -z "$has_value" ]; then
    i=$((i + 1))
    [ "$i" -lt ${#args[@]} ] || usage_error "$arg needs a value"
    value="${args[$i]}"
  fi
  range=""
  case "$arg" in
    --port) range="1 65535"; port="$value" ;;
    --max-connections | --max-per-address) range="1 1000" ;;
    --ban-failures) range="1 100" ;;
    --login-timeout | --idle-timeout | --ban-window) range="1 86400" ;;
    --listen)
      [[ "$value" =~ ^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$ ]] ||
        usage_error "--listen takes an IPv4 address such as 127.0.0.1, not \"$value\""
      listen="$value"
      ;;
  esac
  if [ -n "$range" ]; then
    read -r low high <<<"$range"
    if ! [[ "$value" =~ ^[0-9]{1,6}$ ]] || [ "$((10#$value))" -lt "$low" ] || [ "$((10#$value))" -gt "$high" ]; then
      usage_error "$arg takes a number from $low to $high, not \"$value\""
    fi
    value=$((10#$value))
    [ "$arg" != --port ] || port="$value"
  fi
  server_args+=("$arg" "$value")
done
# A port another program holds: said now, not after the banner and a new password.
if [ -z "${TAVIK_SERVE_IN_WINE:-}" ]; then
  ports=("$port")
  [ -z "$farm" ] || ports+=("$((port + 1))")
  probe="$listen"
  [ "$probe" != 0.0.0.0 ] || probe=127.0.0.1
  for p in "${ports[@]}"; do
    [ "$p" -le 65535 ] || usage_error "--farm needs the port after $port too, and there is none"
    if timeout 2 bash -c ': </dev/tcp/"$0"/"$1"' "$probe" "$p" 2>/dev/null; then
      echo "serve.sh: port $p on $probe is in use (another server?); pick another with --port N" >&2
      exit 2
    fi
  done
fi

cd "$(dirname "$0")/.."
root=$(pwd)
state="${TAVIK_SERVE_DIR:-$root/build/serve}"  # another folder: for tests
bin="$root/build/windows/bin"

if [ -n "$farm" ]; then
  exec scripts/serve-farm.sh "${server_args[@]}"
fi

if [ -z "${TAVIK_SERVE_IN_WINE:-}" ]; then
  scripts/setup-debian.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target TavikHook tavikhost tavikctl >/dev/null
  mkdir -p "$state/files"
  cp "$bin/TavikHook.dll" "$state/TavikHook.dll"
  cp "$bin/tavikctl.exe" "$state/tavikctl.exe"
  [ -f "$state/TavikHook.ini" ] || cp host/samples/serve-TavikHook.ini "$state/TavikHook.ini"
  [ -f "$state/TavikUsers.ini" ] || cp host/samples/serve-TavikUsers.ini "$state/TavikUsers.ini"
  # Files to download: two of these reach demo's 10 MB, four the server's 20 MB.
  [ -f "$state/files/sample-5MB.bin" ] || head -c 5000000 /dev/urandom >"$state/files/sample-5MB.bin"
  [ -f "$state/files/readme.txt" ] || echo "Served by the TavikHook reference FTP server." >"$state/files/readme.txt"
  export TAVIK_SERVE_IN_WINE=1 TAVIK_WINEPREFIX="$state/wine"
  exec scripts/with-wine.sh "$0" "${server_args[@]}"
fi

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

cd "$state"  # the relative LogFile of the settings lands here
rm -f accounts.txt
account() { wine "$bin/tavikhost.exe" ftp-account "$(windows_path "$state/accounts.txt")" "$1" --random | tr -d '\r'; }
password=$(account demo)
guest_password=$(account guest)

cat <<INFO
TavikHook reference FTP server
  served folder  $state/files
  settings       $state/TavikHook.ini  (read again at every new connection)
  user limits    $state/TavikUsers.ini  (read at every login)
  activity log   $state/TavikHook.log
  user demo, password $password  (a limit of its own in TavikUsers.ini)
  user guest, password $guest_password  (no line there: the server's limits only)

Try, from another terminal:
  curl -T somefile ftp://demo:$password@127.0.0.1:$port/
  curl -o sample.bin ftp://demo:$password@127.0.0.1:$port/sample-5MB.bin
  curl ftp://demo:$password@127.0.0.1:$port/
  curl -o sample.bin ftp://guest:$guest_password@127.0.0.1:$port/sample-5MB.bin
The day's counts against the limits, and a page of the day's activity:
  scripts/ctl.sh status
  scripts/ctl.sh report --html build/serve/report.html
Lines that reach the server's log window appear below. Ctrl-C stops.

INFO
# On a terminal Wine would put up a console of its own that redraws every
# character and takes Ctrl-C as a key. Through pipes the lines come out as
# they are, and Ctrl-C reaches the server as a signal, which Wine turns into
# the console's Ctrl-C event: the server ends every session and exits. The
# reader ignores Ctrl-C so that it passes on the server's last lines.
wine "$bin/tavikhost.exe" ftp --root "$(windows_path "$state/files")" \
  --accounts "$(windows_path "$state/accounts.txt")" --dll "$(windows_path "$state/TavikHook.dll")" "${server_args[@]}" \
  </dev/null 2>&1 | (trap '' INT; cat)
