"""The database a farm test runs against, from scripts/farm_engines.py:
TAVIK_FARM_ENGINE names it (postgres or mariadb; postgres when unset), so
ctest runs each farm test once per engine.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from farm_engines import ENGINES, EngineUnavailable, free_port, make_engine  # noqa: E402,F401

ENGINE = os.environ.get("TAVIK_FARM_ENGINE") or "postgres"


def farm_rows(engine, farm, period, *columns):
    """{server_id: (the columns, as numbers)} of the farm's rows of the period."""
    text = engine.sql("SELECT server_id, %s FROM tavik_farm_counts WHERE farm_name = '%s' AND period_start = '%s'"
                      % (", ".join(columns), farm, period))
    rows = {}
    for line in text.splitlines():
        fields = line.split("|")
        if len(fields) != len(columns) + 1:
            raise ValueError("a farm row of %d fields: %r" % (len(fields), line))
        rows[fields[0]] = tuple(int(value) for value in fields[1:])
    return rows
