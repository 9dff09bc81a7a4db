"""The database a farm test runs against, from scripts/farm_engines.py:
TAVIK_FARM_ENGINE names it (postgres or mariadb; postgres when unset), so
ctest runs each farm test once per engine.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from farm_engines import ENGINES, EngineUnavailable, free_port, make_engine  # noqa: E402,F401

ENGINE = os.environ.get("TAVIK_FARM_ENGINE") or "postgres"
