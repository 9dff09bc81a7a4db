#!/usr/bin/env bash
# Runs a test's command in the Wine prefix of the slot that ctest gave it
# (scripts/with-wine.sh --slots, ctest --preset windows-slots): tests side by
# side never share a registry, a wineserver or its named objects.
#   scripts/wine-slot.sh COMMAND [ARGS...]
# Without a slot the command runs in with-wine.sh's own prefix.
set -euo pipefail
slot=${CTEST_RESOURCE_GROUP_0_WINE:-}  # "id:s3,slots:1"
if [ -n "$slot" ] && [ -n "${TAVIK_WINE_SLOTS:-}" ]; then
  slot=${slot#id:}
  slot=${slot%%,*}
  if [ ! -f "$TAVIK_WINE_SLOTS/$slot/system.reg" ]; then
    echo "wine-slot: no prefix for slot $slot in $TAVIK_WINE_SLOTS" >&2
    exit 1
  fi
  export WINEPREFIX="$TAVIK_WINE_SLOTS/$slot"
fi
exec "$@"
