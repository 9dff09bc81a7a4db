#!/usr/bin/env bash
# Builds the DLL and its benchmark, then runs the benchmark under Wine.
#   scripts/bench.sh [tavikbench options]    e.g. --rounds 9 --round-ms 200
# TAVIK_BENCH_BUILD picks another build folder than the windows preset's.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${TAVIK_BENCH_BUILD:-build/windows}"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target tavikbench
scripts/with-wine.sh wine "$build/bin/tavikbench.exe" "$@"
