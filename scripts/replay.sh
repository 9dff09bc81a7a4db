#!/usr/bin/env bash
# Dry run: installs what is missing, builds the DLL and the reference
# host, and has the host play a day at the server with the settings made
# for it. Prints every event with its result and the lines that
# reached the server's log window, then the activity log.
#   scripts/replay.sh [SCENARIO [TavikHook.ini]]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scenario=$(realpath "${1:-host/samples/sample-day.scenario}")
ini=$(realpath "${2:-host/samples/sample-day.ini}")

scripts/setup-debian.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target TavikHook tavikhost >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"   # a relative LogFile lands here
"$root/scripts/with-wine.sh" wine "$root/build/windows/bin/tavikhost.exe" replay "$scenario" --ini "$ini"
echo
echo "--- activity log ---"
cat ./*.log 2>/dev/null || echo "(no activity log: LogFile or Logging is not set)"
