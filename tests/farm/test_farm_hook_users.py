"""The real TavikHook.dll counting users with a limit across a farm: two
servers (the reference host in two Wine prefixes, two registries) share
each user's volume through a private database (PostgreSQL or MariaDB,
TAVIK_FARM_ENGINE), the users' limits in the TavikUsers.ini beside each
server's TavikHook.ini.

Needs the environment of scripts/with-wine.sh and TAVIK_BIN_DIR.
"""

import os
import re
import subprocess
import unittest

from test_farm_hook import DAY, RUN_TIMEOUT, FarmHookCase, results, window

REFUSED = "refuse reply=\"Your volume is used up.\""


def user_login(conn, user, clock="%s 08:00:00" % DAY):
    return ["clock " + clock, "connect conn=%d client=203.0.113.%d local=192.0.2.1" % (conn, conn),
            "login conn=%d user=%s" % (conn, user)]


class FarmUsersHookTest(FarmHookCase):
    def setUp(self):
        super().setUp()
        # 1 MB = 1,000,000 bytes: alice and bob may each upload 1 MB in all the farm.
        with open(os.path.join(self.folder, "TavikUsers.ini"), "w") as users:
            users.write("[Users]\nAlice=0, 1\nbob=0, 1\n")
        self.both("UserBlockMsg=Your volume is used up.\n")

    def user_totals(self):
        text = self.database.sql("SELECT user_id, server_id, up_bytes FROM tavik_farm_user_counts "
                                 "WHERE farm_name = '%s' AND period_start = '%s'" % (self.farm, DAY))
        return {(line.split("|")[0], line.split("|")[1]): int(line.split("|")[2]) for line in text.splitlines()}

    def user_count(self, server, identity):
        query = subprocess.run(["wine", "reg", "query", "HKCU\\TavikHook\\Users\\" + identity, "/v",
                                "UpLoadFileSize"], env=server.env, capture_output=True, text=True,
                               timeout=RUN_TIMEOUT)
        found = re.search(r"REG_DWORD\s+(0x[0-9a-f]+)", query.stdout)
        return int(found.group(1), 16) if found else None

    def test_a_user_is_refused_on_one_server_by_bytes_moved_through_the_other(self):
        # alice (her name's letter case folded) uploads 600 kB through west, on eight threads.
        west = self.west.replay(user_login(1, "Alice") + ["parallel 8 5 upload-done conn=1 size=15000 file=a.bin",
                                                          "upload-request conn=1"])
        self.assertTrue(results(west)[-1].endswith("-> 0 continue"), west)
        # ... and 500 kB through east: past her 1 MB on east, as on west, while bob goes on.
        east = self.east.replay(user_login(2, "alice") + user_login(3, "bob")[1:] + [
            "upload-request conn=2", "upload-done conn=2 size=500000 file=b.bin", "upload-request conn=2",
            "upload-request conn=3", "upload-done conn=3 size=10 file=c.bin"])
        first, refused, other = results(east)[-5], results(east)[-3], results(east)[-2]
        self.assertIn("continue", first)
        self.assertIn(REFUSED, refused, east)
        self.assertIn("continue", other, "another user is not refused")
        self.assertEqual(len(window(east, "User alice Upload Command Is Blocked")), 1, east)
        west = self.west.replay(user_login(4, "ALICE") + ["upload-request conn=4"])
        self.assertIn(REFUSED, results(west)[-1], west)
        # Exact: each server's row and the user's total, the farm's rows beside them, each registry its own.
        self.assertEqual(self.user_totals(), {("alice", "*"): 1100000, ("bob", "*"): 10,
                                              ("alice", self.server_id(self.west)): 600000,
                                              ("alice", self.server_id(self.east)): 500000,
                                              ("bob", self.server_id(self.east)): 10})
        self.assertEqual(self.farm_row()["*"], (1100010, 0))
        self.assertEqual((self.user_count(self.west, "alice"), self.user_count(self.east, "alice")),
                         (600000, 500000))

    def test_a_restored_database_is_repaired_and_the_user_refused_again(self):
        self.west.replay(user_login(1, "alice") + ["upload-done conn=1 size=600000 file=a.bin"])
        self.east.replay(user_login(2, "alice") + ["upload-done conn=2 size=500000 file=b.bin"])
        self.assertEqual(self.user_totals()[("alice", "*")], 1100000)
        # Restored from a backup made before any of it: empty tables.
        self.database.sql("DELETE FROM tavik_farm_user_counts")
        self.database.sql("DELETE FROM tavik_farm_counts")
        # West's request puts its share back (600 kB: below the limit), east's puts back its own.
        west = self.west.replay(user_login(3, "alice") + ["upload-request conn=3"])
        self.assertIn("continue", results(west)[-1], west)
        east = self.east.replay(user_login(4, "alice") + ["upload-request conn=4"])
        self.assertIn(REFUSED, results(east)[-1], east)
        self.assertEqual(self.user_totals()[("alice", "*")], 1100000)
        self.assertEqual(self.farm_row()["*"], (1100000, 0))

    def test_a_users_warning_comes_once_from_the_add_that_crossed_it_across_the_farm(self):
        self.both("UserBlockMsg=Your volume is used up.\nWarnPercent=50\n")
        west = self.west.replay(user_login(1, "alice") + ["upload-done conn=1 size=400000 file=a.bin"])
        east = self.east.replay(user_login(2, "alice") + ["upload-done conn=2 size=200000 file=b.bin",
                                                          "upload-done conn=2 size=1000 file=c.bin"])
        self.assertEqual(window(west, "Flow Warning"), [], "400000 of 1000000 is below half")
        warnings = window(east, "Flow Warning")
        self.assertEqual(len(warnings), 1, east)
        self.assertIn("[TavikHook] User alice Upload Flow Warning: Count 600000 Passed 50% Of Limit 1000000",
                      warnings[0])

    def server_id(self, server):
        rows = self.farm_row()
        ids = [name for name in rows if name != "*"]
        query = subprocess.run(["wine", "reg", "query", "HKCU\\TavikHook", "/v", "FarmLedger"], env=server.env,
                               capture_output=True, text=True, timeout=RUN_TIMEOUT)
        text = bytes.fromhex(re.search(r"REG_BINARY\s+([0-9A-Fa-f]+)", query.stdout).group(1))
        return next(name for name in ids if name.encode() in text)


if __name__ == "__main__":
    unittest.main()
