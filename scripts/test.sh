#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the core
# natively under the sanitizers, then the DLL in the reference host under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh

cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

cmake --preset windows >/dev/null
cmake --build --preset windows
scripts/with-wine.sh ctest --preset windows
