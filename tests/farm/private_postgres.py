"""A private PostgreSQL cluster for the shared-counter tests.

Lives in a temporary folder, listens on 127.0.0.1 at a free port and goes
away with remove(). When the tests run as root, initdb and postgres run as
the `postgres` system user (PostgreSQL refuses root), in a folder that user
owns. Nothing outside that folder is written: the ODBC configuration that
Wine's odbc32 reads through unixODBC (odbcinst.ini, odbc.ini) lies there
too, named by ODBCSYSINI and ODBCINI in odbc_environment().

As a command, for a person trying things by hand:
    python3 tests/farm/private_postgres.py   # starts one, prints how to reach it, Ctrl-C removes it
"""

import glob
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

USER = "tavik"
DATABASE = "tavik"
DSN = "TavikQuota"
# The 32-bit psqlODBC driver: Wine's 32-bit odbc32 loads unixODBC's i386
# libodbc, which loads this.
DRIVER_32 = "/usr/lib/i386-linux-gnu/odbc/psqlodbca.so"
START_TIMEOUT = 60
STOP_TIMEOUT = 30


class PostgresUnavailable(Exception):
    pass


def _server_binaries():
    """The folder of the newest installed server's programs."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"),
                   key=lambda path: int(path.split("/")[4]) if path.split("/")[4].isdigit() else 0)
    if not found:
        raise PostgresUnavailable("no PostgreSQL server under /usr/lib/postgresql: run scripts/setup-debian.sh")
    return os.path.dirname(found[-1])


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class PrivatePostgres:
    """One cluster: start(), stop() and start() again on the same port, remove()."""

    def __init__(self, durable=False):
        self.bin = _server_binaries()
        if not os.path.exists(DRIVER_32):
            raise PostgresUnavailable("no 32-bit psqlODBC driver at %s: run scripts/setup-debian.sh" % DRIVER_32)
        self.durable = durable
        self.password = os.urandom(9).hex()
        self.port = None
        self.process = None
        self._as_postgres = os.geteuid() == 0
        base = tempfile.mkdtemp(prefix="tavik-postgres.")
        self.folder = base
        self.data = os.path.join(base, "data")
        self.log_path = os.path.join(base, "postgres.log")
        if self._as_postgres:
            account = pwd.getpwnam("postgres")
            os.chown(base, account.pw_uid, account.pw_gid)
            os.chmod(base, 0o700)
            self._ids = (account.pw_uid, account.pw_gid)
            if subprocess.run(self._run_as(["test", "-w", base])).returncode != 0:
                raise PostgresUnavailable(
                    "the postgres user cannot reach %s; set TMPDIR to a folder every user may enter" % base)
        self._initdb()

    def _run_as(self, command):
        if not self._as_postgres:
            return command
        # setpriv execs the program itself, so the pid we hold is postgres's own.
        return ["setpriv", "--reuid=postgres", "--regid=postgres", "--init-groups", "--"] + command

    def _initdb(self):
        pwfile = os.path.join(self.folder, "pwfile")
        with open(pwfile, "w") as out:
            out.write(self.password + "\n")
        if self._as_postgres:
            os.chown(pwfile, *self._ids)
        result = subprocess.run(
            self._run_as([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", USER, "--pwfile=" + pwfile,
                          "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8", "--locale=C",
                          "--no-sync"]),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        os.unlink(pwfile)
        if result.returncode != 0:
            raise PostgresUnavailable("initdb failed:\n" + result.stdout)

    def start(self):
        """Starts the server; the first start takes a free port, later ones reuse it."""
        tries = 1 if self.port else 5
        for _ in range(tries):
            port = self.port or free_port()
            options = ["-D", self.data, "-p", str(port), "-k", self.folder, "-c", "listen_addresses=127.0.0.1",
                       "-c", "max_connections=60"]
            if not self.durable:
                options += ["-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off"]
            log = open(self.log_path, "ab")
            self.process = subprocess.Popen(self._run_as([os.path.join(self.bin, "postgres")] + options),
                                            stdout=log, stderr=log, stdin=subprocess.DEVNULL)
            log.close()
            if self._wait_ready(port):
                self.port = port
                if not self._database_exists():
                    self.sql("CREATE DATABASE %s" % DATABASE, database="postgres")
                return self
            self._end_process()
        raise PostgresUnavailable("postgres did not start; its log:\n" + self.log())

    def _wait_ready(self, port):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            result = subprocess.run(self._psql_command("SELECT 1", "postgres", port), capture_output=True,
                                    text=True, env=self._psql_env())
            if result.returncode == 0:
                return True
            time.sleep(0.1)
        return False

    def _database_exists(self):
        return self.sql("SELECT 1 FROM pg_database WHERE datname = '%s'" % DATABASE, database="postgres") == "1"

    def stop(self, mode=signal.SIGINT):
        """Stops the server: SIGINT is a fast shutdown, SIGQUIT an immediate one (as a crash)."""
        self._end_process(mode)

    def _end_process(self, mode=signal.SIGINT):
        if self.process and self.process.poll() is None:
            self.process.send_signal(mode)
            try:
                self.process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def remove(self):
        self._end_process()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.remove()

    def log(self):
        try:
            with open(self.log_path, errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def _psql_env(self):
        env = dict(os.environ)
        env["PGPASSWORD"] = self.password
        env["PGCONNECT_TIMEOUT"] = "5"
        return env

    def _psql_command(self, text, database, port):
        return [os.path.join(self.bin, "psql"), "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                "-p", str(port), "-U", USER, "-d", database, "-c", text]

    def sql(self, text, database=DATABASE):
        """Runs SQL with psql; returns what it printed, one row a line, fields split by '|'."""
        result = subprocess.run(self._psql_command(text, database, self.port), capture_output=True, text=True,
                                env=self._psql_env())
        if result.returncode != 0:
            raise RuntimeError("psql failed on %r: %s" % (text, result.stderr.strip()))
        return result.stdout.strip()

    def connection_string(self, password=True):
        """A DRIVER= connection string that needs no ODBC configuration file."""
        text = "DRIVER={%s};SERVER=127.0.0.1;PORT=%d;DATABASE=%s;UID=%s" % (DRIVER_32, self.port, DATABASE, USER)
        return text + (";PWD=%s" % self.password if password else "")

    def odbc_environment(self):
        """ODBCSYSINI and ODBCINI for a DSN named TavikQuota holding the credentials."""
        with open(os.path.join(self.folder, "odbcinst.ini"), "w") as out:
            out.write("[TavikPostgres]\nDriver=%s\n" % DRIVER_32)
        with open(os.path.join(self.folder, "odbc.ini"), "w") as out:
            out.write("[%s]\nDriver=TavikPostgres\nServername=127.0.0.1\nPort=%d\nDatabase=%s\nUsername=%s\n"
                      "Password=%s\n" % (DSN, self.port, DATABASE, USER, self.password))
        return {"ODBCSYSINI": self.folder, "ODBCINI": os.path.join(self.folder, "odbc.ini")}


def main():
    with PrivatePostgres() as server:
        print("private PostgreSQL on 127.0.0.1:%d, folder %s" % (server.port, server.folder))
        print("  connection string: " + server.connection_string())
        print("  psql: PGPASSWORD=%s %s/psql -h 127.0.0.1 -p %d -U %s %s" % (
            server.password, server.bin, server.port, USER, DATABASE))
        print("Ctrl-C stops and removes it.")
        sys.stdout.flush()
        try:
            server.process.wait()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
