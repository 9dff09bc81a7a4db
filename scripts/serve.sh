#!/usr/bin/env bash
# The main job: installs what is missing, builds the DLL and the reference
# host, and runs the host as an FTP server on 127.0.0.1:2121 with the hook.
# tavikctl goes beside the served DLL, for scripts/ctl.sh.
# Everything it keeps lives in build/serve: the settings file, the served
# folder, the activity log and the Wine prefix whose registry holds the
# counters, so that they last from one run to the next as on a server.
# Each run makes a fresh password for the user "demo" and prints it.
#   scripts/serve.sh [tavikhost ftp options, e.g. --port 2222 --anonymous]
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

Runs the reference FTP server with TavikHook on 127.0.0.1:2121 for the user
"demo", with a fresh password at each start, and shows the lines that reach
the server's log window; Ctrl-C stops it. It installs what is missing and
builds first. Its settings, served files, activity log and counters live in
build/serve; scripts/ctl.sh looks at them.

Options go to the server:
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

cd "$(dirname "$0")/.."
root=$(pwd)
state="$root/build/serve"
bin="$root/build/windows/bin"

farm=""
for arg in "$@"; do [ "$arg" = --farm ] && farm=1; done
if [ -n "$farm" ]; then
  exec scripts/serve-farm.sh "$@"
fi

if [ -z "${TAVIK_SERVE_IN_WINE:-}" ]; then
  scripts/setup-debian.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target TavikHook tavikhost tavikctl >/dev/null
  mkdir -p "$state/files"
  cp "$bin/TavikHook.dll" "$state/TavikHook.dll"
  cp "$bin/tavikctl.exe" "$state/tavikctl.exe"
  [ -f "$state/TavikHook.ini" ] || cp host/samples/serve-TavikHook.ini "$state/TavikHook.ini"
  # Files to download: four of these reach the 20 MB download limit.
  [ -f "$state/files/sample-5MB.bin" ] || head -c 5000000 /dev/urandom >"$state/files/sample-5MB.bin"
  [ -f "$state/files/readme.txt" ] || echo "Served by the TavikHook reference FTP server." >"$state/files/readme.txt"
  export TAVIK_SERVE_IN_WINE=1 TAVIK_WINEPREFIX="$state/wine"
  exec scripts/with-wine.sh "$0" "$@"
fi

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

cd "$state"  # the relative LogFile of the settings lands here
rm -f accounts.txt
password=$(wine "$bin/tavikhost.exe" ftp-account "$(windows_path "$state/accounts.txt")" demo --random | tr -d '\r')
port=2121
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[$i]}" = "--port" ] && port="${args[$((i + 1))]:-$port}"
done

cat <<INFO
TavikHook reference FTP server
  served folder  $state/files
  settings       $state/TavikHook.ini  (read again at every new connection)
  activity log   $state/TavikHook.log
  user demo, password $password

Try, from another terminal:
  curl -T somefile ftp://demo:$password@127.0.0.1:$port/
  curl -o sample.bin ftp://demo:$password@127.0.0.1:$port/sample-5MB.bin
  curl ftp://demo:$password@127.0.0.1:$port/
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
  --accounts "$(windows_path "$state/accounts.txt")" --dll "$(windows_path "$state/TavikHook.dll")" "$@" \
  </dev/null 2>&1 | (trap '' INT; cat)
