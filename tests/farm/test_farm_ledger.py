"""The farm's counts as a ledger the database can lose and get back, through
the real DLL: two or three servers (the reference host replaying scenarios
in Wine prefixes of their own) on one private database (TAVIK_FARM_ENGINE).

Each case moves bytes through the servers, does to the database or a
registry what real machines live through, moves a few more, and then holds
the farm's row to the bytes the clients moved (the scenarios' sizes), each
counted once, and each warning level to one notice in the windows of the
whole farm.

Needs the environment of scripts/with-wine.sh and TAVIK_BIN_DIR.
"""

import datetime
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from delay_proxy import DelayProxy
from farm_engine import ENGINE, farm_rows, make_engine
from test_farm_hook import RUN_TIMEOUT, UNREACHABLE, Server, login, registry_value, results, wait_for, \
    windows_path, window
from wine_prefix import WinePrefix

KEY = "HKCU\\TavikHook"
COUNTS = "tavik_farm_counts"
WARNINGS = "tavik_farm_warnings"
# What an event may wait for the database in all, and room for a loaded machine.
EVENT_BOUND_MS = 2250
MARGIN_MS = 750
# The notices every case knows; any other one (a put-back, a new id, a state
# kept aside) is what a case counts.
KNOWN_NOTICES = ("Create New Counters", "Flow Warning", "Flow Reach", "Command Is Blocked", "Rest All Counters",
                 "Shared Counters Unreachable")


def notices(out):
    return [line for line in out.splitlines() if line.startswith("  window: ") and "[TavikHook]" in line]


def other_notices(out):
    return [line for line in notices(out) if not any(known in line for known in KNOWN_NOTICES)]


def says_number(line, number):
    """The line names the number, however its digits are grouped."""
    return re.search(r"(?<![\d.,])%d(?![\d.,]*\d)" % number, re.sub(r"(?<=\d)[ ,.'](?=\d{3})", "", line)) is not None


def warnings(outs):
    """(flow, percent) of every warning in the windows of these replays, sorted."""
    return sorted(re.search(r"\] (\w+) Flow Warning: Count \d+ Passed (\d+)%", line).groups()
                  for out in outs for line in window(out, "Flow Warning"))


def reg(env, *arguments):
    return subprocess.run(["wine", "reg"] + list(arguments), env=env, capture_output=True, text=True,
                          timeout=RUN_TIMEOUT)


def set_binary(env, name, hex_text):
    run = reg(env, "add", KEY, "/v", name, "/t", "REG_BINARY", "/d", hex_text, "/f")
    assert run.returncode == 0, run.stderr


def values(env):
    """{name: data} of the key's values as reg query prints them."""
    query = reg(env, "query", KEY)
    found = {}
    for line in query.stdout.splitlines():
        match = re.match(r"^\s{4}(.+?)\s{4}(REG_\w+)\s{4}(.*)$", line)
        if match:
            found[match.group(1)] = match.group(3).strip()
    return found


class LedgerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.database = make_engine().start()
        cls.folder = tempfile.mkdtemp(prefix="tavik-farm-ledger.")
        cls.prefixes = []
        cls.others = {}
        try:
            # The first server is the prefix the test was given; the others
            # are booted when a case first needs them.
            cls.west = Server("west", dict(os.environ), cls.folder)
            # tavikctl status asks for today's period: the scenarios count in it.
            cls.west.settings(cls.database.connection_string(), "none")
            cls.day = cls.status(cls, cls.west)["farm"]["period"]
        except BaseException:
            cls.tearDownClass()
            raise
        cls.next_day = (datetime.date.fromisoformat(cls.day) + datetime.timedelta(days=1)).isoformat()

    @classmethod
    def tearDownClass(cls):
        for prefix in cls.prefixes:
            prefix.remove()
        cls.database.remove()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def other(self, name):
        """Another server in a prefix of its own, made when a case first needs it."""
        if name not in self.others:
            prefix = WinePrefix()
            self.prefixes.append(prefix)
            prefix.start()
            self.others[name] = Server(name, prefix.env, self.folder)
        return self.others[name]

    @property
    def east(self):
        return self.other("east")

    def third(self):
        return self.other("third")

    def setUp(self):
        self.farm = self.id().rsplit(".", 1)[-1][5:45]
        if not self.database.running():
            self.database.start()
        self.connection = self.database.connection_string()
        for server in [self.west] + list(self.others.values()):
            server.forget()
            if os.path.exists(server.log):
                os.remove(server.log)
        self.extra = ""

    def share(self, extra, servers=None, farm=None, connection=None):
        self.extra = extra
        for server in servers or (self.west, self.east):
            server.settings(connection or self.connection, farm or self.farm, extra)

    def rows(self, period=None, farm=None):
        """{server_id: (up, down)} of the farm's rows of the period."""
        try:
            return farm_rows(self.database, farm or self.farm, period or self.day, "up_bytes", "down_bytes")
        except RuntimeError:
            return {}

    def assertLedger(self, expected, period=None, farm=None, servers=None):
        """The farm's row holds the bytes the clients moved, and so do the server rows together."""
        rows = self.rows(period, farm)
        self.assertEqual(rows.get("*"), expected, "the farm's row against the clients' bytes: %s" % rows)
        own = [value for name, value in rows.items() if name not in ("*", "#")]
        self.assertEqual(tuple(map(sum, zip(*own))) if own else None, expected, "the server rows: %s" % rows)
        if servers is not None:
            self.assertEqual(sorted(own), sorted(servers), rows)
        return rows

    def login(self, conn, time="08:00:00", day=None):
        return login(conn, "%s %s" % (day or self.day, time))

    def status(self, server):
        program = os.path.join(os.environ["TAVIK_BIN_DIR"], "tavikctl.exe")
        run = subprocess.run(["wine", program, "status", "--json", "--ini", windows_path(server.ini)], env=server.env,
                             capture_output=True, text=True, timeout=RUN_TIMEOUT)
        if run.returncode != 0:
            raise AssertionError("tavikctl status failed: " + run.stderr)
        return json.loads(run.stdout)

    def assertAgree(self, server, upload):
        """tavikctl status tells the farm's count the hook decides on, and the same verdict."""
        status = self.status(server)
        self.assertEqual(status["farm"]["counts"]["upload"], upload, status["farm"])
        return status

    # Part 1: the database goes back; at each server's next event the farm's
    # row is the sum of what every server counted, each byte once. Upload
    # limit 3025 and a 50% warning: the first round crosses 50% (on east),
    # the put-back never crosses it again, and the last round refuses on both.
    def accident(self, what, put_back):
        """what(ids) acts at once after east's commit; put_back: {server name: bytes it
        must say it put back}, or None where that may vary."""
        self.share("WarnPercent=50\n[Upload]\nUploadFlowLimit=3025\n")
        ids = {}

        def act():
            wait_for(lambda: self.rows().get("*") == (3000, 0), 60, "east's commit", step=0.01)
            ids.update({("west" if up == 1000 else "east"): name for name, (up, _) in self.rows().items() if name != "*"})
            what(ids)
        outs = [self.west.replay(self.login(1) + ["upload-done conn=1 size=1000 file=a.bin"]),
                self.run_with(self.east, self.login(2) + ["upload-done conn=2 size=2000 file=b.bin", "await accident"],
                              [("accident", act)])]
        west = self.west.replay(self.login(1) + ["upload-done conn=1 size=10 file=c.bin"])
        east = self.east.replay(self.login(2) + ["upload-done conn=2 size=20 file=d.bin", "upload-request conn=2"])
        last = self.west.replay(self.login(1) + ["upload-request conn=1"])
        rows = self.assertLedger((3030, 0))
        self.assertEqual((rows[ids["west"]], rows[ids["east"]]), ((1010, 0), (2020, 0)))
        for out in (east, last):
            self.assertIn("refuse", results(out)[-1], out)
        for server in (self.west, self.east):
            self.assertAgree(server, 3030)
        self.assertEqual(warnings(outs + [west, east, last]), [("Upload", "50")], "one warning for the farm")
        if put_back is not None:
            for server, out in (("west", west), ("east", east)):
                said = other_notices(out)
                if server in put_back:
                    self.assertEqual(len(said), 1, out)
                    self.assertTrue(says_number(said[0], put_back[server]), said)
                else:
                    self.assertEqual(said, [], out)

    def test_database_killed_and_started_again(self):
        # kill -9 right after a commit the server acknowledged and had not
        # flushed: some, all or none of the rows may come back.
        def crash(ids):
            self.database.kill()
            self.database.start()
        self.accident(crash, None)

    def test_table_truncated(self):
        self.accident(lambda ids: self.database.truncate(COUNTS), {"west": 1000, "east": 2000})

    def test_tables_dropped_and_made_again_by_the_hook(self):
        def drop(ids):
            self.database.drop(COUNTS)
            self.database.drop(WARNINGS)
        self.accident(drop, {"west": 1000, "east": 2000})

    def test_a_server_row_deleted(self):
        self.accident(lambda ids: self.database.execute(
            "DELETE FROM %s WHERE farm_name = '%s' AND server_id = '%s'" % (COUNTS, self.farm, ids["west"])),
            {"west": 1000})

    def test_a_server_row_lowered(self):
        self.accident(lambda ids: self.database.execute(
            "UPDATE %s SET up_bytes = up_bytes - 400 WHERE farm_name = '%s' AND server_id = '%s'"
            % (COUNTS, self.farm, ids["west"])), {"west": 400})

    def test_the_farms_row_deleted(self):
        # The server rows hold it all: the farm's row is their sum again, nothing is put back.
        self.accident(lambda ids: self.database.execute(
            "DELETE FROM %s WHERE farm_name = '%s' AND server_id = '*'" % (COUNTS, self.farm)), {})

    def test_serve_farm_restarted_the_same_day(self):
        # serve.sh --farm: 5 MB downloads through both servers until the 20 MB
        # limit refuses, Ctrl-C, start again: a fresh database, the
        # registries as they were.
        self.share("[Download]\nDownloadFlowLimit=20000000\n")
        five = "download-done conn=%d size=5000000 file=sample-5MB.bin"
        self.west.replay(self.login(1) + [five % 1] * 3)
        out = self.east.replay(self.login(2) + [five % 2] * 2 + ["download-request conn=2"])
        self.assertIn("refuse", results(out)[-1])
        self.database.fresh_database()
        # West's own 15 MB are back at its first event; east's 10 MB at its own.
        self.assertIn("continue", results(self.west.replay(self.login(1) + ["download-request conn=1"]))[-1])
        for server, conn in ((self.east, 2), (self.west, 1)):
            out = server.replay(self.login(conn) + ["download-request conn=%d" % conn])
            self.assertIn("refuse", results(out)[-1], out)
            farm = self.status(server)
            self.assertEqual(farm["farm"]["counts"]["download"], 25000000, farm["farm"])
            self.assertTrue(farm["download_commands"]["refused"], farm["download_commands"])
        self.assertLedger((0, 25000000))

    # Part 2: who a server is.
    def copy_key(self, source, target):
        exported = os.path.join(self.folder, "%s-%s.reg" % (self.farm, source.name))
        run = reg(source.env, "export", KEY, windows_path(exported), "/y")
        self.assertEqual(run.returncode, 0, run.stderr)
        target.forget()
        run = reg(target.env, "import", windows_path(exported))
        self.assertEqual(run.returncode, 0, run.stderr)
        return exported

    def test_a_farm_state_copied_into_a_third_prefix(self):
        # A VM made from a template: the whole key, with a batch in flight
        # (sent again under its old id: once) and nothing pending.
        third = self.third()
        self.share("", servers=(self.west, self.east, third))
        self.west.replay(self.login(1) + ["upload-done conn=1 size=1000 file=a.bin"])
        self.database.stop()
        self.west.replay(self.login(1) + ["upload-done conn=1 size=500 file=b.bin"])
        self.assertEqual(registry_value(self.west.env, "UpLoadFileSize"), 1500)
        self.copy_key(self.west, third)
        self.database.start()
        outs = [third.replay(self.login(3) + ["upload-done conn=3 size=100 file=c.bin"]),
                self.west.replay(self.login(1) + ["upload-done conn=1 size=10 file=d.bin"]),
                third.replay(self.login(3) + ["upload-done conn=3 size=2 file=e.bin"]),
                self.west.replay(self.login(1) + ["upload-done conn=1 size=1 file=f.bin"]),
                self.east.replay(self.login(2) + ["upload-done conn=2 size=7 file=g.bin"])]
        rows = self.assertLedger((1620, 0))
        self.assertEqual(len(rows) - 1, 3, "west's id, a new id for one of the copies, east's: %s" % rows)
        said = [line for out in outs for line in other_notices(out)]
        self.assertEqual(len(said), 1, "one notice of the new id: %s" % outs)
        self.assertEqual(other_notices(outs[-1]), [])

    def test_a_registry_snapshot_restored_after_more_transfers(self):
        self.share("", servers=(self.west,))
        self.west.replay(self.login(1) + ["upload-done conn=1 size=1000 file=a.bin"])
        snapshot = os.path.join(self.folder, self.farm + "-snapshot.reg")
        self.assertEqual(reg(self.west.env, "export", KEY, windows_path(snapshot), "/y").returncode, 0)
        self.west.replay(self.login(1) + ["upload-done conn=1 size=200 file=b.bin"] * 3)
        self.west.forget()
        self.assertEqual(reg(self.west.env, "import", windows_path(snapshot)).returncode, 0)
        outs = [self.west.replay(self.login(1) + ["upload-done conn=1 size=7 file=c.bin"]),
                self.west.replay(self.login(1) + ["upload-done conn=1 size=1 file=d.bin"])]
        self.assertLedger((1608, 0))
        said = [line for out in outs for line in other_notices(out)]
        self.assertEqual(len(said), 1, "one notice of the new id: %s" % outs)
        pending = self.status(self.west)["farm"]["pending"]
        self.assertEqual(pending, {"upload": 0, "download": 0})

    def test_an_outage_across_midnight(self):
        self.share("", servers=(self.west,))
        self.database.stop()
        out = self.west.replay(self.login(1, "23:55:00") + [
            "upload-done conn=1 size=2000 file=a.bin",  # sealed and tried: in flight
            "upload-done conn=1 size=300 file=b.bin"]  # within the retry interval: pending
            + self.login(1, "00:05:00", self.next_day) + ["upload-done conn=1 size=50 file=c.bin"])  # the next day's
        self.assertEqual(len(window(out, UNREACHABLE)), 1, out)
        self.database.start()
        self.west.replay(self.login(1, "00:06:00", self.next_day) + ["upload-done conn=1 size=5 file=d.bin"])
        self.assertLedger((2300, 0))
        self.assertLedger((55, 0), period=self.next_day)

    def test_a_farm_renamed_with_bytes_in_flight_and_pending(self):
        renamed = self.farm + "-b"
        self.share("[Upload]\nUploadFlowLimit=500\n", servers=(self.west,))
        self.database.stop()
        self.west.replay(self.login(1) + ["upload-done conn=1 size=1000 file=a.bin", "upload-done conn=1 size=10 file=b.bin"])
        self.share("[Upload]\nUploadFlowLimit=500\n", servers=(self.west,), farm=renamed)
        self.database.start()
        out = self.west.replay(self.login(1) + ["upload-done conn=1 size=1 file=c.bin", "upload-request conn=1"])
        self.assertIn("continue", results(out)[-1], "the renamed farm decides on its own 1 byte: %s" % out)
        self.assertLedger((1010, 0))
        self.assertLedger((1, 0), farm=renamed)
        self.share("[Upload]\nUploadFlowLimit=500\n", servers=(self.west,))
        out = self.west.replay(self.login(1) + ["upload-request conn=1"])
        self.assertIn("refuse", results(out)[-1], out)

    # A state this DLL cannot read is kept aside, one notice says so, and
    # what can still be known is kept: here the bytes in flight and pending.
    def unreadable(self, name, change):
        self.share("", servers=(self.west,))
        self.database.stop()
        self.west.replay(self.login(1) + ["upload-done conn=1 size=200 file=a.bin", "upload-done conn=1 size=400 file=b.bin"])
        before = values(self.west.env)
        self.assertIn(name, before, "the DLL writes %s: %s" % (name, sorted(before)))
        set_binary(self.west.env, name, change(before[name]))
        changed = values(self.west.env)[name]
        self.database.start()
        out = self.west.replay(self.login(1) + ["upload-done conn=1 size=5 file=c.bin"])
        self.assertLedger((605, 0))
        self.assertEqual(len(other_notices(out)), 1, out)
        after = values(self.west.env)
        self.assertIn(changed, [data for value, data in after.items() if value != name],
                      "the unreadable value kept under another name: %s" % sorted(after))

    def test_a_damaged_farm_state(self):
        self.unreadable("FarmState", lambda data: data[:len(data) // 4 * 2])

    def test_a_farm_ledger_of_a_later_version(self):
        # The tag, then the version as a 32-bit little-endian number.
        def later(data):
            version = int.from_bytes(bytes.fromhex(data[8:16]), "little")
            return data[:8] + (version + 1).to_bytes(4, "little").hex().upper() + data[16:]
        self.unreadable("FarmLedger", later)

    # Part 3 and 4, through a proxy that makes the database slow.
    def proxied(self, extra):
        proxy = DelayProxy(self.database.port, ENGINE)
        self.addCleanup(proxy.close)
        self.share(extra, servers=(self.west,), connection=self.database.connection_string(port=proxy.port))
        return proxy

    def await_point(self, name):
        path = os.path.join(self.folder, "%s-%s" % (self.farm, name))
        return path, "await " + windows_path(path)

    def start_with(self, server, lines, names):
        """Starts the replay; {name: file} opens its 'await name'."""
        points = {name: self.await_point(name) for name in names}
        lines = [points[line[6:]][1] if line.startswith("await ") else line for line in lines]
        process = server.start(lines)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.communicate()))
        return process, {name: point[0] for name, point in points.items()}

    def run_with(self, server, lines, actions):
        """Replays on the server; each (name, action) runs once the replay waits at 'await name'."""
        process, points = self.start_with(server, lines, [name for name, _ in actions])
        for name, action in actions:
            action()
            open(points[name], "w").close()
        return Server.finish(process)

    def test_a_late_commit_still_warns_once(self):
        proxy = self.proxied("WarnPercent=50\n[Upload]\nUploadFlowLimit=2000\n")

        def slow_next_statement():
            wait_for(lambda: self.rows().get("*") == (600, 0), 60, "the first add")
            proxy.delay_next(3.0)
        out = self.run_with(self.west, self.login(1) + [
            "upload-done conn=1 size=600 file=a.bin", "await slow",
            "upload-done conn=1 size=600 file=b.bin",  # crosses 1000; commits after the caller stopped waiting
            "sleep 6000",  # it lands (3 s) and the retry interval (5 s) passes
            "upload-done conn=1 size=301 file=c.bin", "upload-request conn=1"], [("slow", slow_next_statement)])
        self.assertLedger((1501, 0))
        self.assertEqual(warnings([out]), [("Upload", "50")], out)

    def test_a_warning_survives_a_crash_after_the_commit(self):
        # West dies with the add that crossed 50% committed and its answer
        # not yet read: at its next event the batch is found applied and
        # west announces its own claim; nobody else warns, nor west again.
        extra = "WarnPercent=50\n[Upload]\nUploadFlowLimit=2000\n"
        proxy = self.proxied(extra)
        self.share(extra, servers=(self.east,))
        process, points = self.start_with(self.west, self.login(1) + [
            "upload-done conn=1 size=600 file=a.bin", "await crash",
            "upload-done conn=1 size=600 file=b.bin", "sleep 60000"], ["crash"])
        wait_for(lambda: self.rows().get("*") == (600, 0), 60, "the first add")
        proxy.hold_commit()
        open(points["crash"], "w").close()
        self.assertTrue(proxy.held.wait(60), "the add that crosses 50% did not commit")
        self.assertEqual(self.rows().get("*"), (1200, 0), "committed before its answer")
        process.kill()
        before = process.communicate()[0]
        proxy.release()
        self.assertEqual(warnings([before]), [], before)
        outs = [self.west.replay(self.login(1) + ["upload-done conn=1 size=1 file=c.bin"]),
                self.east.replay(self.login(2) + ["upload-done conn=2 size=10 file=d.bin"]),
                self.west.replay(self.login(1) + ["upload-done conn=1 size=2 file=e.bin", "upload-request conn=1"])]
        self.assertLedger((1213, 0))
        self.assertEqual(warnings(outs[:1]), [("Upload", "50")], outs[0])
        self.assertEqual(warnings(outs[1:]), [], outs[1:])

    def stopwatch(self, out):
        """The stopwatch's laps after the first: what each event between two laps took."""
        return [int(ms) for ms in re.findall(r"^stopwatch (\d+) ms$", out, re.M)][1:]

    def assertBounded(self, laps):
        for ms in laps:
            self.assertLessEqual(ms, EVENT_BOUND_MS + MARGIN_MS, laps)

    def test_an_event_waits_for_the_database_at_most_the_bound(self):
        # Each call answered in 1.9 s: a flush and a read each in time
        # alone, never together. The add of b.bin commits and its answer
        # comes after the caller stopped waiting, so the request after the
        # retry interval finds it in flight: it sends it again (found
        # applied), then reads.
        proxy = self.proxied("")
        if ENGINE == "postgres":
            kind = "each call answered in 1.9 s"

            def slow():
                wait_for(lambda: self.rows().get("*") == (10, 0), 60, "the first add")
                proxy.hold_commit(4.0)
                proxy.call_delay = 1.9
        else:
            # Only PostgreSQL's calls can be told apart in the stream (see
            # delay_proxy): here every round trip takes 1.9 s, so the add's
            # first statement alone fills the bound.
            kind = "each round trip answered in 1.9 s"

            def slow():
                wait_for(lambda: self.rows().get("*") == (10, 0), 60, "the first add")
                proxy.delay = 1.9
        out = self.run_with(self.west, self.login(1) + [
            "upload-done conn=1 size=10 file=a.bin", "await slow", "stopwatch",
            "upload-done conn=1 size=20 file=b.bin", "stopwatch",
            "sleep 5500",  # the retry interval: the next request flushes the bytes left, then reads
            "stopwatch", "upload-request conn=1", "stopwatch"], [("slow", slow)])
        laps = self.stopwatch(out)
        laps = [laps[0], laps[2]]
        print("\n%s, %s: upload-done waited %d ms, upload-request (a flush and a read) %d ms; bound %d ms, "
              "margin %d ms" % (ENGINE, kind, laps[0], laps[1], EVENT_BOUND_MS, MARGIN_MS), flush=True)
        self.assertBounded(laps)
        proxy.call_delay = proxy.delay = 0
        wait_for(lambda: self.rows().get("*") == (30, 0), 60, "the bytes in flight, once")

    def test_an_event_waits_for_a_hung_database_at_most_the_bound(self):
        # SIGSTOP: connections stay open and nothing answers.
        self.share("", servers=(self.west,))

        def hang():
            wait_for(lambda: self.rows().get("*") == (10, 0), 60, "the first add")
            self.database.pause()
        try:
            out = self.run_with(self.west, self.login(1) + [
                "upload-done conn=1 size=10 file=a.bin", "await hang", "stopwatch",
                "upload-done conn=1 size=20 file=b.bin", "stopwatch", "upload-request conn=1", "stopwatch"],
                [("hang", hang)])
        finally:
            self.database.resume()
        laps = self.stopwatch(out)
        print("\n%s, a hung database: upload-done waited %d ms, upload-request %d ms; bound %d ms, margin %d ms"
              % (ENGINE, laps[0], laps[1], EVENT_BOUND_MS, MARGIN_MS), flush=True)
        self.assertBounded(laps)


if __name__ == "__main__":
    unittest.main()
