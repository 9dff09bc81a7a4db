#!/usr/bin/env bash
# The release_package test: makes the zip, then runs test_package in a fresh
# Wine prefix of its own. The zip is made first because a prefix that sits
# idle for a few seconds after its boot takes ten more to open its first
# window.
set -euo pipefail
cd "$(dirname "$0")"
log="$TAVIK_PACKAGE_DIR.log"
mkdir -p "$TAVIK_PACKAGE_DIR"
"$TAVIK_SOURCE_DIR/scripts/package.sh" --build "$TAVIK_BUILD_DIR" --out "$TAVIK_PACKAGE_DIR" >"$log" 2>&1 ||
  { cat "$log"; echo "release_package: scripts/package.sh failed" >&2; exit 1; }
exec "$TAVIK_SOURCE_DIR/scripts/with-wine.sh" "${TAVIK_PYTHON3:-python3}" -m unittest -v test_package
