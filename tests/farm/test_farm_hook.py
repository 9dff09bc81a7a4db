"""The real TavikHook.dll counting with a farm: two servers (the reference
host replaying a scenario in two Wine prefixes, so two registries) share one
quota through a private database (PostgreSQL or MariaDB, TAVIK_FARM_ENGINE),
set in each one's TavikHook.ini under
[Shared].

Needs the environment of scripts/with-wine.sh and TAVIK_BIN_DIR.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from farm_engine import make_engine
from wine_prefix import WinePrefix

RUN_TIMEOUT = 180
DAY = "2026-12-18"
UNREACHABLE = "[TavikHook] Shared Counters Unreachable, Counting Locally"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def registry_value(env, name):
    """A value of HKCU\\TavikHook as reg.exe prints it, or None."""
    query = subprocess.run(["wine", "reg", "query", "HKCU\\TavikHook", "/v", name], env=env, capture_output=True,
                           text=True, timeout=RUN_TIMEOUT)
    found = re.search(r"^\s*%s\s+(REG_\w+)\s+(\S*)\s*$" % re.escape(name), query.stdout, re.M)
    if not found:
        return None
    kind, value = found.groups()
    return int(value, 16) if kind == "REG_DWORD" else value


class Server:
    """One server of the farm: its prefix, its settings file and its log."""

    def __init__(self, name, env, folder):
        self.name = name
        self.env = env
        self.ini = os.path.join(folder, name + ".ini")
        self.log = os.path.join(folder, name + ".log")
        self.scenario = os.path.join(folder, name + ".scenario")

    def settings(self, connection, farm, extra=""):
        with open(self.ini, "w") as out:
            out.write("[GLOBAL]\nLogFile=%s\nLogging=ON\n%s\n[Shared]\nConnection=%s\nFarm=%s\n"
                      % (windows_path(self.log), extra, connection, farm))

    def forget(self):
        subprocess.run(["wine", "reg", "delete", "HKCU\\TavikHook", "/f"], env=self.env, capture_output=True,
                       timeout=RUN_TIMEOUT)

    def start(self, lines):
        with open(self.scenario, "w") as out:
            out.write("zone +00:00\n" + "\n".join(lines) + "\n")
        program = os.path.join(os.environ["TAVIK_BIN_DIR"], "tavikhost.exe")
        dll = os.path.join(os.environ["TAVIK_BIN_DIR"], "TavikHook.dll")
        return subprocess.Popen(["wine", program, "replay", windows_path(self.scenario), "--dll", windows_path(dll),
                                 "--ini", windows_path(self.ini), "--live-counters"], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    @staticmethod
    def finish(process):
        out, err = process.communicate(timeout=RUN_TIMEOUT)
        if process.returncode != 0:
            raise AssertionError("the replay failed (exit %d): %s" % (process.returncode, (out + err)[-3000:]))
        return out

    def replay(self, lines):
        return self.finish(self.start(lines))

    def log_text(self):
        try:
            with open(self.log, errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def count(self, name):
        return registry_value(self.env, name) or 0


def results(out):
    """The replay's event lines ('upload-request ... -> 1 refuse ...')."""
    return [line for line in out.splitlines() if " -> " in line and not line.startswith("  ")]


def window(out, text):
    return [line for line in out.splitlines() if line.startswith("  window: ") and text in line]


def login(conn, clock="%s 08:00:00" % DAY):
    return ["clock " + clock, "connect conn=%d client=203.0.113.%d local=192.0.2.1" % (conn, conn),
            "login conn=%d user=user%d" % (conn, conn)]


def wait_for(predicate, timeout, what, step=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(step)
    raise AssertionError("gave up waiting for " + what)


class FarmHookTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.database = make_engine().start()
        cls.folder = tempfile.mkdtemp(prefix="tavik-farm-hook.")
        cls.east_prefix = None
        try:
            cls.east_prefix = WinePrefix().start()
        except BaseException:
            cls.tearDownClass()
            raise
        cls.west = Server("west", dict(os.environ), cls.folder)
        cls.east = Server("east", cls.east_prefix.env, cls.folder)

    @classmethod
    def tearDownClass(cls):
        if cls.east_prefix:
            cls.east_prefix.remove()
        cls.database.remove()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.farm = self.id().rsplit(".", 1)[-1][5:45]
        if not self.database.running():
            self.database.start()
        for server in (self.west, self.east):
            server.forget()
            if os.path.exists(server.log):
                os.remove(server.log)

    def both(self, extra):
        for server in (self.west, self.east):
            server.settings(self.database.connection_string(), self.farm, extra)

    def farm_row(self, period=DAY):
        """{server_id: (up, down)} of the farm's rows of the period."""
        try:
            text = self.database.sql("SELECT server_id, up_bytes, down_bytes FROM tavik_farm_counts "
                                     "WHERE farm_name = '%s' AND period_start = '%s'" % (self.farm, period))
        except Exception:
            return {}
        rows = {}
        for line in text.splitlines():
            server, up, down = line.split("|")
            rows[server] = (int(up), int(down))
        return rows

    def test_exact_counts_under_eight_threads_each_and_one_warning_per_level_for_the_farm(self):
        # 2 x 8 x 25 uploads of 2000 bytes: 800000 of a 1000000 limit, past
        # 25, 50 and 75%; and 800000 of a 2000000 total, past 25% only.
        self.both("TotalFlowLimit=2000000\nWarnPercent=25, 50, 75\n[Upload]\nUploadFlowLimit=1000000\n")
        scenario = login(1) + ["parallel 8 25 upload-done conn=1 size=2000 file=a.bin", "upload-request conn=1"]
        running = [self.west.start(scenario), self.east.start(scenario)]
        outs = [Server.finish(process) for process in running]

        self.assertEqual(self.farm_row()["*"], (800000, 0))
        for server in (self.west, self.east):
            self.assertEqual(server.count("UpLoadFileSize"), 400000, "the registry keeps the server's own count")
        self.assertEqual(sorted(up for name, (up, _) in self.farm_row().items() if name != "*"), [400000, 400000])
        warnings = sorted(re.search(r"\] (\w+) Flow Warning: Count \d+ Passed (\d+)%", line).groups()
                          for out in outs for line in window(out, "Flow Warning"))
        self.assertEqual(warnings, [("Total", "25"), ("Upload", "25"), ("Upload", "50"), ("Upload", "75")], outs)
        for out in outs:
            self.assertEqual(window(out, UNREACHABLE), [])

    def test_one_servers_uploads_refuse_the_others_commands(self):
        self.both("[Upload]\nUploadFlowLimit=5000\nUploadBlockMsg=Farm upload volume used up.\n")
        west = self.west.replay(login(1) + ["upload-request conn=1", "upload-done conn=1 size=6000 file=a.bin"])
        self.assertTrue(results(west)[-1].endswith("-> 0 continue"), west)
        east = self.east.replay(login(2) + ["upload-request conn=2", "download-request conn=2"])
        upload, download = results(east)[-2:]
        self.assertIn('refuse reply="Farm upload volume used up."', upload)
        self.assertIn("continue", download)
        self.assertEqual(len(window(east, "Upload Flow Reach 6000, Subsequence")), 1, east)
        self.assertEqual(self.east.count("UpLoadFileSize"), 0)

    def test_a_new_period_is_a_new_row_and_each_server_resets_its_own(self):
        self.both("[Upload]\nUploadFlowLimit=150\n")
        for server in (self.west, self.east):
            server.replay(login(1) + ["upload-done conn=1 size=100 file=a.bin"])
        self.assertEqual(self.farm_row()["*"], (200, 0))
        for server in (self.west, self.east):
            out = server.replay(login(1, "2026-12-19 00:00:05") + ["upload-request conn=1",
                                                                   "upload-done conn=1 size=7 file=b.bin"])
            self.assertEqual(len(window(out, "Rest All Counters")), 1, out)
            self.assertIn("continue", results(out)[-2], "the new period's row is empty")
            self.assertEqual(server.count("UpLoadFileSize"), 7)
        self.assertEqual(self.farm_row("2026-12-19")["*"], (14, 0))
        self.assertEqual(self.farm_row()["*"], (200, 0), "the old period's row is left as it was")

    def test_a_database_stopped_midway_and_started_again(self):
        self.both("[Upload]\nUploadFlowLimit=2000\n")
        sizes = {"west": 1000, "east": 900}
        running = []
        for server in (self.west, self.east):
            size = sizes[server.name]
            running.append(server.start(login(1) + [
                "upload-done conn=1 size=%d file=a.bin" % size, "upload-request conn=1",
                "sleep 8000",  # the database stops meanwhile
                "parallel 4 5 upload-done conn=1 size=100 file=b.bin",
                # the last farm total known plus the 2000 counted since: past the limit
                "upload-request conn=1",
                "sleep 12000",  # the database starts again
                "upload-done conn=1 size=1 file=c.bin", "upload-request conn=1"]))
        try:
            wait_for(lambda: self.farm_row().get("*") == (1900, 0), 60, "both servers' first uploads")
            self.database.stop()
            wait_for(lambda: all(UNREACHABLE in s.log_text() for s in (self.west, self.east)), 60,
                     "both outage notices")
            self.database.start()
            outs = [Server.finish(process) for process in running]
        finally:
            for process in running:
                if process.poll() is None:
                    process.kill()
                    process.communicate()
        self.assertEqual(self.farm_row()["*"], (1900 + 2 * 2001, 0))
        for server, out in zip((self.west, self.east), outs):
            self.assertEqual(len(window(out, UNREACHABLE)), 1, out)
            self.assertIn("refuse", results(out)[-3], "decided on the last known total and the local count")
            self.assertEqual(server.count("UpLoadFileSize"), sizes[server.name] + 2001)

    def test_a_server_stopped_between_the_database_commit_and_its_registry_write(self):
        self.both("")
        self.database.stop()
        out = self.west.replay(login(1) + ["upload-done conn=1 size=3000 file=a.bin"])
        self.assertEqual(len(window(out, UNREACHABLE)), 1, out)
        # The batch sealed before the send, as the registry held it while
        # the database committed it.
        sealed = registry_value(self.west.env, "FarmState")
        self.assertTrue(sealed)
        self.database.start()
        self.west.replay(login(1) + ["upload-request conn=1"])
        self.assertEqual(self.farm_row()["*"], (3000, 0))
        # The registry as a crash after the commit left it: the batch still in flight.
        subprocess.run(["wine", "reg", "add", "HKCU\\TavikHook", "/v", "FarmState", "/t", "REG_BINARY", "/d", sealed,
                        "/f"], env=self.west.env, check=True, capture_output=True, timeout=RUN_TIMEOUT)
        self.west.replay(login(1) + ["upload-done conn=1 size=5 file=b.bin", "upload-request conn=1"])
        self.assertEqual(self.farm_row()["*"], (3005, 0), "the batch sent again was not added again")
        self.assertEqual(self.west.count("UpLoadFileSize"), 3005)

    def status_json(self, server):
        program = os.path.join(os.environ["TAVIK_BIN_DIR"], "tavikctl.exe")
        run = subprocess.run(["wine", program, "status", "--json", "--ini", windows_path(server.ini)], env=server.env,
                             capture_output=True, text=True, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout)["farm"]

    def test_status_json_tells_the_farm_as_the_hook_counts_it(self):
        # The period tavikctl asks for is today's, so the uploads land in it.
        self.both("")
        period = self.status_json(self.west)["period"]
        self.west.replay(login(1, period + " 00:00:05") + ["upload-done conn=1 size=6000 file=a.bin"])
        self.east.replay(login(2, period + " 00:00:05") + ["download-done conn=2 size=700 file=b.bin"])
        closed = "DRIVER={%s};SERVER=127.0.0.1;PORT=1;DATABASE=tavik;UID=tavik;PWD=secret" % \
            self.database.connection_string().split("{", 1)[1].split("}", 1)[0]
        # CASE: the [Shared] lines, then what "farm" holds (None: null).
        cases = [
            ("Connection=%s\nFarm=%s" % (self.database.connection_string(), self.farm),
             {"farm": self.farm, "farm_usable": True, "reached": True, "problem": None, "counts_from": "database",
              "counts": {"upload": 6000, "download": 700, "total": 6700}, "pending": {"upload": 0, "download": 0}}),
            ("Connection=%s\nFarm=%s" % (closed, self.farm),
             {"reached": False, "counts_from": "last_known", "pending": {"upload": 0, "download": 0}}),
            ("Connection=%s\nFarm=Bj\u00f6rk" % self.database.connection_string(),
             {"farm": "Bj\u00f6rk", "farm_usable": False}),
            ("Farm=%s" % self.farm, None),
        ]
        for shared, expected in cases:
            with self.subTest(shared=shared):
                with open(self.east.ini, "w", encoding="latin-1") as out:
                    out.write("[GLOBAL]\nLogging=OFF\n[Shared]\n%s\n" % shared)
                farm = self.status_json(self.east)
                if expected is None:
                    self.assertIsNone(farm)
                    continue
                for key, value in expected.items():
                    self.assertEqual(farm[key], value, farm)
                self.assertNotIn(self.database.password, farm["connection"])
                self.assertNotIn("secret", farm["connection"])
                self.assertIn("***", farm["connection"])
                if farm["farm_usable"]:
                    self.assertEqual(farm["period"], period)
                    self.assertTrue(farm["server_id"], "the east server took an id at its first send")
                if not farm.get("reached", True):
                    self.assertTrue(farm["problem"], farm)


if __name__ == "__main__":
    unittest.main()
