#!/usr/bin/env bash
# The cost of a counted event with shared counters beside the registry-only
# floor: starts a private PostgreSQL cluster (removed at the end), builds
# farmbench and runs it under Wine through odbc32, unixODBC and psqlODBC,
# once with the database as shipped (every commit flushed to disk) and once
# with flushing off, the upper bound a faster disk approaches.
#   scripts/bench-farm.sh [farmbench options]    e.g. --rounds 15 --per-round 500
# --baseline Z:\PATH\TavikHook.dll measures another build of the DLL (an earlier
# release) with [Shared] beside this one, in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
build="${TAVIK_BENCH_BUILD:-build/windows}"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target farmbench >/dev/null
TAVIK_FARMBENCH="$build/bin/farmbench.exe" scripts/with-wine.sh python3 - "$@" <<'PY'
import os, subprocess, sys
sys.path.insert(0, "scripts")
from farm_engines import PrivatePostgres
for durable, name in ((True, "commits flushed to disk (as shipped)"), (False, "fsync off")):
    with PrivatePostgres(durable=durable) as server:
        print("PostgreSQL %s on loopback, %s" % (server.sql("SHOW server_version"), name), flush=True)
        run = subprocess.run(["wine", os.environ["TAVIK_FARMBENCH"], server.connection_string()] + sys.argv[1:])
        if run.returncode != 0:
            sys.exit(run.returncode)
        print(flush=True)
PY
