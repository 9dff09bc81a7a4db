#!/usr/bin/env bash
# Builds the DLL and the soak, then runs the soak under Wine: a million mixed
# events on 16 server threads while the settings are saved, exception
# entries come and go, days change and the log is renamed away; it checks
# the counters, every log line, handles and memory at the end.
#   scripts/soak.sh [taviksoak options]    e.g. --events 200000 --threads 8
# TAVIK_BENCH_BUILD picks another build folder than the windows preset's.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${TAVIK_BENCH_BUILD:-build/windows}"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target taviksoak >/dev/null
scripts/with-wine.sh wine "$build/bin/taviksoak.exe" "$@"
