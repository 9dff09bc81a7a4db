"""tavikctl's commands for a user with a limit when a farm shares the users'
counts: two servers (the reference host in two Wine prefixes) and a private
database (PostgreSQL or MariaDB, TAVIK_FARM_ENGINE); status --user, status
--users and test-address --user decide on the user's counts across the farm
as the hook does, reset --user resets the user on every server's row.

Needs the environment of scripts/with-wine.sh and TAVIK_BIN_DIR.
"""

import json
import os
import subprocess
import unittest

from test_farm_hook import RUN_TIMEOUT, FarmHookCase, results
import test_farm_hook_users
from test_farm_hook_users import user_login
from wine_paths import windows_path

REFUSED = "refuse reply=\"Your volume is used up.\""
UPLOAD_REFUSED = {"refused": True, "limits_of": "user", "by": "upload", "reply": "Your volume is used up."}


class FarmUsersToolTest(FarmHookCase):
    def setUp(self):
        super().setUp()
        # alice and bob may each upload 1 MB in all the farm; carol has no limit.
        with open(os.path.join(self.folder, "TavikUsers.ini"), "w") as users:
            users.write("[Users]\nalice=0, 1\nbob=0, 1\n")
        self.both("UserBlockMsg=Your volume is used up.\n")
        # The period tavikctl asks for is today's: the replays' clock goes there.
        self.period = self.status_json(self.west)["period"]
        self.clock = self.period + " 08:00:00"

    def tavikctl(self, server, *arguments, ini=None):
        program = os.path.join(os.environ["TAVIK_BIN_DIR"], "tavikctl.exe")
        return subprocess.run(["wine", program] + list(arguments) + ["--ini", windows_path(ini or server.ini)],
                              env=server.env, capture_output=True, text=True, timeout=RUN_TIMEOUT)

    def user_json(self, server, name, ini=None):
        run = self.tavikctl(server, "status", "--user", name, "--json", ini=ini)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return json.loads(run.stdout)

    def closed_ini(self, server):
        """The server's settings with a connection to a port nothing listens on."""
        closed = "DRIVER={%s};SERVER=127.0.0.1;PORT=1;DATABASE=tavik;UID=tavik;PWD=secret" % \
            self.database.connection_string().split("{", 1)[1].split("}", 1)[0]
        path = server.ini + ".closed.ini"
        with open(path, "w") as out:
            out.write("[GLOBAL]\nUserBlockMsg=Your volume is used up.\n[Shared]\nConnection=%s\nFarm=%s\n"
                      % (closed, self.farm))
        # TavikUsers.ini beside it is the same file: both live in the test's folder.
        return path

    def user_rows(self, identity):
        text = self.database.sql("SELECT server_id, up_bytes FROM tavik_farm_user_counts WHERE farm_name = '%s' "
                                 "AND period_start = '%s' AND user_id = '%s'" % (self.farm, self.period, identity))
        return {line.split("|")[0]: int(line.split("|")[1]) for line in text.splitlines()}

    # The user's UpLoadFileSize in the server's registry (None without one).
    local_upload = test_farm_hook_users.FarmUsersHookTest.user_count

    def move(self):
        """alice uploads 600 kB through west and 500 kB through east: past her 1 MB."""
        self.west.replay(user_login(1, "alice", self.clock) + ["upload-done conn=1 size=600000 file=a.bin"])
        self.east.replay(user_login(2, "alice", self.clock) + ["upload-done conn=2 size=500000 file=b.bin"])

    def test_status_and_test_address_decide_on_the_users_counts_across_the_farm(self):
        # Before any user's batch the users' tables are not there: a look reads none, and makes none.
        before = self.user_json(self.west, "bob")["farm"]
        self.assertEqual((before["reached"], before["counts_from"], before["counts"]["total"]), (True, "database", 0),
                         before)
        tables = self.database.sql("SELECT COUNT(*) FROM information_schema.tables "
                                   "WHERE table_name LIKE 'tavik_farm_user%'")
        self.assertEqual(tables.strip(), "0", "a status made the users' tables")
        self.move()
        status = self.user_json(self.east, "alice")
        farm = status["farm"]
        self.assertEqual((farm["reached"], farm["counts_from"]), (True, "database"), farm)
        self.assertEqual(farm["counts"], {"upload": 1100000, "download": 0, "total": 1100000})
        self.assertEqual(farm["pending"], {"upload": 0, "download": 0})
        self.assertEqual(farm["farm_counts"]["upload"], 1100000)
        self.assertEqual(status["upload"]["value"], 500000, "this server's own count stays beside the farm's")
        self.assertEqual(status["upload_commands"], UPLOAD_REFUSED, status)
        self.assertEqual((status["limits"]["upload"]["count"], status["limits"]["upload"]["exceeded"]),
                         (1100000, True))

        # bob has a limit and no bytes anywhere; carol has no limit: the farm is not asked for her.
        bob = self.user_json(self.west, "bob")["farm"]
        self.assertEqual((bob["counts_from"], bob["counts"]["total"]), ("database", 0))
        carol = self.user_json(self.west, "carol")["farm"]
        self.assertEqual((carol["counts_from"], carol["counts"], carol["pending"]), (None, None, None))

        text = self.tavikctl(self.west, "status", "--user", "alice")
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("The user's counts across the farm, which the user's limits are decided on", text.stdout)
        self.assertRegex(text.stdout, r"User's counts: +upload 1\.10 MB \(1100000 bytes\)")
        self.assertRegex(text.stdout, r"Upload commands: +refused by alice's upload limit")

        # west counted 600 kB of her alone, and still refuses her as the hook does.
        address = self.tavikctl(self.west, "test-address", "203.0.113.9", "--user", "alice")
        self.assertEqual(address.returncode, 1, address.stdout + address.stderr)
        self.assertIn("used 1.10 MB across the farm", address.stdout)
        self.assertRegex(address.stdout, r"Upload commands: +refused by alice's upload limit")
        hook = self.west.replay(user_login(3, "alice", self.clock) + ["upload-request conn=3"])
        self.assertIn(REFUSED, results(hook)[-1], hook)

        # The listed users' counts are the farm's too.
        listed = self.tavikctl(self.east, "status", "--users", "--json")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        users = {user["user"]: user for user in json.loads(listed.stdout)["users"]}
        self.assertEqual((users["alice"]["counts_from"], users["alice"]["counts"]["upload"], users["alice"]["upload"]),
                         ("database", 1100000, 500000))
        self.assertEqual(users["alice"]["upload_commands"], UPLOAD_REFUSED)
        table = self.tavikctl(self.east, "status", "--users")
        self.assertRegex(table.stdout, r"alice +1\.10 MB +1100000 .* farm\n", table.stdout)

    def test_an_unanswering_database_leaves_the_last_known_counts_and_this_servers_unsent_bytes(self):
        self.move()
        # A transfer of west's while its database cannot be reached: the user's bytes wait in west's ledger.
        closed = self.closed_ini(self.west)
        self.west.ini, kept = closed, self.west.ini
        try:
            self.west.replay(user_login(4, "bob", self.clock) + ["upload-done conn=4 size=300000 file=c.bin"])
        finally:
            self.west.ini = kept

        cases = [
            # settings, what "farm" holds of bob
            (closed, {"reached": False, "counts_from": "last_known",
                      "counts": {"upload": 300000, "download": 0, "total": 300000},
                      "pending": {"upload": 300000, "download": 0}}),
            # Asked with the good connection: nothing is sent by a look, so the bytes are still west's alone.
            (None, {"reached": True, "counts_from": "database",
                    "counts": {"upload": 300000, "download": 0, "total": 300000},
                    "pending": {"upload": 300000, "download": 0}}),
        ]
        for ini, expected in cases:
            with self.subTest(ini=ini):
                farm = self.user_json(self.west, "bob", ini=ini)["farm"]
                for key, value in expected.items():
                    self.assertEqual(farm[key], value, farm)
                if not farm["reached"]:
                    self.assertTrue(farm["problem"])
                    self.assertNotIn("secret", farm["connection"])
        self.assertEqual(self.user_rows("bob"), {}, "a look sends nothing")

        # alice, unreachable: the last total east knows, from the answer to its own add (west's bytes in it).
        farm = self.user_json(self.east, "alice", ini=self.closed_ini(self.east))
        self.assertEqual((farm["farm"]["counts_from"], farm["farm"]["counts"]["upload"]), ("last_known", 1100000))
        self.assertEqual(farm["upload_commands"], UPLOAD_REFUSED, "refused as the hook refuses in an outage")
        text = self.tavikctl(self.east, "status", "--user", "alice", ini=self.closed_ini(self.east))
        self.assertRegex(text.stdout, r"Database: +not reached: ")
        self.assertIn("(the last known, and what this server counted since", text.stdout)

    def test_reset_user_resets_the_user_on_every_servers_row(self):
        self.move()
        # The database does not answer: nothing is reset, here or there, and the operator is told what to do.
        run = self.tavikctl(self.east, "reset", "--user", "alice", ini=self.closed_ini(self.east))
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("nothing was reset", run.stderr)
        self.assertIn("run this again once it does", run.stderr)
        self.assertEqual(self.local_upload(self.east, "alice"), 500000)
        self.assertEqual(self.user_rows("alice")["*"], 1100000)

        # reset --users cannot reach every user of the farm: it refuses and names what does.
        run = self.tavikctl(self.east, "reset", "--users")
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        self.assertIn("reset --user NAME", run.stderr)
        self.assertIn("reset --farm", run.stderr)
        self.assertEqual(self.local_upload(self.east, "alice"), 500000)

        run = self.tavikctl(self.east, "reset", "--user", "Alice")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("the counts of \"Alice\" on every server's row reset to 0", run.stdout)
        self.assertIn('Counters of "Alice" reset', run.stdout)
        rows = self.user_rows("alice")
        self.assertEqual(set(rows.values()), {0}, rows)
        self.assertEqual(self.local_upload(self.east, "alice"), 0)
        self.assertEqual(self.local_upload(self.west, "alice"), 600000, "another server's counts are its own")
        self.assertEqual(self.user_json(self.west, "alice")["farm"]["counts"]["upload"], 0)

        # West follows the mark: alice is let through, and nothing of before the reset comes back.
        out = self.west.replay(user_login(5, "alice", self.clock) + ["upload-request conn=5",
                                                                     "upload-done conn=5 size=10 file=d.bin"])
        self.assertIn("continue", results(out)[-2], out)
        self.assertEqual(self.user_rows("alice")["*"], 10)


if __name__ == "__main__":
    unittest.main()
