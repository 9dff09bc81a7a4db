"""Users' counts across the farm under Wine, against a private database
(PostgreSQL or MariaDB, TAVIK_FARM_ENGINE): at the database edge, a
batch's users read in the farm's one SELECT and written in its
transaction; through the registry side, users' transfers counted as the
hook counts them on two servers (two Wine prefixes).

Needs the environment of scripts/with-wine.sh and TAVIK_BIN_DIR.
"""

import unittest

from test_farm_sender import SenderTest, run_in
from test_farm_store import PERIOD, RUN_TIMEOUT, FarmStoreTest, farmstore, run

USERS = "tavik_farm_user_counts"


class FarmUsersTest(FarmStoreTest):
    def add(self, server, batch, nonce, up, down, *users):
        result = run("uadd", self.connection, self.farm, PERIOD, server, batch, nonce, up, down, *users)
        self.assertEqual(result["outcome"], "answered", result.get("problem"))
        return result

    def read(self, server, *users):
        result = run("uread", self.connection, self.farm, PERIOD, server, *users)
        self.assertEqual(result["outcome"], "answered", result.get("problem"))
        return result

    def user_rows(self):
        """{(user_id, server_id): (up, down, batch)} of the farm's users in PERIOD."""
        text = self.server.sql("SELECT user_id, server_id, up_bytes, down_bytes, batch_id FROM %s "
                               "WHERE farm_name = '%s' AND period_start = '%s'" % (USERS, self.farm, PERIOD))
        rows = {}
        for line in text.splitlines():
            user, server, *numbers = line.split("|")
            rows[(user, server)] = tuple(int(n) for n in numbers)
        return rows

    def totals(self, result, user):
        return int(result[user + "_up"]), int(result[user + "_down"])

    def test_two_servers_two_users_exactly_and_each_read_with_the_farm(self):
        # alice uploads through both servers, bob downloads through one.
        self.add("alpha", 1, 11, 130, 50, "alice:100:0", "bob:0:50")
        beta = self.add("beta", 1, 21, 30, 0, "alice:30:0")
        self.assertEqual((beta["alice_applied"], self.totals(beta, "alice")), ("1", (130, 0)))
        self.assertEqual(self.user_rows(), {
            ("alice", "*"): (130, 0, 0), ("alice", "alpha"): (100, 0, 1), ("alice", "beta"): (30, 0, 1),
            ("bob", "*"): (0, 50, 0), ("bob", "alpha"): (0, 50, 1)})
        # A request reads the user's total in the farm's round trip; a user
        # with no rows reads 0; the farm's totals hold every user's bytes.
        read = self.read("beta", "bob", "carol")
        self.assertEqual((read["up"], read["down"]), ("160", "50"))
        self.assertEqual((self.totals(read, "bob"), self.totals(read, "carol")), ((0, 50), (0, 0)))
        self.assertNotIn(("carol", "*"), self.user_rows(), "a read makes no row")

    def test_a_batch_sent_again_adds_its_users_once(self):
        self.add("alpha", 1, 11, 100, 0, "alice:100:0")
        cases = [
            # (what, batch, nonce, acknowledged, applied)
            ("the same batch again", 1, 11, "1", "0"),
            ("another server's batch of this id", 1, 12, "0", "0"),
            ("an older batch", 0, 13, "0", "0"),
        ]
        for what, batch, nonce, acknowledged, applied in cases:
            with self.subTest(what):
                result = self.add("alpha", batch, nonce, 100, 0, "alice:100:0")
                self.assertEqual((result["alice_acknowledged"], result["alice_applied"]), (acknowledged, applied))
                self.assertEqual(self.user_rows()[("alice", "*")], (100, 0, 0))
        # A user's rows hold their batch even where the farm's row lost it:
        # the part is acknowledged, not added twice.
        self.server.sql("DELETE FROM tavik_farm_counts WHERE farm_name = '%s' AND server_id = 'alpha'" % self.farm)
        again = self.add("alpha", 1, 11, 100, 0, "alice:100:0")
        self.assertEqual((again["kind"], again["alice_applied"], again["alice_acknowledged"]), ("apply", "0", "1"))
        self.assertEqual(self.user_rows()[("alice", "*")], (100, 0, 0))

    def test_a_restored_or_emptied_table_is_repaired_from_each_servers_contribution(self):
        self.add("alpha", 1, 11, 100, 0, "alice:100:0")
        self.add("beta", 1, 21, 40, 5, "alice:40:5")
        # Restored to before beta's batch: alpha's next batch puts nothing back, beta's read does.
        self.server.sql("DELETE FROM %s WHERE farm_name = '%s' AND server_id = 'beta'" % (USERS, self.farm))
        self.server.sql("UPDATE %s SET up_bytes = 100, down_bytes = 0 WHERE farm_name = '%s' AND server_id = '*'"
                        % (USERS, self.farm))
        read = self.read("beta", "alice:40:5")
        self.assertEqual((self.totals(read, "alice"), read["alice_put_back_up"]), ((140, 5), "40"))
        self.assertEqual(self.user_rows()[("alice", "*")], (140, 5, 0))
        self.assertEqual(self.read("beta", "alice:40:5")["alice_put_back_up"], "0", "mended once")
        # Emptied: each server's next batch puts its own share back, then adds.
        self.server.sql("DELETE FROM %s" % USERS)
        first = self.add("alpha", 2, 12, 1, 0, "alice:1:0:100:0")
        self.assertEqual((self.totals(first, "alice"), first["alice_put_back_up"]), ((101, 0), "100"))
        second = self.add("beta", 2, 22, 0, 0, "alice:0:0:40:5")
        self.assertEqual(self.totals(second, "alice"), (141, 5))
        self.assertEqual(self.user_rows(), {("alice", "*"): (141, 5, 0), ("alice", "alpha"): (101, 0, 2),
                                            ("alice", "beta"): (40, 5, 2)})

    def test_a_reset_of_the_farm_zeroes_its_users_and_is_followed(self):
        self.add("alpha", 1, 11, 100, 0, "alice:100:0")
        reset = run("reset", self.connection, self.farm, PERIOD, 777)
        self.assertEqual(reset["outcome"], "answered", reset.get("problem"))
        self.assertEqual(self.user_rows()[("alice", "*")], (0, 0, 0))
        # The contribution from before the reset is forgiven, never put back.
        read = self.read("alpha", "alice:100:0")
        self.assertEqual((self.totals(read, "alice"), read["alice_followed"], read["alice_put_back_up"]),
                         ((0, 0), "1", "0"))

    def test_a_reset_of_one_user_across_the_farm_is_followed_by_each_server(self):
        self.add("alpha", 1, 11, 100, 0, "alice:100:0", "bob:5:0")
        self.add("beta", 1, 21, 40, 0, "alice:40:0")
        reset = run("ureset", self.connection, self.farm, PERIOD, "alice", 55)
        self.assertEqual(reset["outcome"], "answered", reset.get("problem"))
        rows = self.user_rows()
        self.assertEqual((rows[("alice", "*")], rows[("alice", "alpha")], rows[("bob", "*")]),
                         ((0, 0, 55), (0, 0, 1), (5, 0, 0)), "batch ids kept, bob untouched")
        # Each server's contribution from before the reset is forgiven, never put back.
        read = self.read("beta", "alice:40:0")
        self.assertEqual((self.totals(read, "alice"), read["alice_followed"], read["alice_user_mark"]),
                         ((0, 0), "1", "55"))
        after = self.add("alpha", 2, 12, 7, 0, "alice:7:0:0:0:0:55")
        self.assertEqual((after["alice_followed"], self.totals(after, "alice")), ("0", (7, 0)))
        # A user with no rows yet gets the mark in a total row of its own.
        self.assertEqual(run("ureset", self.connection, self.farm, PERIOD, "carol", 56)["outcome"], "answered")
        self.assertEqual(self.user_rows()[("carol", "*")], (0, 0, 56))

    def claims(self):
        text = self.server.sql("SELECT user_id, flow, level_percent, server_id, batch_id FROM tavik_farm_user_warnings "
                               "WHERE farm_name = '%s' AND period_start = '%s'" % (self.farm, PERIOD))
        return sorted(tuple(line.split("|")) for line in text.splitlines())

    def test_a_users_level_is_claimed_once_by_the_add_that_crossed_it(self):
        # alice's 50% is past 500 bytes across the farm; bob's levels are his own.
        cases = [
            # (what, server, batch, nonce, alice's part, claims read, alice's claims of that server)
            ("below the level", "alpha", 1, 11, "alice:400:0:0:0:0:0:500", "0", ""),
            ("beta's part crosses it", "beta", 1, 21, "alice:200:0:0:0:0:0:500", "1", "upload50"),
            ("above it already: nothing to claim", "alpha", 2, 12, "alice:100:0:400:0:0:0:500", "0", ""),
            ("beta's batch sent again reads its claim back", "beta", 1, 21, "alice:200:0:0:0:0:0:500", "1",
             "upload50"),
            ("alpha's batch sent again finds no claim of its own", "alpha", 2, 12, "alice:100:0:400:0:0:0:500", "1",
             ""),
        ]
        for what, server, batch, nonce, alice, read, claimed in cases:
            with self.subTest(what):
                result = self.add(server, batch, nonce, 100, 0, alice, "bob:1:0:0:0:0:0:500")
                self.assertEqual((result["alice_claims_read"], result["alice_claimed"]), (read, claimed))
                self.assertEqual(result["bob_claimed"], "")
        self.assertEqual(self.claims(), [("alice", "upload", "50", "beta", "1")])
        # A reset of the user forgets the user's claims, the farm's reset every user's.
        self.add("alpha", 3, 13, 1, 0, "bob:600:0:0:0:0:0:500")
        self.assertEqual(run("ureset", self.connection, self.farm, PERIOD, "alice", 57)["outcome"], "answered")
        self.assertEqual(self.claims(), [("bob", "upload", "50", "alpha", "3")])
        self.assertEqual(run("reset", self.connection, self.farm, PERIOD, 58)["outcome"], "answered")
        self.assertEqual(self.claims(), [])

    def test_user_names_that_differ_only_in_case_stay_apart(self):
        # Identities fold A-Z, but %XX keeps upper-case hex: the table must not fold them again.
        self.add("alpha", 1, 11, 3, 0, "b%C3%A9:1:0", "b%c3%a9:2:0")
        self.assertEqual({k: v for k, v in self.user_rows().items() if k[1] == "*"},
                         {("b%C3%A9", "*"): (1, 0, 0), ("b%c3%a9", "*"): (2, 0, 0)})


class TwoServers(SenderTest):
    """Two registries, one database: each user's bytes counted exactly once."""

    second_server = True

    def count(self, env, users, direction, size, threads, events):
        result = run_in(env, "ucount", self.connection, self.farm, PERIOD, users, direction, size, threads, events)
        self.assertEqual((result["unwritten"], result["left"]), ("0", "0"), result)
        return result

    def view(self, env, user):
        result = run_in(env, "uview", self.connection, self.farm, PERIOD, user)
        self.assertEqual(result[user + "_fresh"], "1", result)
        return int(result[user + "_view_up"]), int(result[user + "_view_down"])

    def state(self, env, user):
        return run_in(env, "ustate", user)

    def totals(self):
        text = self.server.sql("SELECT user_id, up_bytes, down_bytes FROM tavik_farm_user_counts "
                               "WHERE farm_name = '%s' AND period_start = '%s' AND server_id = '*'"
                               % (self.farm, PERIOD))
        return {line.split("|")[0]: tuple(int(n) for n in line.split("|")[1:]) for line in text.splitlines()}

    def test_users_counted_at_once_on_two_servers_are_exact(self):
        # West: alice and bob, two threads each; east: alice, two threads.
        self.count(self.west, "alice,bob", "up", 1000, 4, 25)
        self.count(self.east.env, "alice", "down", 500, 2, 20)
        self.assertEqual(self.totals(), {"alice": (50000, 20000), "bob": (50000, 0)})
        self.assertEqual(self.view(self.east.env, "alice"), (50000, 20000))
        self.assertEqual(self.view(self.east.env, "bob"), (50000, 0), "a user the east never counted")
        # Nothing left in the users' ledgers; each holds its own server's share as acknowledged.
        for env, user, contribution in ((self.west, "alice", 50000), (self.west, "bob", 50000),
                                        (self.east.env, "alice", 20000)):
            state = self.state(env, user)
            self.assertEqual((state["pending"], state["in_batch"], state["contribution"]),
                             ("0", "0", str(contribution)), (user, state))

    def test_more_users_than_a_batch_carries_or_the_ledger_names_each_go_exactly(self):
        # Twenty users at once: past the eight a batch carries and the eight the server's ledger names
        # as waiting (the rest found by a search of the Users key), in batches of users alone too.
        users = ["user%02d" % i for i in range(20)]
        self.server.stop()
        try:
            result = run_in(self.west, "ucount", self.connection, self.farm, PERIOD, ",".join(users), "up", 10,
                            20, 3)
            self.assertEqual(result["left"], "1", "an outage: everything waits")
        finally:
            self.server.start()
        self.count(self.west, "user00", "up", 1, 1, 1)
        expected = {user: (30, 0) for user in users}
        expected["user00"] = (31, 0)
        self.assertEqual(self.totals(), expected)
        for user in ("user07", "user19"):
            state = self.state(self.west, user)
            self.assertEqual((state["pending"], state["in_batch"]), ("0", "0"), (user, state))

    def test_bytes_counted_in_an_outage_go_once_when_it_ends(self):
        self.count(self.west, "alice", "up", 100, 1, 1)
        self.server.stop()
        try:
            result = run_in(self.west, "ucount", self.connection, self.farm, PERIOD, "alice,bob", "up", 100, 2, 5)
            self.assertEqual((result["unwritten"], result["left"]), ("0", "1"), result)
            bob = self.state(self.west, "bob")
            self.assertEqual(int(bob["pending"]) + int(bob["part"]), 500, ("kept in the user's own ledger", bob))
        finally:
            self.server.start()
        self.count(self.west, "bob", "up", 1, 1, 1)
        self.assertEqual(self.totals(), {"alice": (600, 0), "bob": (501, 0)})

    def test_a_server_killed_before_its_batch_went_out_or_after_its_commit_counts_the_user_once(self):
        for when, total in (("before", 700), ("after", 1400)):
            with self.subTest(when):
                crash = farmstore("crash", self.connection, self.farm, PERIOD, 700, when, "alice", env=self.west)
                out, err = crash.communicate(timeout=RUN_TIMEOUT)
                self.assertEqual(crash.returncode, 3, out + err[-2000:])
                # The next process sends what is left: the batch again, found applied or not.
                self.count(self.west, "alice", "up", 1, 1, 0)
                self.assertEqual(self.totals(), {"alice": (total, 0)})
                state = self.state(self.west, "alice")
                self.assertEqual((state["pending"], state["in_batch"], state["contribution"]), ("0", "0", str(total)))

    def warned(self, env, *arguments):
        """The users' warnings the rounds of one farmstore run announced."""
        env = dict(env, TAVIK_USER_UPLOAD_LIMIT="1000", WINEDEBUG="-all")
        result = run_in(env, *arguments)
        return [one for one in result.get("user_warnings", "").split(",") if one]

    def test_a_users_crossing_warns_once_whoever_sends_its_batch(self):
        # alice's 50% of 1000 bytes: each server's alice and bob on threads of their own, so that
        # a batch often carries the other user's part; each level warns once across both servers.
        cases = [("west", self.west, "alice,bob"), ("east", self.east.env, "bob,alice")]
        warned = []
        for what, env, users in cases:
            warned += self.warned(env, "ucount", self.connection, self.farm, PERIOD, users, "up", 20, 4, 10)
        self.assertEqual(sorted(warned), ["alice:50", "bob:50"])
        self.assertEqual(self.totals(), {"alice": (800, 0), "bob": (800, 0)})

    def test_a_users_warning_whose_commit_was_not_heard_comes_once_from_another_users_event(self):
        for when, identity in (("before", "carol"), ("after", "dave")):
            with self.subTest(when):
                # carol's (dave's) crossing is counted; the process dies before its batch goes out, or
                # after the database committed it and before its answer was taken.
                env = dict(self.west, TAVIK_USER_UPLOAD_LIMIT="1000")
                crash = farmstore("crash", self.connection, self.farm, PERIOD, 700, when, identity, env=env)
                out, err = crash.communicate(timeout=RUN_TIMEOUT)
                self.assertEqual(crash.returncode, 3, out + err[-2000:])
                # bob's transfer sends the batch again: the claim is made, or found made, and shown.
                self.assertEqual(self.warned(self.west, "ucount", self.connection, self.farm, PERIOD, "bob", "up",
                                             1, 1, 1), [identity + ":50"])
                self.assertEqual(self.warned(self.west, "ucount", self.connection, self.farm, PERIOD,
                                             identity, "up", 1, 1, 1), [], "shown once")
                self.assertEqual(self.warned(self.east.env, "ucount", self.connection, self.farm, PERIOD,
                                             identity, "up", 1, 1, 1), [], "the other server's add crossed nothing")

    def test_a_restored_or_emptied_table_is_repaired_by_each_servers_read(self):
        self.count(self.west, "alice", "up", 1000, 2, 5)
        self.count(self.east.env, "alice", "up", 10, 1, 3)
        self.assertEqual(self.totals(), {"alice": (10030, 0)})
        for what, sql in (("restored to an empty table", "DELETE FROM tavik_farm_user_counts"),
                          ("the user's total lowered", "UPDATE tavik_farm_user_counts SET up_bytes = 1 "
                           "WHERE server_id = '*'")):
            with self.subTest(what):
                self.server.sql(sql)
                # The west's read puts its own share back; the east's request sees both.
                self.assertEqual(self.view(self.west, "alice")[0], 10000 if "empty" in what else 10030)
                self.assertEqual(self.view(self.east.env, "alice"), (10030, 0))
                self.assertEqual(self.totals(), {"alice": (10030, 0)})
        # What the next transfers add comes on top, once.
        self.count(self.east.env, "alice", "up", 5, 1, 2)
        self.assertEqual(self.totals(), {"alice": (10040, 0)})


if __name__ == "__main__":
    unittest.main()
