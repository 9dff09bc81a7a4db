"""Private database servers for the shared counters: PostgreSQL and MariaDB,
each in a temporary folder of its own, on its own free port on 127.0.0.1
(and, for MariaDB, its own socket), never a system service. When run as root
the server runs as its system user (`postgres`, `mysql`) in a folder that
user owns. remove() ends what start() started and deletes the folder; no
other process is touched. Wine's 32-bit odbc32 reaches them through
unixODBC's i386 library and the i386 driver named by path in the connection
string, or through odbc.ini and odbcinst.ini of their own (ODBCSYSINI,
ODBCINI from odbc_environment()).

One interface for both, which the farm tests, serve.sh --farm's keeper and
the farm bench use:
    engine = make_engine("mariadb").start()
    engine.connection_string()          # for the hook's [Shared] Connection
    engine.sql("SELECT ...")            # rows a line, fields split by '|'
    engine.kill(); engine.start()       # kill -9 and start again, same port
    engine.pause(); engine.resume()     # SIGSTOP / SIGCONT: a hung server
    engine.truncate(table); engine.drop(table); engine.fresh_database()
    engine.remove()

By hand:
    python3 scripts/farm_engines.py [postgres|mariadb]   # prints how to reach it; Ctrl-C removes it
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
START_TIMEOUT = 60
STOP_TIMEOUT = 30
ENGINES = ("postgres", "mariadb")


class EngineUnavailable(Exception):
    pass


# The name the PostgreSQL keeper and older callers know.
PostgresUnavailable = EngineUnavailable


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _process_gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


class PrivateEngine:
    """What both engines share: the folder, the server process, its signals."""

    name = ""
    system_user = ""
    driver_32 = ""
    odbc_driver_name = ""

    def __init__(self, durable=False):
        if not os.path.exists(self.driver_32):
            raise EngineUnavailable("no 32-bit ODBC driver at %s: run scripts/setup-debian.sh" % self.driver_32)
        self.durable = durable
        self.password = os.urandom(9).hex()
        self.port = None
        self.process = None
        self._as_system_user = os.geteuid() == 0
        self.folder = tempfile.mkdtemp(prefix="tavik-%s." % self.name)
        self.data = os.path.join(self.folder, "data")
        self.log_path = os.path.join(self.folder, self.name + ".log")
        if self._as_system_user:
            try:
                account = pwd.getpwnam(self.system_user)
            except KeyError:
                raise EngineUnavailable("no %s user: run scripts/setup-debian.sh" % self.system_user)
            os.chown(self.folder, account.pw_uid, account.pw_gid)
            os.chmod(self.folder, 0o700)
            self._ids = (account.pw_uid, account.pw_gid)
            if subprocess.run(self._run_as(["test", "-w", self.folder])).returncode != 0:
                self.remove()
                raise EngineUnavailable("the %s user cannot reach %s; set TMPDIR to a folder every user may enter"
                                        % (self.system_user, self.folder))
        try:
            self._initialise()
        except BaseException:
            self.remove()
            raise

    def _run_as(self, command):
        if not self._as_system_user:
            return command
        # setpriv execs the program itself, so the pid we hold is the server's own.
        user = self.system_user
        return ["setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups", "--"] + command

    def _own(self, path):
        if self._as_system_user:
            os.chown(path, *self._ids)

    # What each engine says for itself.
    def _initialise(self):
        raise NotImplementedError

    def _server_command(self, port):
        raise NotImplementedError

    def _ready(self, port):
        raise NotImplementedError

    def _after_start(self):
        pass

    def sql(self, text):
        raise NotImplementedError

    def connection_string(self, password=True, port=None):
        """A DRIVER= connection string that needs no ODBC configuration file; another
        port for a proxy in front of the server."""
        text = "DRIVER={%s};SERVER=127.0.0.1;PORT=%d;DATABASE=%s;UID=%s" % (
            self.driver_32, port or self.port, DATABASE, USER)
        return text + (";PWD=%s" % self.password if password else "")

    def _dsn_lines(self):
        raise NotImplementedError

    def start(self):
        """Starts the server; the first start takes a free port, later ones reuse it."""
        tries = 1 if self.port else 5
        for _ in range(tries):
            port = self.port or free_port()
            log = open(self.log_path, "ab")
            self.process = subprocess.Popen(self._run_as(self._server_command(port)), stdout=log, stderr=log,
                                            stdin=subprocess.DEVNULL)
            log.close()
            if self._wait_ready(port):
                self.port = port
                self._after_start()
                return self
            self._end_process()
        raise EngineUnavailable("%s did not start; its log:\n%s" % (self.name, self.log()[-4000:]))

    def _wait_ready(self, port):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if self._ready(port):
                return True
            time.sleep(0.1)
        return False

    def pids(self):
        """The server's process and its children: this server's processes alone."""
        if not self.running():
            return []
        root = self.process.pid
        found = [root]
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            if parent == root:
                found.append(int(entry))
        return found

    def stop(self):
        """A clean shutdown."""
        self._end_process()

    def kill(self):
        """kill -9 of every process of the server, as a crash or a power cut of its machine would."""
        pids = self.pids()
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.process:
            self.process.wait()
        deadline = time.monotonic() + STOP_TIMEOUT
        while not all(_process_gone(pid) for pid in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.process = None

    def restart(self, crash=False):
        self.kill() if crash else self.stop()
        return self.start()

    def pause(self):
        """SIGSTOP: connections stay open and nothing answers."""
        self._paused = []
        for pid in self.pids():
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:  # a backend that ended meanwhile
                continue
            self._paused.append(pid)

    def resume(self):
        for pid in getattr(self, "_paused", []):
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        self._paused = []

    def _end_process(self, mode=signal.SIGTERM):
        self.resume()
        if self.process and self.process.poll() is None:
            self.process.send_signal(mode)
            try:
                self.process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.kill()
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

    def execute(self, statement):
        """Runs one statement for its effect."""
        self.sql(statement)

    def truncate(self, table):
        self.sql("TRUNCATE TABLE %s" % table)

    def drop(self, table):
        self.sql("DROP TABLE IF EXISTS %s" % table)

    def fresh_database(self):
        """The database dropped and made again, empty: as a new server started the same day."""
        raise NotImplementedError

    def odbc_environment(self):
        """ODBCSYSINI and ODBCINI for a DSN named TavikQuota holding the credentials."""
        with open(os.path.join(self.folder, "odbcinst.ini"), "w") as out:
            out.write("[%s]\nDriver=%s\n" % (self.odbc_driver_name, self.driver_32))
        path = os.path.join(self.folder, "odbc.ini")
        with open(path, "w") as out:
            out.write(self.odbc_ini())
        os.chmod(path, 0o600)
        return {"ODBCSYSINI": self.folder, "ODBCINI": path}

    def odbc_ini(self):
        return "[%s]\nDriver=%s\n%s" % (DSN, self.odbc_driver_name, "".join(line + "\n" for line in self._dsn_lines()))

    def version(self):
        raise NotImplementedError


def _postgres_binaries():
    """The folder of the newest installed PostgreSQL server's programs."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"),
                   key=lambda path: int(path.split("/")[4]) if path.split("/")[4].isdigit() else 0)
    if not found:
        raise EngineUnavailable("no PostgreSQL server under /usr/lib/postgresql: run scripts/setup-debian.sh")
    return os.path.dirname(found[-1])


class PrivatePostgres(PrivateEngine):
    name = "postgres"
    system_user = "postgres"
    driver_32 = "/usr/lib/i386-linux-gnu/odbc/psqlodbca.so"
    odbc_driver_name = "TavikPostgres"

    def __init__(self, durable=False):
        self.bin = _postgres_binaries()
        super().__init__(durable)

    def _initialise(self):
        pwfile = os.path.join(self.folder, "pwfile")
        with open(pwfile, "w") as out:
            out.write(self.password + "\n")
        self._own(pwfile)
        result = subprocess.run(
            self._run_as([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", USER, "--pwfile=" + pwfile,
                          "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8", "--locale=C",
                          "--no-sync"]),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        os.unlink(pwfile)
        if result.returncode != 0:
            raise EngineUnavailable("initdb failed:\n" + result.stdout)

    def _server_command(self, port):
        options = ["-D", self.data, "-p", str(port), "-k", self.folder, "-c", "listen_addresses=127.0.0.1",
                   "-c", "max_connections=60"]
        if not self.durable:
            options += ["-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off"]
        return [os.path.join(self.bin, "postgres")] + options

    def _ready(self, port):
        result = subprocess.run(self._psql_command("SELECT 1", "postgres", port), capture_output=True, text=True,
                                env=self._psql_env())
        return result.returncode == 0

    def _after_start(self):
        if self.sql("SELECT 1 FROM pg_database WHERE datname = '%s'" % DATABASE, database="postgres") != "1":
            self.sql("CREATE DATABASE %s" % DATABASE, database="postgres")

    def _end_process(self, mode=signal.SIGINT):
        # SIGINT: PostgreSQL's fast shutdown (SIGTERM waits for the clients).
        super()._end_process(mode)

    def _psql_env(self):
        env = dict(os.environ)
        env["PGPASSWORD"] = self.password
        env["PGCONNECT_TIMEOUT"] = "5"
        return env

    def _psql_command(self, text, database, port):
        return [os.path.join(self.bin, "psql"), "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                "-p", str(port), "-U", USER, "-d", database, "-c", text]

    def sql(self, text, database=DATABASE):
        result = subprocess.run(self._psql_command(text, database, self.port), capture_output=True, text=True,
                                env=self._psql_env())
        if result.returncode != 0:
            raise RuntimeError("psql failed on %r: %s" % (text, result.stderr.strip()))
        return result.stdout.strip()

    def fresh_database(self):
        self.sql("DROP DATABASE %s WITH (FORCE)" % DATABASE, database="postgres")
        self.sql("CREATE DATABASE %s" % DATABASE, database="postgres")

    def _dsn_lines(self):
        return ["Servername=127.0.0.1", "Port=%d" % self.port, "Database=" + DATABASE, "Username=" + USER,
                "Password=" + self.password]

    def client_line(self):
        return "PGPASSWORD=%s %s/psql -h 127.0.0.1 -p %d -U %s %s" % (self.password, self.bin, self.port, USER,
                                                                       DATABASE)

    def version(self):
        return "PostgreSQL " + self.sql("SHOW server_version")


class PrivateMariaDB(PrivateEngine):
    """mariadb-install-db, then mariadbd with no option file read: its own
    datadir, port, socket and pid file in the folder. The tests' account
    reaches it over TCP with a password; inspection goes through the socket
    as the server's root, who has no password and no TCP access."""

    name = "mariadb"
    system_user = "mysql"
    driver_32 = "/usr/lib/i386-linux-gnu/odbc/libmaodbc.so"
    odbc_driver_name = "TavikMariaDB"

    def __init__(self, durable=False):
        for program in ("mariadb-install-db", "mariadbd", "mariadb"):
            if not shutil.which(program) and not os.path.exists("/usr/sbin/" + program):
                raise EngineUnavailable("no %s: run scripts/setup-debian.sh" % program)
        super().__init__(durable)

    def _initialise(self):
        # Its own temporary folder: bootstraps side by side in one /tmp lose each other's temporary tables.
        tmp = os.path.join(self.folder, "tmp")
        os.mkdir(tmp)
        self._own(tmp)
        result = subprocess.run(
            self._run_as(["mariadb-install-db", "--no-defaults", "--datadir=" + self.data, "--tmpdir=" + tmp,
                          "--auth-root-authentication-method=normal", "--skip-test-db", "--skip-name-resolve"]),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=self.folder)
        if result.returncode != 0:
            raise EngineUnavailable("mariadb-install-db failed:\n" + result.stdout)
        self._created = False

    def _server_command(self, port):
        program = shutil.which("mariadbd") or "/usr/sbin/mariadbd"
        options = ["--no-defaults", "--datadir=" + self.data, "--port=%d" % port, "--bind-address=127.0.0.1",
                   "--socket=" + os.path.join(self.folder, "mariadb.sock"),
                   "--pid-file=" + os.path.join(self.folder, "mariadb.pid"), "--log-error=" + self.log_path,
                   "--tmpdir=" + os.path.join(self.folder, "tmp"),
                   "--skip-name-resolve", "--max-connections=60", "--innodb-buffer-pool-size=32M",
                   "--innodb-log-file-size=16M", "--skip-log-bin"]
        if not self.durable:
            options += ["--innodb-flush-log-at-trx-commit=0", "--innodb-doublewrite=0", "--sync-binlog=0"]
        return [program] + options

    def _client(self, database=None):
        command = ["mariadb", "--no-defaults", "--socket=" + os.path.join(self.folder, "mariadb.sock"), "-u", "root",
                   "--batch", "--skip-column-names", "--connect-timeout=5"]
        return command + ([database] if database else [])

    def _ready(self, port):
        result = subprocess.run(self._client() + ["-e", "SELECT 1"], capture_output=True, text=True)
        return result.returncode == 0

    def _after_start(self):
        if self._created:
            return
        self._run_sql(
            "CREATE DATABASE IF NOT EXISTS %s;\n"
            "CREATE USER IF NOT EXISTS '%s'@'127.0.0.1' IDENTIFIED BY '%s';\n"
            "GRANT ALL ON %s.* TO '%s'@'127.0.0.1';\n" % (DATABASE, USER, self.password, DATABASE, USER), None)
        self._created = True

    def _run_sql(self, text, database):
        # Through standard input: statements end at ';' as in any script,
        # and a DELIMITER line makes room for a trigger's body.
        result = subprocess.run(self._client(database), input=text, capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError("mariadb failed on %r: %s" % (text, result.stderr.strip()))
        return result.stdout

    def sql(self, text, database=DATABASE):
        out = self._run_sql(text if text.rstrip().endswith(";") else text + ";\n", database)
        return "\n".join(line.replace("\t", "|") for line in out.strip().splitlines())

    def fresh_database(self):
        self.sql("DROP DATABASE %s; CREATE DATABASE %s" % (DATABASE, DATABASE), database=None)

    def _dsn_lines(self):
        return ["SERVER=127.0.0.1", "PORT=%d" % self.port, "DATABASE=" + DATABASE, "USER=" + USER,
                "PASSWORD=" + self.password]

    def client_line(self):
        return "mariadb --no-defaults -h 127.0.0.1 -P %d -u %s -p%s %s" % (self.port, USER, self.password, DATABASE)

    def version(self):
        return "MariaDB " + self.sql("SELECT VERSION()")


def make_engine(name=None, durable=False):
    """The engine named, or TAVIK_FARM_ENGINE's (PostgreSQL by default)."""
    name = name or os.environ.get("TAVIK_FARM_ENGINE") or "postgres"
    if name == "postgres":
        return PrivatePostgres(durable)
    if name == "mariadb":
        return PrivateMariaDB(durable)
    raise EngineUnavailable("no engine %r: %s" % (name, " or ".join(ENGINES)))


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else None
    with make_engine(name) as server:
        print("private %s on 127.0.0.1:%d, folder %s" % (server.version(), server.port, server.folder))
        print("  connection string: " + server.connection_string())
        print("  client: " + server.client_line())
        print("Ctrl-C stops and removes it.")
        sys.stdout.flush()
        try:
            server.process.wait()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
