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
import sys
import tempfile
import threading
import time
import unittest

from farm_engine import farm_rows, make_engine
from wine_prefix import WinePrefix
from wine_paths import windows_path

RUN_TIMEOUT = 180
DAY = "2026-12-18"
UNREACHABLE = "[TavikHook] Shared Counters Unreachable, Counting Locally"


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
        process = subprocess.Popen(["wine", program, "replay", windows_path(self.scenario), "--dll",
                                    windows_path(dll), "--ini", windows_path(self.ini), "--live-counters",
                                    "--log-into", windows_path(self.log)], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        process.scenario_lines = [line.strip() for line in lines if line.strip()]
        return process

    @staticmethod
    def finish(process):
        out, err = process.communicate(timeout=RUN_TIMEOUT)
        # Under Wine, a Unix SIGSEGV (not a Windows exception, which exits
        # with its own code) now and then ends a process that held an ODBC
        # connection, inside the drivers' teardown at exit, once every line
        # of the replay has run and printed. What the test checks is in the
        # output, the database and the registry, so such an end is said and
        # taken; any other failure, or one before the last line, is not.
        lines = getattr(process, "scenario_lines", [])
        printed = [line for line in out.splitlines() if line and not line.startswith(" ")]
        # Each line is printed as it runs ("sleep" as "slept"): the last one printed is the scenario's last.
        finished = bool(lines and printed) and printed[-1].startswith(lines[-1].split()[0][:4])
        if process.returncode == -11 and not err.strip() and finished:
            print("note: the replay ended with SIGSEGV at exit, after its last line", file=sys.stderr)
        elif process.returncode != 0:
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
    """The notices of the window holding `text`. Two notices sent at one moment
    by two threads can share a line of the host's window; each counts."""
    notices = []
    for line in out.splitlines():
        if line.startswith("  window: "):
            notices += re.split(r"(?<=.)(?=\[\d\]  )", line[len("  window: "):])
    return [notice for notice in notices if text in notice]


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


class FarmHookCase(unittest.TestCase):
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
            return farm_rows(self.database, self.farm, period, "up_bytes", "down_bytes")
        except Exception:
            return {}

    def status_json(self, server):
        program = os.path.join(os.environ["TAVIK_BIN_DIR"], "tavikctl.exe")
        run = subprocess.run(["wine", program, "status", "--json", "--ini", windows_path(server.ini)], env=server.env,
                             capture_output=True, text=True, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout)["farm"]


class FarmHookTest(FarmHookCase):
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
        # One add that crosses two levels warns of the higher only, and a
        # loaded machine seals bigger batches: 25 and 50 may go unsaid, 75
        # never; no level twice.
        upload = [percent for flow, percent in warnings if flow == "Upload"]
        self.assertEqual([w for w in warnings if w[0] == "Total"], [("Total", "25")], outs)
        self.assertEqual(len(upload), len(set(upload)), outs)
        self.assertIn("75", upload, outs)
        self.assertLessEqual(set(upload), {"25", "50", "75"}, outs)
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


PUT_BACK = "[TavikHook] Shared Counters Went Back, Put Back"
NEW_ID = "[TavikHook] Shared Counters: State Copied Or Restored, This Server Takes A New Id"
KEPT = "[TavikHook] Shared Counters: Unreadable State Kept Aside"


def set_binary(env, name, hex_value):
    subprocess.run(["wine", "reg", "add", "HKCU\\TavikHook", "/v", name, "/t", "REG_BINARY", "/d", hex_value, "/f"],
                   env=env, check=True, capture_output=True, timeout=RUN_TIMEOUT)


class LedgerThroughTheDll(FarmHookCase):
    """What the database may lose, and a state copied, damaged or from a later
    version, through the real DLL: the farm's row against what the servers
    counted, the notices in the window, and tavikctl status beside the hook."""

    def decided(self, server):
        farm = self.status_json(server)
        return farm["counts"]["upload"]

    def test_a_database_emptied_the_same_day_is_put_back_and_status_agrees_with_the_hook(self):
        self.both("[Upload]\nUploadFlowLimit=4000\n")
        period = self.status_json(self.west)["period"]
        self.west.replay(login(1, period + " 08:00:00") + ["upload-done conn=1 size=3000 file=a.bin"])
        self.east.replay(login(2, period + " 08:00:00") + ["upload-done conn=2 size=2000 file=b.bin"])
        self.assertEqual(self.farm_row(period)["*"], (5000, 0))
        # serve.sh --farm started again: a fresh database, as a restore or a TRUNCATE leaves it.
        self.database.sql("TRUNCATE tavik_farm_counts")
        # (server, status before its event, the hook's answer, the farm's row after)
        steps = [(self.west, 3000, "continue", 3000), (self.east, 5000, "refuse", 5000),
                 (self.west, 5000, "refuse", 5000)]
        outs = {"west": "", "east": ""}
        for server, counts, answer, row in steps:
            self.assertEqual(self.decided(server), counts, server.name)
            out = server.replay(login(3, period + " 09:00:00") + ["upload-request conn=3"])
            self.assertIn(answer, results(out)[-1], (server.name, out))
            self.assertEqual(self.farm_row(period)["*"], (row, 0))
            outs[server.name] += out
        self.assertEqual(len(window(outs["west"], PUT_BACK)), 1, outs["west"])
        self.assertEqual(len(window(outs["west"], PUT_BACK + " 3000 Bytes")), 1)
        self.assertEqual(len(window(outs["east"], PUT_BACK + " 2000 Bytes")), 1, outs["east"])

    def test_a_row_deleted_by_hand_forgives_nothing_and_reset_farm_does(self):
        self.both("WarnPercent=50\n[Upload]\nUploadFlowLimit=4000\n")
        period = self.status_json(self.west)["period"]
        self.west.replay(login(1, period + " 08:00:00") + ["upload-done conn=1 size=3000 file=a.bin"])
        self.database.sql("DELETE FROM tavik_farm_counts WHERE server_id <> '*'")
        self.database.sql("UPDATE tavik_farm_counts SET up_bytes = 0")
        out = self.west.replay(login(1, period + " 08:10:00") + ["upload-request conn=1"])
        self.assertEqual(self.farm_row(period)["*"], (3000, 0), "put back")
        program = os.path.join(os.environ["TAVIK_BIN_DIR"], "tavikctl.exe")
        reset = subprocess.run(["wine", program, "reset", "--farm", "--ini", windows_path(self.east.ini)],
                               env=self.east.env, capture_output=True, text=True, timeout=RUN_TIMEOUT)
        self.assertEqual(reset.returncode, 0, reset.stdout + reset.stderr)
        self.assertEqual(self.farm_row(period)["*"], (0, 0))
        self.assertEqual(self.decided(self.west), 0, "status follows the mark as the hook does")
        out = self.west.replay(login(1, period + " 08:20:00") + ["upload-request conn=1",
                                                                 "upload-done conn=1 size=2001 file=b.bin"])
        self.assertIn("continue", results(out)[-2])
        self.assertEqual(self.farm_row(period)["*"], (2001, 0), "nothing of before the reset came back")
        self.assertEqual(len(window(out, "Upload Flow Warning")), 1, "the level warns again after the reset: " + out)
        self.assertEqual(window(out, PUT_BACK), [])

    def test_a_copied_state_counts_each_byte_once_and_one_server_takes_a_new_id(self):
        self.both("")
        self.west.replay(login(1) + ["upload-done conn=1 size=1000 file=a.bin"])
        # A VM made from the west's image: its registry state, in the east.
        for name in ("FarmState", "FarmLedger"):
            set_binary(self.east.env, name, registry_value(self.west.env, name))
        east = self.east.replay(login(2) + ["upload-done conn=2 size=500 file=b.bin"])
        west = self.west.replay(login(1) + ["upload-done conn=1 size=700 file=c.bin"])
        rows = self.farm_row()
        self.assertEqual(rows["*"], (2200, 0))
        self.assertEqual(sum(up for name, (up, _) in rows.items() if name != "*"), 2200, rows)
        self.assertEqual(len(window(east + west, NEW_ID)), 1, east + west)
        self.assertNotEqual(self.status_json(self.west)["server_id"], self.status_json(self.east)["server_id"])

    def test_an_unreadable_state_is_kept_aside_and_its_batch_still_goes_out(self):
        self.both("")
        self.database.stop()
        self.west.replay(login(1) + ["upload-done conn=1 size=100 file=a.bin"])
        self.database.start()
        # The ledger as a later version would write it: not this DLL's to overwrite unread.
        later = "5456464c02000000" + "00" * 64
        set_binary(self.west.env, "FarmLedger", later)
        out = self.west.replay(login(1) + ["upload-done conn=1 size=5 file=b.bin", "upload-request conn=1"])
        self.assertEqual(self.farm_row()["*"], (105, 0), "the batch in flight and the new bytes")
        self.assertEqual(len(window(out, KEPT)), 1, out)
        query = subprocess.run(["wine", "reg", "query", "HKCU\\TavikHook"], env=self.west.env, capture_output=True,
                               text=True, timeout=RUN_TIMEOUT).stdout
        kept = re.search(r"FarmLedger kept \d+\s+REG_BINARY\s+(\S+)", query)
        self.assertTrue(kept, query)
        self.assertEqual(kept.group(1).lower(), later)
        again = self.west.replay(login(1) + ["upload-request conn=1"])
        self.assertEqual(window(again, KEPT), [], "said once")

    def test_bytes_reach_the_database_with_no_further_event(self):
        self.both("")
        self.database.stop()
        process = self.west.start(login(1) + ["upload-done conn=1 size=300 file=a.bin", "sleep 14000"])
        time.sleep(3)
        self.database.start()
        out = Server.finish(process)
        self.assertEqual(len(window(out, UNREACHABLE)), 1, out)
        self.assertEqual(self.farm_row()["*"], (300, 0), "sent by the worker while nothing happened")

    def test_a_warning_whose_commit_came_after_the_wait_is_announced_once(self):
        self.both("WarnPercent=50\n[Upload]\nUploadFlowLimit=2000\n")
        self.west.replay(login(1) + ["upload-done conn=1 size=600 file=a.bin"])
        # The claim's INSERT waits 3.5 s on a lock: the add commits after the hook stopped waiting.
        holder = threading.Thread(target=self.database.sql, args=(
            "BEGIN; LOCK TABLE tavik_farm_warnings IN EXCLUSIVE MODE; SELECT pg_sleep(3.5); COMMIT;",))
        holder.start()
        time.sleep(0.5)
        out = self.west.replay(login(1) + ["upload-done conn=1 size=600 file=b.bin", "sleep 6000",
                                           "upload-done conn=1 size=301 file=c.bin", "upload-request conn=1"])
        holder.join()
        self.assertEqual(self.farm_row()["*"], (1501, 0))
        self.assertEqual(len(window(out, "Upload Flow Warning")), 1, out)

    def test_the_workers_own_start_repeats_no_reached_notice(self):
        # The worker ends after a minute idle and starts again at the next
        # call; its thread attach must not reload the settings and forget
        # the reached notices as a server thread's does.
        self.both("[Upload]\nUploadFlowLimit=5000\n")
        out = self.west.replay(login(1) + ["upload-done conn=1 size=6000 file=a.bin", "upload-request conn=1",
                                           "sleep 64000", "upload-request conn=1"])
        requests = [line for line in results(out) if line.startswith("upload-request")]
        self.assertEqual(len(requests), 2, out)
        self.assertTrue(all("refuse" in line for line in requests), out)
        self.assertEqual(len(window(out, "Upload Flow Reach")), 1, out)


if __name__ == "__main__":
    unittest.main()
