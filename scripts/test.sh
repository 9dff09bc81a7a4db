#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the core
# natively under the sanitizers, a short run of each fuzz target, then the
# DLL in the reference host under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh

cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native
# A few seconds of every fuzz target: enough to catch a parser that a
# change broke on its seed inputs or near them.
scripts/fuzz.sh 3

cmake --preset windows >/dev/null
cmake --build --preset windows
scripts/with-wine.sh ctest --preset windows
