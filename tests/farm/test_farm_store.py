"""The shared counters' database edge under Wine, against a private database
(PostgreSQL or MariaDB, TAVIK_FARM_ENGINE):
one call at a time (the registry side and its outages are in
test_farm_sender.py).

farmstore.exe links the edge as the hook does: Wine's odbc32, unixODBC and
the engine's 32-bit ODBC driver, loaded at run time. Each test class has a
server of its own; each test a farm name of its own.

Needs the environment of scripts/with-wine.sh and TAVIK_BIN_DIR.
"""

import os
import subprocess
import unittest

from farm_engine import ENGINE, make_engine

PERIOD = "2026-12-18"
RUN_TIMEOUT = 120


def farmstore(*arguments, env=None):
    """farmstore.exe under Wine, in the prefix of `env` (with-wine.sh's by default)."""
    program = os.path.join(os.environ["TAVIK_BIN_DIR"], "farmstore.exe")
    return subprocess.Popen(["wine", program] + [str(a) for a in arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env)


def fields(line):
    """key=value pairs of a line farmstore printed; 'problem' runs to the end."""
    found = {}
    head, _, problem = (" " + line).partition(" problem=")
    for word in head.split():
        if "=" in word:
            key, value = word.split("=", 1)
            found[key] = value
        else:
            found["outcome"] = word
    if problem:
        found["problem"] = problem
    return found


def run(*arguments, env=None):
    process = farmstore(*arguments, env=env)
    out, err = process.communicate(timeout=RUN_TIMEOUT)
    lines = [line for line in out.splitlines() if line.strip()]
    if not lines:
        raise AssertionError("farmstore printed nothing (exit %d): %s" % (process.returncode, err[-2000:]))
    result = fields(lines[0])
    for line in lines[1:]:
        result.update(fields(line))
    result["exit"] = process.returncode
    return result


class FarmStoreTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = make_engine().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.remove()

    def setUp(self):
        self.farm = self.id().rsplit(".", 1)[-1]
        self.connection = self.server.connection_string()
        if not self.server.running():
            self.server.start()

    def rows(self, farm=None):
        """{server_id: (up, down, batch)} of the farm's rows in PERIOD."""
        text = self.server.sql("SELECT server_id, up_bytes, down_bytes, batch_id FROM tavik_farm_counts "
                               "WHERE farm_name = '%s' AND period_start = '%s'" % (farm or self.farm, PERIOD))
        found = {}
        for line in text.splitlines():
            server, up, down, batch = line.split("|")
            found[server] = (int(up), int(down), int(batch))
        return found

    def add(self, server, batch, up, down, period=PERIOD):
        return run("add", self.connection, self.farm, period, server, batch, up, down)

    def assertAnswered(self, result):
        self.assertEqual(result["outcome"], "answered", result.get("problem"))


class AddAndReplay(FarmStoreTest):
    def test_a_batch_is_added_once_however_often_it_is_sent(self):
        first = self.add("alpha", 1, 1000, 20)
        self.assertAnswered(first)
        self.assertEqual((first["applied"], first["up"], first["down"], first["server_batch"]), ("1", "1000", "20", "1"))
        # Sent again, as after a crash between the commit and the local write,
        # and an older id, as from a registry restored from a backup.
        for batch in (1, 0):
            again = self.add("alpha", batch, 1000, 20)
            self.assertAnswered(again)
            self.assertEqual((again["applied"], again["up"], again["down"]), ("0", "1000", "20"), batch)
        second = self.add("alpha", 2, 5, 0)
        self.assertEqual((second["applied"], second["up"], second["server_batch"]), ("1", "1005", "2"))
        other = self.add("beta", 1, 7, 1)
        self.assertEqual((other["applied"], other["up"], other["down"]), ("1", "1012", "21"))
        self.assertEqual(self.rows(), {"*": (1012, 21, 0), "alpha": (1005, 20, 2), "beta": (7, 1, 1)})

    def test_each_period_and_farm_is_a_row_of_its_own(self):
        self.assertAnswered(self.add("alpha", 1, 100, 0))
        # Batch ids go on across periods; the next period's row starts empty.
        next_day = self.add("alpha", 2, 3, 0, period="2026-12-19")
        self.assertEqual((next_day["applied"], next_day["up"]), ("1", "3"))
        self.assertEqual(self.rows()["*"], (100, 0, 0))
        other_farm = run("add", self.connection, self.farm + "-b", PERIOD, "alpha", 1, 9, 0)
        self.assertEqual((other_farm["applied"], other_farm["up"]), ("1", "9"))
        self.assertEqual(self.rows()["*"], (100, 0, 0))

    def test_names_that_differ_only_in_case_are_two_farms_and_two_servers(self):
        # MariaDB's default collation compares text without case: "web"
        # would be "Web"'s row, its batch a replay of Web's, its bytes lost.
        lower, upper = self.farm.lower(), self.farm.upper()
        self.assertAnswered(run("add", self.connection, upper, PERIOD, "alpha", 1, 100, 0))
        for farm, server, up, total in ((lower, "alpha", 7, 7), (lower, "ALPHA", 5, 12)):
            with self.subTest(farm=farm, server=server):
                result = run("add", self.connection, farm, PERIOD, server, 1, up, 0)
                self.assertEqual((result["outcome"], result.get("applied"), result.get("up")),
                                 ("answered", "1", str(total)), result)
        self.assertEqual(self.rows(upper), {"*": (100, 0, 0), "alpha": (100, 0, 1)})
        self.assertEqual(self.rows(lower), {"*": (12, 0, 0), "alpha": (7, 0, 1), "ALPHA": (5, 0, 1)})

    def test_read_adds_nothing_and_reports_the_servers_batch(self):
        empty = run("read", self.connection, self.farm, PERIOD, "alpha")
        self.assertAnswered(empty)
        self.assertEqual((empty["up"], empty["down"], empty["server_batch"]), ("0", "0", "0"))
        self.add("alpha", 4, 10, 2)
        self.add("beta", 9, 1, 1)
        read = run("read", self.connection, self.farm, PERIOD, "alpha")
        self.assertEqual((read["up"], read["down"], read["server_batch"]), ("11", "3", "4"))
        self.assertEqual(self.rows()["*"], (11, 3, 0))


class Schema(unittest.TestCase):
    """A server of its own: the table's creation is what is tested."""

    def setUp(self):
        self.server = make_engine().start()
        self.addCleanup(self.server.remove)

    def test_a_missing_table_is_created_once_by_servers_starting_together(self):
        connection = self.server.connection_string()
        processes = [farmstore("add", connection, "default", PERIOD, "server%d" % i, 1, 10, 0) for i in range(4)]
        for process in processes:
            out, _ = process.communicate(timeout=RUN_TIMEOUT)
            self.assertTrue(out.startswith("answered applied=1"), out)
        self.assertEqual(self.server.sql("SELECT up_bytes FROM tavik_farm_counts WHERE server_id = '*'"), "40")
        columns = self.server.sql("SELECT column_name, data_type FROM information_schema.columns "
                                  "WHERE table_name = 'tavik_farm_counts' ORDER BY ordinal_position")
        text = {"postgres": "character varying", "mariadb": "varchar"}[ENGINE]
        self.assertEqual(columns.splitlines(), [
            "farm_name|" + text, "period_start|" + text, "server_id|" + text,
            "up_bytes|bigint", "down_bytes|bigint", "batch_id|bigint"])

    def test_a_table_that_is_there_is_left_alone(self):
        # An operator's own table: an extra column, and a grant it relies on.
        self.server.sql("CREATE TABLE tavik_farm_counts (farm_name VARCHAR(100) NOT NULL, "
                        "period_start VARCHAR(10) NOT NULL, server_id VARCHAR(100) NOT NULL, "
                        "up_bytes BIGINT NOT NULL, down_bytes BIGINT NOT NULL, batch_id BIGINT NOT NULL, "
                        "noted TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                        "PRIMARY KEY (farm_name, period_start, server_id))")
        result = run("add", self.server.connection_string(), "default", PERIOD, "alpha", 1, 5, 5)
        self.assertEqual(result["outcome"], "answered", result.get("problem"))
        self.assertEqual(self.server.sql("SELECT count(noted) FROM tavik_farm_counts"), "2")


class Connections(FarmStoreTest):
    def test_a_dsn_that_holds_the_credentials(self):
        env = dict(os.environ)
        env.update(self.server.odbc_environment())
        result = run("add", "DSN=TavikQuota", self.farm, PERIOD, "alpha", 1, 42, 0, env=env)
        self.assertAnswered(result)
        self.assertEqual(self.rows()["*"], (42, 0, 0))

    def test_a_refused_login_says_why_without_the_password(self):
        wrong = self.server.connection_string(password=False) + ";PWD=not-the-Pa55word"
        result = run("add", wrong, self.farm, PERIOD, "alpha", 1, 1, 0)
        self.assertEqual((result["outcome"], result["began"]), ("failed", "1"))
        self.assertIn("the database could not be reached", result["problem"])
        refusal = {"postgres": "password authentication failed", "mariadb": "Access denied for user"}[ENGINE]
        self.assertIn(refusal, result["problem"])
        self.assertNotIn("not-the-Pa55word", result["problem"])


if __name__ == "__main__":
    unittest.main()
