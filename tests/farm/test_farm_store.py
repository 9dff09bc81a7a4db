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

from farm_engine import ENGINE, farm_rows, make_engine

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
        return farm_rows(self.server, farm or self.farm, PERIOD, "up_bytes", "down_bytes", "batch_id")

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


class Ledger(FarmStoreTest):
    """What the database lost, what another server holds, and the claims:
    decided from the rows each transaction read."""

    def add(self, server, batch, up, nonce=1, contribution=0, level=None):
        arguments = ["add", self.connection, self.farm, PERIOD, server, batch, up, 0, nonce, contribution]
        if level is not None:
            arguments.append(level)
        result = run(*arguments)
        self.assertAnswered(result)
        return result

    def test_what_went_back_is_put_back_once_into_the_servers_own_row(self):
        self.add("alpha", 1, 1000)
        self.add("beta", 1, 2000)
        # (what, the loss, the farm's row after the next add, put back, our row after it)
        cases = [
            ("emptied: beta's bytes come back with beta", "DELETE FROM tavik_farm_counts WHERE farm_name = '%(farm)s'",
             1000 + 7, 1000, 1000 + 7),
            ("the farm's row deleted", "DELETE FROM tavik_farm_counts WHERE farm_name = '%(farm)s' "
             "AND server_id = '*'", 1007 + 7, 0, 1007 + 7),  # beta's row went with the table before
            ("our row lowered by hand", "UPDATE tavik_farm_counts SET up_bytes = 10 WHERE farm_name = '%(farm)s' "
             "AND server_id = 'alpha'", 1014 + 7, 1014 - 10, 1014 + 7),
        ]
        contribution, batch = 1000, 2
        for what, sql, farm, put_back, own in cases:
            self.server.sql(sql % {"farm": self.farm})
            result = self.add("alpha", batch, 7, nonce=batch, contribution=contribution)
            self.assertEqual((result["kind"], result["put_back_up"], result["up"]), ("apply", str(put_back), str(farm)),
                             what)
            rows = self.rows()
            self.assertEqual((rows["*"][0], rows["alpha"][0]), (farm, own), what)
            contribution, batch = contribution + 7, batch + 1
        # A put-back is made once: the next add finds the row whole.
        again = self.add("alpha", batch, 1, nonce=batch, contribution=contribution)
        self.assertEqual(again["put_back_up"], "0")

    def test_a_read_repairs_what_went_back_and_a_look_would_not(self):
        self.add("alpha", 1, 500)
        self.server.sql("TRUNCATE tavik_farm_counts")
        read = run("read", self.connection, self.farm, PERIOD, "alpha", 500)
        self.assertAnswered(read)
        self.assertEqual((read["up"], read["put_back_up"]), ("500", "500"))
        self.assertEqual(self.rows(), {"*": (500, 0, 0), "alpha": (500, 0, 0)})
        # Read again: nothing went back, nothing is written.
        self.assertEqual(run("read", self.connection, self.farm, PERIOD, "alpha", 500)["put_back_up"], "0")

    def test_another_servers_batch_of_the_same_id_or_a_newer_one_is_never_taken_as_ours(self):
        self.add("alpha", 5, 100, nonce=11)
        cases = [("the same id, another nonce", 5, 12, "foreign"), ("an older id", 4, 13, "ahead"),
                 ("the same batch again", 5, 11, "replay")]
        for what, batch, nonce, kind in cases:
            result = self.add("alpha", batch, 100, nonce=nonce)
            self.assertEqual((result["kind"], result["up"]), (kind, "100"), what)
        self.assertEqual(self.rows(), {"*": (100, 0, 0), "alpha": (100, 0, 5)})

    def test_each_level_is_claimed_once_for_the_farm_and_read_back_on_a_replay(self):
        # 50% of the upload past 1000 bytes.
        below = self.add("alpha", 1, 600, level=1000)
        self.assertEqual(below["claims"], "0")
        crossing = self.add("beta", 1, 600, level=1000)
        self.assertEqual(crossing["claims"], "1")
        # The commit seen late, or the process gone after it: the replay brings the claim back.
        replay = self.add("beta", 1, 600, level=1000)
        self.assertEqual((replay["kind"], replay["claims"]), ("replay", "1"))
        self.assertEqual(self.add("alpha", 2, 600, nonce=2, level=1000)["claims"], "0", "claimed by beta")
        claims = self.server.sql("SELECT flow, level_percent, server_id, batch_id FROM tavik_farm_warnings "
                                 "WHERE farm_name = '%s'" % self.farm)
        self.assertEqual(claims.splitlines(), ["upload|50|beta|1"])

    def test_no_driver_row_count_is_asked(self):
        # MariaDB counts changed rows, SQL Server with NOCOUNT says -1: the
        # hook never asks, so no such answer can add a replay again.
        for name in ("TavikHook.dll", "farmstore.exe"):
            with open(os.path.join(os.environ["TAVIK_BIN_DIR"], name), "rb") as binary:
                self.assertNotIn(b"SQLRowCount", binary.read(), name)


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
            "up_bytes|bigint", "down_bytes|bigint", "batch_id|bigint", "nonce|bigint"])
        claims = self.server.sql("SELECT column_name FROM information_schema.columns "
                                 "WHERE table_name = 'tavik_farm_warnings' ORDER BY ordinal_position")
        self.assertEqual(claims.splitlines(),
                         ["farm_name", "period_start", "flow", "level_percent", "server_id", "batch_id"])
        # A farm without users never gets their table: it comes with the first batch that carries one.
        self.assertEqual(self.server.sql("SELECT COUNT(*) FROM information_schema.tables "
                                         "WHERE table_name IN ('tavik_farm_user_counts', "
                                         "'tavik_farm_user_warnings')"), "0")
        self.assertEqual(run("uadd", connection, "default", PERIOD, "server0", 2, 5, 1, 0, "alice:1:0")["outcome"],
                         "answered")
        users = self.server.sql("SELECT column_name FROM information_schema.columns "
                                "WHERE table_name = 'tavik_farm_user_counts' ORDER BY ordinal_position")
        self.assertEqual(users.splitlines(), ["farm_name", "period_start", "user_id", "server_id", "up_bytes",
                                              "down_bytes", "batch_id", "nonce"])
        claims = self.server.sql("SELECT column_name FROM information_schema.columns "
                                 "WHERE table_name = 'tavik_farm_user_warnings' ORDER BY ordinal_position")
        self.assertEqual(claims.splitlines(), ["farm_name", "period_start", "user_id", "flow", "level_percent",
                                               "server_id", "batch_id"])

    def test_a_110_table_is_left_alone_but_for_the_nonce_column(self):
        # An operator's own 1.1.0 table: an extra column, and a row of a 1.1.0 server.
        self.server.sql("CREATE TABLE tavik_farm_counts (farm_name VARCHAR(100) NOT NULL, "
                        "period_start VARCHAR(10) NOT NULL, server_id VARCHAR(100) NOT NULL, "
                        "up_bytes BIGINT NOT NULL, down_bytes BIGINT NOT NULL, batch_id BIGINT NOT NULL, "
                        "noted TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                        "PRIMARY KEY (farm_name, period_start, server_id))")
        self.server.sql("INSERT INTO tavik_farm_counts (farm_name, period_start, server_id, up_bytes, down_bytes, "
                        "batch_id) VALUES ('default', '%s', '*', 5, 5, 0), ('default', '%s', 'alpha', 5, 5, 1)"
                        % (PERIOD, PERIOD))
        # The 1.1.0 server's batch 1 sent again by this DLL is a replay, nonce or not.
        again = run("add", self.server.connection_string(), "default", PERIOD, "alpha", 1, 5, 5, 77)
        self.assertEqual((again["outcome"], again["kind"]), ("answered", "replay"), again.get("problem"))
        result = run("add", self.server.connection_string(), "default", PERIOD, "alpha", 2, 5, 5, 78)
        self.assertEqual((result["outcome"], result["kind"], result["up"]), ("answered", "apply", "10"))
        self.assertEqual(self.server.sql("SELECT count(noted) FROM tavik_farm_counts"), "2")
        self.assertEqual(self.server.sql("SELECT nonce FROM tavik_farm_counts WHERE server_id = 'alpha'"), "78")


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
