"""The page of tavikctl report, from a log the real DLL wrote in the
host's replay, rendered by headless Chromium and read back as pixels.

Needs the environment of scripts/with-wine.sh and TAVIK_BIN_DIR. The
screenshots stay in TAVIK_PAGE_OUT (default: a temporary folder) for a
person to look at."""

import os
import shutil
import subprocess
import tempfile
import unittest

from png_pixels import colour_bytes, count_colour, first_region, read_png

# The colours of tools/report/report_html.*: the series, the marks and the
# plot area's background.
UPLOAD, DOWNLOAD, TOTAL = "#d9480f", "#1c7ed6", "#2b8a3e"
WARNING, REACHED, REFUSED = "#f59f00", "#7048e8", "#e03131"
PLOT = "#f8f9fa"

SCENARIO = """zone +01:00
clock 2026-12-18 06:10:00
connect conn=1 client=203.0.113.25 local=192.0.2.1
login conn=1 user=alice
upload-done conn=1 size=2000000 file=a.zip
clock 2026-12-18 08:40:00
download-done conn=1 size=6000000 file=handbook.pdf
clock 2026-12-18 10:15:00
connect conn=2 client=198.51.100.7 local=192.0.2.1
login conn=2 user="Bob <b&o>"
upload-done conn=2 size=9000000 file=backup.tar
clock 2026-12-18 11:05:00
upload-done conn=2 size=3000000 file=more.tar
upload-request conn=2
clock 2026-12-18 13:20:00
download-done conn=2 size=8000000 file=iso.iso
clock 2026-12-18 15:45:00
download-done conn=2 size=7000000 file=iso2.iso
download-request conn=2
close conn=2
clock 2026-12-18 17:00:00
connect conn=3 client=192.168.1.40 local=192.0.2.1
login conn=3 user=carol
upload-done conn=3 size=40000000 file=site.tar
close conn=3
close conn=1
"""


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=180, **options)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (command[:2], done.returncode, done.stdout, done.stderr))
    return done


class ReportPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("WINEPREFIX"):
            raise unittest.SkipTest("run under scripts/with-wine.sh")
        cls.browser = shutil.which("chromium")
        if not cls.browser:
            raise AssertionError("chromium is missing: scripts/setup-debian.sh installs it")
        bin_dir = os.environ["TAVIK_BIN_DIR"]
        cls.scratch = tempfile.mkdtemp(prefix="tavik-page-")
        cls.out = os.environ.get("TAVIK_PAGE_OUT") or cls.scratch
        os.makedirs(cls.out, exist_ok=True)
        ini = os.path.join(cls.scratch, "TavikHook.ini")
        log = os.path.join(cls.scratch, "activity.log")
        with open(ini, "w", newline="\r\n") as f:
            f.write("[GLOBAL]\nLogFile=%s\nLogging=ON\nTotalFlowLimit=30000000\nServerBlockMsg=Total used up.\n"
                    "WarnPercent=80\nExceptIp1=192.168.1.*\n[Upload]\nUploadFlowLimit=10000000\n"
                    "UploadBlockMsg=Uploads used up.\n[Download]\nDownloadFlowLimit=20000000\n"
                    "DownloadBlockMsg=Downloads used up.\n" % windows_path(log))
        scenario = os.path.join(cls.scratch, "day.scenario")
        with open(scenario, "w") as f:
            f.write(SCENARIO)
        run(["wine", os.path.join(bin_dir, "tavikhost.exe"), "replay", windows_path(scenario),
             "--ini", windows_path(ini)])
        with open(log, "rb") as f:
            cls.log_text = f.read().decode("latin-1")
        cls.page = os.path.join(cls.out, "report.html")
        run(["wine", os.path.join(bin_dir, "tavikctl.exe"), "report", windows_path(log), "--ini", windows_path(ini),
             "--html", windows_path(cls.page)])
        with open(cls.page, "rb") as f:
            cls.html = f.read().decode("latin-1")
        cls.shots = {}
        for name, size in (("wide", "1280,1500"), ("narrow", "420,2600")):
            shot = os.path.join(cls.out, "report-%s.png" % name)
            profile = tempfile.mkdtemp(prefix="profile-", dir=cls.scratch)
            command = [cls.browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       "--user-data-dir=" + profile, "--force-color-profile=srgb", "--hide-scrollbars",
                       "--window-size=" + size, "--screenshot=" + shot, "file://" + cls.page]
            if os.geteuid() == 0:
                command.insert(1, "--no-sandbox")
            subprocess.run(command, capture_output=True, timeout=120)
            cls.shots[name] = read_png(shot)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(getattr(cls, "scratch", ""), ignore_errors=True)

    def main_chart(self, name):
        width, height, rows = self.shots[name]
        box = first_region(rows, width, colour_bytes(PLOT))
        self.assertIsNotNone(box, "no chart area in the %s screenshot" % name)
        return width, rows, box

    def test_the_chart_draws_every_series_and_moment(self):
        # Without the lines, the limits' labels alone give under 100 pixels of
        # the series colours wide and none narrow; the lines give several hundred.
        for name, line in (("wide", 300), ("narrow", 150)):
            width, rows, box = self.main_chart(name)
            for label, colour, least in (("upload", UPLOAD, line), ("download", DOWNLOAD, line), ("total", TOTAL, line),
                                         ("reached", REACHED, 30), ("refused", REFUSED, 30)):
                # The marks sit on their lines, inside the chart.
                found = count_colour(rows, colour_bytes(colour), box)
                self.assertGreaterEqual(found, least, "%s: %s colour in the chart area %s" % (name, label, box))
            self.assertIn("Flow Warning", self.log_text)
            self.assertGreaterEqual(count_colour(rows, colour_bytes(WARNING), box), 30, "%s: warning colour" % name)

    def test_the_chart_stays_legible_in_a_narrow_window(self):
        width, rows, box = self.main_chart("narrow")
        left, top, right, bottom = box
        # It fills the column instead of shrinking to a stamp, and keeps its shape.
        self.assertGreaterEqual(right - left, 0.6 * width, box)
        self.assertGreaterEqual(bottom - top, 0.4 * (right - left), box)
        wide_width, _, (wl, wt, wr, wb) = self.main_chart("wide")
        self.assertGreaterEqual(wr - wl, 500, (wl, wt, wr, wb))

    def test_the_page_is_self_contained_and_names_are_escaped(self):
        for needle in ("<script", "http://", "https://", "src=", "@import", "url("):
            self.assertNotIn(needle, self.html.lower())
        self.assertIn("Bob &lt;b&amp;o&gt;", self.html)
        self.assertNotIn("Bob <b&o>", self.html)
        self.assertIn("upload limit 10.0 MB", self.html)


if __name__ == "__main__":
    unittest.main()
