"""The database of scripts/serve.sh --farm: a private PostgreSQL cluster
(farm_engines.py beside this script: a temporary folder, a free port on
127.0.0.1, run as the `postgres` user when started as root) and the ODBC
files that name it as the DSN TavikQuota, so that the servers' settings hold
no password.

    python3 scripts/farm-database.py ODBC_FOLDER READY_FILE

Writes ODBC_FOLDER/odbcinst.ini and odbc.ini, then READY_FILE (the port, or
the reason it could not start), and keeps the cluster until its standard
input closes, which happens however serve.sh ends; the cluster and its
folder are then removed. Ctrl-C is left to serve.sh, which closes that
input once the servers have stopped.
"""

import os
import signal
import sys

from farm_engines import EngineUnavailable, PrivatePostgres


def write(path, text):
    temporary = path + ".new"
    with open(temporary, "w") as out:
        out.write(text)
    os.replace(temporary, path)


def main():
    odbc, ready = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server = PrivatePostgres().start()
    except EngineUnavailable as problem:
        write(ready, "failed: %s\n" % problem)
        return 1
    try:
        os.makedirs(odbc, exist_ok=True)
        write(os.path.join(odbc, "odbcinst.ini"), "[%s]\nDriver=%s\n" % (server.odbc_driver_name, server.driver_32))
        write(os.path.join(odbc, "odbc.ini"), server.odbc_ini())
        os.chmod(os.path.join(odbc, "odbc.ini"), 0o600)
        write(ready, "%d %s %s\n" % (server.port, server.password, server.bin))
        sys.stdin.read()
    finally:
        server.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
