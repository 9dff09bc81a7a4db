"""The hook's registry side of the shared counters, under Wine, against a
private database (PostgreSQL or MariaDB, TAVIK_FARM_ENGINE): the farm state in HKCU\\TavikHook beside the counts,
changed under the counter lock, and its batches sent outside it.

Two servers are two Wine prefixes (two registries): with-wine.sh's and one
of wine_prefix.py's. Needs the environment of scripts/with-wine.sh and
TAVIK_BIN_DIR.
"""

import os
import socket
import subprocess
import threading
import time
import unittest

from farm_engine import ENGINE, farm_rows, free_port, make_engine
from test_farm_store import PERIOD, RUN_TIMEOUT, farmstore, fields
from wine_prefix import WinePrefix

# The edge's bound on a caller's wait (FarmWaitMilliseconds), and room for
# a loaded machine on top: a call that took longer stalled.
WAIT_BOUND_MS = 2000
SLACK_MS = 1500


def run_in(env, *arguments):
    process = farmstore(*arguments, env=env)
    out, err = process.communicate(timeout=RUN_TIMEOUT)
    lines = [line for line in out.splitlines() if line.strip()]
    if not lines:
        raise AssertionError("farmstore printed nothing (exit %d): %s" % (process.returncode, err[-2000:]))
    result = {}
    for line in lines:
        result.update(fields(line))
    result["exit"] = process.returncode
    return result


class SenderTest(unittest.TestCase):
    """A database for the class; a second server's prefix when it needs one."""

    second_server = False

    @classmethod
    def setUpClass(cls):
        cls.server = make_engine().start()
        cls.west = dict(os.environ)
        cls.east = None
        try:
            if cls.second_server:
                cls.east = WinePrefix().start()
            # The first connection creates the table the tests read.
            made = run_in(cls.west, "read", cls.server.connection_string(), "none", PERIOD, "none")
            if made["outcome"] != "answered":
                raise AssertionError("the database did not answer: %s" % made)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        farmstore("forget", env=cls.west).communicate(timeout=RUN_TIMEOUT)
        if cls.east:
            cls.east.remove()
        cls.server.remove()

    def setUp(self):
        self.farm = self.id().rsplit(".", 1)[-1]
        if not self.server.running():
            self.server.start()
        self.connection = self.server.connection_string()
        for env in [self.west] + ([self.east.env] if self.east else []):
            forget = farmstore("forget", env=env)
            forget.communicate(timeout=RUN_TIMEOUT)
            self.assertEqual(forget.returncode, 0, "the farm state could not be deleted")

    def share(self, env, threads, events, size, settle=30, threshold=0, pause_ms=0, connection=None):
        return run_in(env, "share", connection or self.connection, self.farm, PERIOD, threads, events, size, pause_ms,
                      settle, threshold)

    def state(self, env):
        return run_in(env, "state")

    def rows(self):
        return farm_rows(self.server, self.farm, PERIOD, "up_bytes", "batch_id")


class RegistrySide(SenderTest):
    second_server = True

    def test_two_servers_count_exactly_and_one_add_of_the_farm_crosses_a_threshold(self):
        total = 2 * 8 * 150 * 1000
        threshold = total // 2 + 1  # between two batches' sums, wherever they fall
        processes = [farmstore("share", self.connection, self.farm, PERIOD, 8, 150, 1000, 0, 30, threshold, env=env)
                     for env in (self.west, self.east.env)]
        results = []
        for process in processes:
            out, err = process.communicate(timeout=RUN_TIMEOUT)
            self.assertEqual(process.returncode, 0, out + err)
            results.append(fields(out.strip()))
        rows = self.rows()
        self.assertEqual(rows["*"][0], total)
        servers = [result["server"] for result in results]
        self.assertNotEqual(servers[0], servers[1], "two registries, two server ids")
        for result in results:
            self.assertEqual(rows[result["server"]], (int(result["counted"]), int(result["batches"])))
            self.assertEqual((result["left"], result["unwritten"], result["began"]), ("0", "0", "0"), result)
            self.assertEqual(result["replays"], "0", "one sender per process: no batch sent twice")
        self.assertEqual(sum(int(result["crossings"]) for result in results), 1,
                         "exactly one add of the whole farm crossed it: %s" % results)
        # The last one to finish read the farm's total; the other read it
        # before its peer was done, and saw no less than its own bytes.
        views = sorted(int(result["view_up"]) for result in results)
        self.assertEqual(views[1], total)
        self.assertGreaterEqual(views[0], total // 2)

    def test_a_server_killed_between_the_commit_and_the_registry_write(self):
        self.assertEqual(self.share(self.west, 1, 3, 100)["exit"], 0)
        crash = run_in(self.west, "crash", self.connection, self.farm, PERIOD, 5000, "after")
        self.assertEqual((crash["outcome"], crash["applied"]), ("answered", "1"), crash)
        # Killed with its worker mid-life: under Wine the drivers' native
        # cleanup may then end it with SIGSEGV instead; killed either way.
        self.assertIn(crash["exit"], (3, -11), crash)
        # The database has the batch; the registry still holds it in flight.
        state = self.state(self.west)
        self.assertEqual((state["in_flight"], state["batch"], state["batch_up"]), ("1", crash["batch"], "5000"))
        self.assertEqual(self.rows()["*"][0], 5300)

        after = self.share(self.west, 1, 1, 7)
        self.assertEqual(after["exit"], 0, after)
        self.assertEqual(after["replays"], "1", "the batch sent again was recognised")
        self.assertEqual(self.rows()["*"][0], 5307, "counted once")
        self.assertEqual(self.state(self.west)["left"], "0")

    def test_a_server_killed_before_its_batch_went_out(self):
        crash = run_in(self.west, "crash", self.connection, self.farm, PERIOD, 800, "before")
        self.assertEqual(crash["exit"], 3, crash)
        self.assertNotIn("*", self.rows())
        after = self.share(self.west, 1, 1, 2)
        self.assertEqual((after["exit"], after["replays"]), (0, "0"), after)
        self.assertEqual(self.rows()["*"][0], 802, "the kept batch went out after the restart")


class Outages(SenderTest):
    def share_while(self, interrupt, threads=4, events=120, pause_ms=50):
        """Counts for about events * pause_ms while `interrupt` acts on the database."""
        process = farmstore("share", self.connection, self.farm, PERIOD, threads, events, 1000, pause_ms, 30, 0,
                            env=self.west)
        actor = threading.Thread(target=interrupt)
        actor.start()
        out, err = process.communicate(timeout=RUN_TIMEOUT)
        actor.join()
        self.assertTrue(out.strip(), err[-2000:])
        result = fields(out.strip())
        result["exit"] = process.returncode
        return result, threads * events * 1000

    def assertExactAfterwards(self, result, counted):
        self.assertEqual((result["exit"], result["left"]), (0, "0"), "bytes left unsent: %s" % result)
        self.assertEqual(int(result["counted"]), counted)
        rows = self.rows()
        self.assertEqual(rows["*"][0], counted, result)
        self.assertEqual(rows[result["server"]][0], counted)
        self.assertEqual((result["began"], result["ended"]), ("1", "1"), "one outage, one recovery")
        self.assertLessEqual(float(result["longest_ms"]), WAIT_BOUND_MS + SLACK_MS, "an event stalled: %s" % result)

    def test_a_database_stopped_midway_and_started_again(self):
        down_for = 5.0

        def interrupt():
            time.sleep(1.5)
            self.server.stop()
            time.sleep(down_for)
            self.server.start()

        result, counted = self.share_while(interrupt)
        self.assertExactAfterwards(result, counted)
        # One attempt per retry interval while it was down, and a couple at
        # its edges; the other events were counted here without waiting.
        self.assertLessEqual(int(result["failed"]), down_for / 5 + 3, result)

    def test_a_hung_database_holds_no_event_beyond_the_bound(self):
        # SIGSTOP: connections stay open and nothing answers; psqlODBC's
        # query timeout runs on the server and cannot help. The batch in the
        # database's hands commits when it resumes, unseen: the next send of
        # the same batch finds it applied.
        def interrupt():
            time.sleep(1.5)
            self.server.pause()
            time.sleep(5)
            self.server.resume()

        result, counted = self.share_while(interrupt)
        self.assertExactAfterwards(result, counted)
        self.assertGreaterEqual(int(result["replays"]), 1, "the unseen commit was recognised: %s" % result)

    def test_an_outage_counts_locally_and_sends_the_rest_after_it(self):
        self.assertEqual(self.share(self.west, 1, 2, 1000)["exit"], 0)
        before = self.rows()
        self.server.stop()
        during = self.share(self.west, 4, 10, 100, settle=0)
        self.assertEqual((during["began"], during["left"], during["fresh"]), ("1", "1", "0"), during)
        self.assertEqual(during["view_up"], str(2000 + 4000), "limits see the last known total plus what was counted")
        # A restart while it is down: the bytes are in the registry.
        self.assertEqual(self.state(self.west)["left"], "1")

        # A new process, as after a restart: it reaches the database at once.
        self.server.start()
        after = self.share(self.west, 1, 1, 1)
        self.assertEqual((after["exit"], after["began"], after["fresh"]), (0, "0", "1"), after)
        self.assertEqual(after["view_up"], "6001")
        rows = self.rows()
        self.assertEqual(rows["*"][0], 6001)
        server = after["server"]
        # The batch in flight when it went away, then everything since in one,
        # then the last transfer: no batch per event of the outage.
        self.assertLessEqual(rows[server][1] - before[server][1], 3, rows)

    def test_an_unreachable_database_is_tried_once_per_interval(self):
        # Nothing listens there: the first event tries and fails, the next
        # ones, within the retry interval, try nothing and wait for nothing.
        dead = self.connection.replace("PORT=%d;" % self.server.port, "PORT=%d;" % free_port())
        result = self.share(self.west, 1, 5, 100, settle=0, connection=dead)
        self.assertEqual((result["tried"], result["failed"], result["began"]), ("1", "1", "1"), result)
        self.assertEqual((result["exit"], result["left"]), (1, "1"), "the bytes wait in the registry")
        self.assertEqual(result["view_up"], "500", "counted locally meanwhile")


class SlowProxy:
    """Between the hook and the database: every message the client sends
    waits `delay` seconds before it goes on, as a database that takes that
    long for each statement."""

    def __init__(self, port):
        self.target = port
        self.delay = 0.0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.open = True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while self.open:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target))
            threading.Thread(target=self._pump, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, False), daemon=True).start()

    def _pump(self, source, sink, slowed):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if slowed and self.delay:
                    time.sleep(self.delay)
                sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.close()
            except OSError:
                pass

    def close(self):
        self.open = False
        self.listener.close()


class Deadline(SenderTest):
    """One deadline per event, whatever calls it makes: 2 s for the first,
    follow-ups only within a quarter second of the start, 2.25 s in all."""

    def events(self, connection, count, mode, before=None):
        """Connects unhurried, runs `before`, then the events."""
        program = os.path.join(os.environ["TAVIK_BIN_DIR"], "farmstore.exe")
        process = subprocess.Popen(["wine", program, "events", connection, self.farm, PERIOD, "deadline-server",
                                    str(count), mode], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=self.west)
        try:
            self.assertEqual(process.stdout.readline().strip(), "warm")
            if before:
                before()
            process.stdin.write("go\n")
            process.stdin.flush()
            out, err = process.communicate(timeout=RUN_TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        self.assertTrue(out.strip(), err[-2000:])
        return fields(out.strip().splitlines()[-1])

    @unittest.skipIf(ENGINE == "mariadb", "MariaDB's connector turns autocommit on and off with statements of "
                     "its own, so a delay on every statement makes a read several; the farm_ledger deadline case "
                     "times MariaDB per round trip")
    def test_a_database_that_takes_1_9_seconds_a_statement(self):
        proxy = SlowProxy(self.server.port)
        self.addCleanup(proxy.close)
        slow = self.connection.replace("PORT=%d;" % self.server.port, "PORT=%d;" % proxy.port)
        def slowed():
            proxy.delay = 1.9
        read = self.events(slow, 2, "read", slowed)
        # A read is one statement: it answers within the first call's 2 s.
        self.assertEqual((read["answered"], read["skipped"]), ("2", "0"), read)
        self.assertLessEqual(float(read["longest_ms"]), 2000 + SLACK_MS, read)
        proxy.delay = 0  # the next process connects unhurried
        both = self.events(slow, 3, "add-read", slowed)
        self.assertLessEqual(float(both["longest_ms"]), 2250 + SLACK_MS, both)
        self.assertGreaterEqual(float(both["longest_ms"]), 1900, "the add did wait for the database: %s" % both)

    @unittest.skipIf(ENGINE == "mariadb", "under full load a stopped MariaDB was seen to answer two calls of this "
                     "process (not understood yet); farm_ledger's hung-database case times MariaDB")
    def test_a_hung_database(self):
        self.assertEqual(self.events(self.connection, 1, "add-read")["answered"], "2")
        try:
            # The backend of the events' own connection too.
            hung = self.events(self.connection, 4, "add-read", self.server.pause)
        finally:
            self.server.resume()
        self.assertEqual(hung["answered"], "0", hung)
        self.assertLessEqual(float(hung["longest_ms"]), 2250 + SLACK_MS, hung)


if __name__ == "__main__":
    unittest.main()
