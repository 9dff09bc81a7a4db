"""tavikctl metrics read by Prometheus's own text parser (Debian's
python3-prometheus-client), its figures checked against the counters set,
the settings file and what tavikctl status --json says of the same moment,
and --textfile's replace while other processes read the file in a loop.

Needs the environment of scripts/with-wine.sh (WINEPREFIX) and TAVIK_BIN_DIR.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from prometheus_client.parser import text_string_to_metric_families
from wine_paths import windows_path

RUN_TIMEOUT = 120


def tavikctl(*arguments, check=True):
    program = os.path.join(os.environ["TAVIK_BIN_DIR"], "tavikctl.exe")
    run = subprocess.run(["wine", program] + list(arguments), capture_output=True, timeout=RUN_TIMEOUT)
    if check and run.returncode != 0:
        raise AssertionError("tavikctl %s: exit %d\n%s%s" % (" ".join(arguments), run.returncode,
                                                             run.stdout.decode(errors="replace"),
                                                             run.stderr.decode(errors="replace")))
    return run


def parse(text):
    """{family: (type, {frozenset(labels): value})}, by the real parser; each
    family once, with its HELP and TYPE."""
    families = {}
    for family in text_string_to_metric_families(text):
        assert family.name not in families, family.name
        assert family.documentation, family.name
        families[family.name] = (family.type, {frozenset(s.labels.items()): s.value for s in family.samples})
    return families


class MetricsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavik-metrics.")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.ini = os.path.join(self.folder, "TavikHook.ini")
        tavikctl("reset")

    def settings(self, text):
        with open(self.ini, "w", newline="\r\n") as out:
            out.write(text)

    def metrics(self):
        run = tavikctl("metrics", "--ini", windows_path(self.folder))
        self.assertNotIn(b"\r", run.stdout, "line feeds alone")
        self.assertEqual(run.stderr, b"")
        return run.stdout.decode("ascii"), parse(run.stdout.decode("ascii"))

    def status(self):
        return json.loads(tavikctl("status", "--json", "--ini", windows_path(self.folder)).stdout)

    def value(self, families, name, **labels):
        samples = families[name][1]
        return samples.get(frozenset(labels.items()))

    def assert_same_as_status(self, families, status):
        """Every figure as status --json gives it at the same counters."""
        for direction in ("upload", "download"):
            self.assertEqual(self.value(families, "tavikhook_transferred_bytes", direction=direction),
                             status[direction]["value"])
            refused = status[direction + "_commands"]["refused"]
            self.assertEqual(self.value(families, "tavikhook_commands_refused", direction=direction), int(refused))
        self.assertEqual(self.value(families, "tavikhook_transferred_all_bytes"), status["sum"])
        for name, limit in status["limits"].items():
            self.assertEqual(self.value(families, "tavikhook_limit_bytes", limit=name), limit["limit"], name)
            self.assertEqual(self.value(families, "tavikhook_limit_used_bytes", limit=name), limit["count"], name)
            self.assertEqual(self.value(families, "tavikhook_limit_remaining_bytes", limit=name), limit["remaining"])
            self.assertEqual(self.value(families, "tavikhook_limit_passed", limit=name), int(limit["exceeded"]))
            share = self.value(families, "tavikhook_limit_used_ratio", limit=name)
            if limit["share"] is None:
                self.assertIsNone(share, name)
            else:
                self.assertAlmostEqual(share, limit["share"], places=6)
            for level in limit["warn_levels"]:
                labels = {"limit": name, "level": str(level["percent"])}
                self.assertEqual(self.value(families, "tavikhook_warning_threshold_bytes", **labels), level["above"])
                self.assertEqual(self.value(families, "tavikhook_warning_passed", **labels), int(level["passed"]))
            self.assertEqual(len([1 for key in families["tavikhook_warning_passed"][1] if ("limit", name) in key]),
                             len(limit["warn_levels"]), name)
        last = status["last_reset"]
        self.assertEqual(self.value(families, "tavikhook_last_reset_timestamp_seconds"), last and last["unix"])
        self.assertEqual(self.value(families, "tavikhook_reset_due"), int(status["next_login_resets"]))

    def test_counts_limits_warnings_and_refusals(self):
        self.settings("[GLOBAL]\nTotalFlowLimit=30000000\nServerBlockMsg=Total over\nWarnPercent=50, 80\n"
                      "[Upload]\nUploadFlowLimitMB=10\nUploadBlockMsg=Up over\n")
        cases = [
            # upload, download, refused (upload, download)
            ("0", "0", (0, 0)),
            ("9MB", "1", (0, 0)),         # past both of upload's levels, at nothing else
            ("10MB", "0", (0, 0)),        # at the limit: still allowed
            ("12MB", "0", (1, 0)),        # the upload limit refuses uploads alone
            ("12MB", "19MB", (1, 1)),     # past the total: both
            ("1", "5000000000", (1, 1)),  # a count past 32 bits, from the 64-bit value
        ]
        for upload, download, refused in cases:
            with self.subTest(upload=upload, download=download):
                tavikctl("set", "upload", upload)
                tavikctl("set", "download", download)
                text, families = self.metrics()
                self.assert_same_as_status(families, self.status())
                self.assertEqual((self.value(families, "tavikhook_commands_refused", direction="upload"),
                                  self.value(families, "tavikhook_commands_refused", direction="download")), refused)
                self.assertEqual(self.value(families, "tavikhook_limit_bytes", limit="upload"), 10000000)
                self.assertEqual(self.value(families, "tavikhook_limit_bytes", limit="download"), 0)
                self.assertIsNone(self.value(families, "tavikhook_limit_used_ratio", limit="download"))
                self.assertNotIn("tavikhook_farm_database_up", families)
        # Exact in the text, where the parser's float64 would round.
        self.assertIn('tavikhook_transferred_bytes{direction="download"} 5000000000\n', text)
        self.assertEqual(self.value(families, "tavikhook_warning_threshold_bytes", limit="total", level="80"),
                         24000000)
        for name, (kind, _) in families.items():
            self.assertTrue(name.startswith("tavikhook_"), name)
            self.assertEqual(kind, "gauge", name)

    def test_period_times(self):
        self.settings("[GLOBAL]\nResetPeriod=Day\n")
        _, families = self.metrics()
        self.assert_same_as_status(families, self.status())
        last = self.value(families, "tavikhook_last_reset_timestamp_seconds")
        start = self.value(families, "tavikhook_period_start_timestamp_seconds")
        following = self.value(families, "tavikhook_next_reset_timestamp_seconds")
        self.assertLessEqual(start, last)
        self.assertLess(last, following)
        self.assertIn(following - start, (23 * 3600, 24 * 3600, 25 * 3600))
        self.assertEqual(self.value(families, "tavikhook_reset_due"), 0)
        # A month from the 1st: the next period starts on the 1st of the next month.
        self.settings("[GLOBAL]\nResetPeriod=Month\nPeriodStartDay=1\n")
        _, families = self.metrics()
        start = self.value(families, "tavikhook_period_start_timestamp_seconds")
        following = self.value(families, "tavikhook_next_reset_timestamp_seconds")
        self.assertIn(round((following - start) / 86400), (28, 29, 30, 31))
        self.assertEqual(time.gmtime(following + 14 * 3600).tm_mday, 1)

    def test_no_settings_file_and_no_counters(self):
        tavikctl("set", "upload", "7")
        subprocess.run(["wine", "reg", "delete", "HKCU\\TavikHook", "/v", "LastReset", "/f"], capture_output=True,
                       timeout=RUN_TIMEOUT)
        _, families = self.metrics()
        self.assert_same_as_status(families, self.status())
        self.assertEqual(self.value(families, "tavikhook_settings_file_found"), 0)
        self.assertEqual(self.value(families, "tavikhook_reset_due"), 1)
        for name in ("tavikhook_last_reset_timestamp_seconds", "tavikhook_period_start_timestamp_seconds",
                     "tavikhook_next_reset_timestamp_seconds"):
            self.assertEqual(families[name][1], {}, name)

    def test_farm_set_but_unreachable(self):
        farm = 'north "A"\\1'  # a quote and a backslash, escaped in the label
        self.settings("[GLOBAL]\nTotalFlowLimit=30000000\n[Shared]\n"
                      "Connection=Driver={No Such Driver};Server=127.0.0.1;Port=9;Pwd=secret\nFarm=%s\n" % farm)
        tavikctl("set", "upload", "12MB")
        text, families = self.metrics()
        status = self.status()
        self.assert_same_as_status(families, status)
        self.assertFalse(status["farm"]["reached"])
        self.assertEqual(self.value(families, "tavikhook_farm_decides"), 1)
        self.assertEqual(self.value(families, "tavikhook_farm_database_up"), 0)
        self.assertEqual(families["tavikhook_farm_last_answer_timestamp_seconds"][1], {})
        self.assertEqual(self.value(families, "tavikhook_farm_info", farm=farm), 1)
        self.assertIn('farm="north \\"A\\"\\\\1"', text)
        self.assertNotIn("secret", text)
        counts = status["farm"]["counts"]
        for direction in ("upload", "download"):
            self.assertEqual(self.value(families, "tavikhook_farm_transferred_bytes", direction=direction),
                             counts[direction])
        self.assertEqual(self.value(families, "tavikhook_farm_transferred_all_bytes"), counts["total"])
        # This server's own count stays beside the farm's, which the limits use.
        self.assertEqual(self.value(families, "tavikhook_transferred_bytes", direction="upload"), 12000000)
        self.assertEqual(self.value(families, "tavikhook_limit_used_bytes", limit="upload"), counts["upload"])

    def test_users_nearest_their_limits_bounded_by_users_top(self):
        self.settings("[GLOBAL]\nTotalFlowLimit=0\n")
        with open(os.path.join(self.folder, "TavikUsers.ini"), "w", newline="\r\n") as out:
            out.write('[Users]\nalice=10000\nq"u\\ote=0, 1000, 2000\n*=500\n')
        subprocess.run(["wine", "reg", "delete", "HKCU\\TavikHook\\Users", "/f"], capture_output=True,
                       timeout=RUN_TIMEOUT)
        tavikctl("set", "--user", "Alice", "upload", "9GB")          # 90% of 10 GB
        tavikctl("set", "--user", 'q"u\\ote', "download", "1500MB")  # 75% of 2 GB
        tavikctl("set", "--user", "zed", "upload", "600MB")          # past the * limit of 500 MB
        text, families = self.metrics()
        self.assertEqual(self.value(families, "tavikhook_users_counted"), 3)
        alice = {"user": "alice", "identity": "alice"}
        quote = {"user": 'q"u\\ote', "identity": "q%22u%5Cote"}
        zed = {"user": "zed", "identity": "zed"}
        self.assertEqual(self.value(families, "tavikhook_user_transferred_bytes", direction="upload", **alice),
                         9000000000)
        self.assertEqual(self.value(families, "tavikhook_user_transferred_bytes", direction="download", **quote),
                         1500000000)
        self.assertAlmostEqual(self.value(families, "tavikhook_user_limit_used_ratio", limit="total", **alice), 0.9)
        self.assertAlmostEqual(self.value(families, "tavikhook_user_limit_used_ratio", limit="download", **quote),
                               0.75)
        self.assertEqual(self.value(families, "tavikhook_user_limit_bytes", limit="total", **zed), 500000000)
        self.assertEqual(self.value(families, "tavikhook_user_commands_refused", direction="download", **zed), 1)
        self.assertEqual(self.value(families, "tavikhook_user_commands_refused", direction="upload", **alice), 0)
        # Only the limits a user has: no upload series for alice, no total for the quote.
        self.assertNotIn(frozenset(dict(alice, limit="upload").items()), families["tavikhook_user_limit_bytes"][1])

        run = tavikctl("metrics", "--ini", windows_path(self.folder), "--users-top", "2")
        top = parse(run.stdout.decode("ascii"))
        users = {dict(labels)["user"] for labels in top["tavikhook_user_transferred_bytes"][1]}
        self.assertEqual(users, {"zed", "alice"}, "nearest their limits first")
        self.assertEqual(self.value(top, "tavikhook_users_counted"), 3)
        none = parse(tavikctl("metrics", "--ini", windows_path(self.folder), "--users-top", "0").stdout.decode())
        self.assertEqual(none["tavikhook_user_transferred_bytes"][1], {})
        bad = tavikctl("metrics", "--ini", windows_path(self.folder), "--users-top", "ten", check=False)
        self.assertEqual(bad.returncode, 2)

    def test_textfile_errors(self):
        self.settings("[GLOBAL]\n")
        run = tavikctl("metrics", "--ini", windows_path(self.folder), "--textfile",
                       windows_path(os.path.join(self.folder, "missing")), check=False)
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"no such folder", run.stderr)
        run = tavikctl("metrics", "--textfile", check=False)
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"--textfile needs a value", run.stderr)


# Reads the file in a loop until told to stop: every read must find it, whole.
LINUX_READER = r"""
import os, sys
path, stop = sys.argv[1], sys.argv[2]
reads, faults, seen = 0, [], set()
while not os.path.exists(stop):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        faults.append("unreadable: %s" % error)
        continue
    reads += 1
    if not data.endswith(b"\n") or b"\ntavikhook_reset_due " not in data:
        faults.append("partial: %r" % data[-80:])
    seen.add(data)
print(reads, len(seen))
for fault in faults[:5]:
    print(fault)
sys.exit(1 if faults else 0)
"""


class TextfileTest(unittest.TestCase):
    def test_replaced_whole_while_read(self):
        folder = tempfile.mkdtemp(prefix="tavik-textfile.")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "TavikHook.ini"), "w") as out:
            out.write("[GLOBAL]\r\nTotalFlowLimit=30000000\r\n")
        ini = windows_path(folder)
        prom = os.path.join(folder, "tavikhook.prom")
        tavikctl("metrics", "--ini", ini, "--textfile", ini)
        stop = os.path.join(folder, "stop")
        reader = subprocess.Popen([sys.executable, "-c", LINUX_READER, prom, stop], stdout=subprocess.PIPE, text=True)
        # A Windows reader too, whose open handle (without FILE_SHARE_DELETE)
        # holds the replace up until it closes.
        windows_reader = subprocess.Popen(
            ["wine", "cmd", "/c", "for /L %%i in (1,1,300) do @type %s > NUL" % windows_path(prom)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        written = []
        try:
            for round_ in range(12):
                tavikctl("set", "upload", str(1000 + round_))
                run = tavikctl("metrics", "--ini", ini, "--textfile", ini)
                self.assertIn(b"tavikhook.prom", run.stdout)
                written.append(1000 + round_)
        finally:
            open(stop, "w").close()
            out, _ = reader.communicate(timeout=RUN_TIMEOUT)
            windows_reader.wait(timeout=RUN_TIMEOUT)
        self.assertEqual(reader.returncode, 0, out)
        reads, versions = map(int, out.split()[:2])
        print("reads %d, versions %d" % (reads, versions), file=sys.stderr)
        self.assertGreater(reads, 12, out)
        self.assertGreater(versions, 1, "the reader saw the file change")
        with open(prom) as f:
            families = parse(f.read())
        self.assertEqual(families["tavikhook_transferred_bytes"][1][frozenset({("direction", "upload")})],
                         written[-1])
        self.assertEqual(sorted(os.listdir(folder)), ["TavikHook.ini", "stop", "tavikhook.prom"],
                         "no temporary file left")


if __name__ == "__main__":
    unittest.main()
