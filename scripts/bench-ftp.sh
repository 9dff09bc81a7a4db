#!/usr/bin/env bash
# Builds the DLL and the host, then puts the reference FTP server under load
# from many clients at once and prints what it costs.
#   scripts/bench-ftp.sh [--sessions N --transfers N --size BYTES --rounds N]
# TAVIK_BENCH_BUILD picks another build folder than the windows preset's.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${TAVIK_BENCH_BUILD:-build/windows}"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target TavikHook NullHook FloorHook tavikhost >/dev/null
PYTHONDONTWRITEBYTECODE=1 TAVIK_BIN_DIR="$(pwd)/$build/bin" scripts/with-wine.sh python3 bench/ftp_load.py "$@"
