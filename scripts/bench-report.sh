#!/usr/bin/env bash
# Builds tavikctl and its report benchmark, then runs the benchmark under Wine:
# a log of a million lines (and a tenth of it) reported, with time and memory.
#   scripts/bench-report.sh [--lines N] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."

build="${TAVIK_BENCH_BUILD:-build/windows}"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target report_bench tavikctl
scripts/with-wine.sh wine "$build/bin/report_bench.exe" "$@" | tr -d '\r'
