#!/usr/bin/env bash
# Dry run: installs what is missing, builds the DLL and the reference
# host, and has the host play a day at the server with the settings made
# for it. Prints every event with its result and the lines that
# reached the server's log window, then the activity log.
#   scripts/replay.sh [SCENARIO [TavikHook.ini]]
#   scripts/replay.sh --help
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/replay.sh [SCENARIO [SETTINGS]]

Plays SCENARIO, a day of server events, against the hook with the settings
file SETTINGS, in the reference host under Wine, and prints each event with
its result and reply, the lines that reach the server's log window, and the
activity log. Without them: host/samples/sample-day.scenario and
host/samples/sample-day.ini. Paths count from the current folder. The replay
counts in counters of its own, never the main job's. It installs what is
missing and builds first.

  -h, --help   this text

README.md, under "Dry-running a settings file", tells the rest; the top of
host/samples/sample-day.scenario lists the events a scenario may hold.
USAGE
}
usage_error() {
  echo "replay.sh: $1 (scripts/replay.sh --help tells the usage)" >&2
  exit 2
}

files=()
options=1
for arg in "$@"; do
  if [ -n "$options" ]; then
    case "$arg" in
      -h | --help) usage; exit 0 ;;
      --) options=""; continue ;;
      -?*) usage_error "unknown option $arg" ;;
    esac
  fi
  files+=("$arg")
done
[ ${#files[@]} -le 2 ] || usage_error "too many arguments: a scenario and a settings file at most"
# Checked from the caller's folder, before anything is installed or built.
for file in "${files[@]}"; do
  [ -e "$file" ] || { echo "replay.sh: no such file: $file" >&2; exit 2; }
  [ -f "$file" ] || { echo "replay.sh: not a file: $file" >&2; exit 2; }
done
scenario=$(realpath "${files[0]:-$(dirname "$0")/../host/samples/sample-day.scenario}")
ini=$(realpath "${files[1]:-$(dirname "$0")/../host/samples/sample-day.ini}")

cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup-debian.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target TavikHook tavikhost >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The dry run's log lines go here, never into the log the file names.
"$root/scripts/with-wine.sh" wine "$root/build/windows/bin/tavikhost.exe" replay "$scenario" --ini "$ini" \
  --log-into "$work/activity.log"
echo
echo "--- activity log ---"
cat ./activity.log 2>/dev/null || echo "(no activity log: Logging is not set)"
