"""The page of tavikctl report, from logs the real DLL wrote in the host's
replay, rendered by headless Chromium and read back as pixels, and measured
in a copy of the page that a script of the test's own annotates.

Needs the environment of scripts/with-wine.sh and TAVIK_BIN_DIR. The
screenshots stay in TAVIK_PAGE_OUT (default: a temporary folder) for a
person to look at."""

import html
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from png_pixels import colour_bytes, components, count_colour, extent, first_region, read_png, rows_with
from wine_paths import windows_path

# The colours of tools/report/report_chart.h: the series, the marks and the
# plot area's background.
UPLOAD, DOWNLOAD, TOTAL = "#d9480f", "#1c7ed6", "#2b8a3e"
WARNING, REACHED, REFUSED = "#f59f00", "#7048e8", "#e03131"
PLOT = "#f8f9fa"

# A day from 06:10 to 17:00, against total 30 MB, upload 10 MB and
# download 20 MB.
DAY = """zone +01:00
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
DAY_LIMITS = ("TotalFlowLimit=30000000", "UploadFlowLimit=10000000", "DownloadFlowLimit=20000000")

# Ten minutes against total 11 MB, upload 10 MB and download 8 MB with
# warnings at half of each: the first upload passes the total's and the
# upload's warning at once, on the one line both counts still share; the
# total limit is reached and refuses at the same moment; a second user is
# refused after it.
SHORT_DAY = """zone +01:00
clock 2026-12-18 09:00:00
connect conn=1 client=203.0.113.25 local=192.0.2.1
login conn=1 user=alice
clock 2026-12-18 09:01:00
upload-done conn=1 size=6000000 file=a.zip
clock 2026-12-18 09:03:00
download-done conn=1 size=3000000 file=b.pdf
clock 2026-12-18 09:04:00
upload-done conn=1 size=5000000 file=c.zip
clock 2026-12-18 09:05:00
upload-request conn=1
clock 2026-12-18 09:06:00
download-done conn=1 size=6000000 file=d.iso
clock 2026-12-18 09:07:00
connect conn=2 client=198.51.100.7 local=192.0.2.1
login conn=2 user=bob
upload-request conn=2
clock 2026-12-18 09:08:00
download-request conn=1
clock 2026-12-18 09:10:00
close conn=2
close conn=1
"""
SHORT_LIMITS = ("TotalFlowLimit=11000000", "UploadFlowLimit=10000000", "DownloadFlowLimit=8000000")

# Ten days of a month counted against monthly limits, two of them megabyte
# keys: alice uploads and downloads each day, bob's upload on the 9th passes
# the upload limit and the next upload is refused; on the 12th the
# downloads pass 80 % of theirs and the total limit refuses a download.
def month_scenario():
    lines = ["zone +00:00"]
    for day in range(3, 13):
        date = "2026-12-%02d" % day
        lines += ["clock %s 09:00:00" % date, "connect conn=%d client=203.0.113.25 local=192.0.2.1" % day,
                  "login conn=%d user=alice" % day]
        if day < 10:
            lines.append("upload-done conn=%d size=4000000 file=day%d.zip" % (day, day))
        else:
            lines.append("upload-request conn=%d" % day)
        if day == 9:
            lines += ["clock %s 11:00:00" % date, "connect conn=99 client=198.51.100.7 local=192.0.2.1",
                      "login conn=99 user=bob", "upload-done conn=99 size=8000000 file=backup.tar",
                      "clock %s 11:05:00" % date, "upload-request conn=99", "close conn=99"]
        lines += ["clock %s 14:00:00" % date, "download-done conn=%d size=2500000 file=notes%d.pdf" % (day, day)]
        if day == 12:
            lines += ["clock %s 14:05:00" % date, "download-request conn=%d" % day]
        lines.append("close conn=%d" % day)
    return "\n".join(lines) + "\n"


MONTH = month_scenario()


# The README's walk-through: five downloads of 5 MB, a sixth refused, an
# upload, nine seconds in all, each a new connection.
def walk_scenario():
    lines = ["zone +01:00"]
    for conn, second, verb in ((1, 36, "download"), (2, 38, "download"), (3, 40, "download"), (4, 42, "download"),
                               (5, 43, "download"), (6, 44, "refused"), (7, 45, "upload")):
        lines += ["thread", "clock 2026-12-18 13:41:%02d" % second,
                  "connect conn=%d client=127.0.0.1 local=127.0.0.1" % conn, "login conn=%d user=demo" % conn]
        if verb == "refused":
            lines.append("download-request conn=%d" % conn)
        else:
            lines += ["%s-request conn=%d" % (verb, conn), "%s-done conn=%d size=5000000 file=s.bin" % (verb, conn)]
        lines.append("close conn=%d" % conn)
    return "\n".join(lines) + "\n"


WALK = walk_scenario()
WALK_LIMITS = ("TotalFlowLimit=30000000", "UploadFlowLimit=10000000", "DownloadFlowLimit=20000000")
MONTH_LIMITS = ("TotalFlowLimitMB=60", "UploadFlowLimit=1000\nUploadFlowLimitMB=35", "DownloadFlowLimit=30000000")
# The cumulative chart of a week or month, on a shade of its own.
PERIOD_PLOT = "#f6f8fa"
BEFORE_LOG = "#e4e7eb"

SCREENS = {"wide": "1280,1500", "narrow": "420,2600"}
# The month's page puts the period before its newest day: taller screens.
MONTH_SCREENS = {"wide": "1280,2300", "narrow": "420,4600"}

# Run in a copy of the page only: what the layout made of the charts' texts
# and of the tables.
MEASURE = """<script>
const out = {texts: [], tables: []};
for (const svg of document.querySelectorAll('.chart svg')) {
  const box = svg.getBoundingClientRect();
  if (!box.width) continue;
  const scale = box.width / svg.viewBox.baseVal.width;
  for (const t of svg.querySelectorAll('text')) {
    if (!t.getBoundingClientRect().width) continue;
    out.texts.push({text: t.textContent, px: parseFloat(getComputedStyle(t).fontSize) * scale});
  }
}
for (const s of document.querySelectorAll('.scroll')) {
  const hint = s.previousElementSibling;
  out.tables.push({overflows: s.scrollWidth > s.clientWidth + 1,
                   hint: !!hint && hint.classList.contains('hint') && getComputedStyle(hint).display != 'none'});
}
out.pageOverflows = document.documentElement.scrollWidth > window.innerWidth + 1;
const pre = document.createElement('pre');
pre.id = 'measured';
pre.textContent = JSON.stringify(out);
document.body.appendChild(pre);
</script>"""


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
        cls.bin_dir = os.environ["TAVIK_BIN_DIR"]
        cls.scratch = tempfile.mkdtemp(prefix="tavik-page-")
        cls.out = os.environ.get("TAVIK_PAGE_OUT") or cls.scratch
        os.makedirs(cls.out, exist_ok=True)
        cls.pages = {name: cls.make_page(name, scenario, limits)
                     for name, scenario, limits in (("day", DAY, DAY_LIMITS), ("short", SHORT_DAY, SHORT_LIMITS))}
        cls.shots = {(page, screen): cls.screenshot(page, screen) for page in cls.pages for screen in SCREENS}
        cls.month = cls.make_page("month", MONTH, MONTH_LIMITS, "ResetPeriod=Month\n")
        cls.month_shots = {screen: cls.screenshot("month", screen) for screen in MONTH_SCREENS}
        cls.walk = cls.make_page("walk", WALK, WALK_LIMITS)
        cls.walk_shots = {screen: cls.screenshot("walk", screen) for screen in ("wide", "phone")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(getattr(cls, "scratch", ""), ignore_errors=True)

    @classmethod
    def make_page(cls, name, scenario, limits, global_lines=""):
        """The day replayed into a log of its own, and the report's page of it."""
        folder = os.path.join(cls.scratch, name)
        os.makedirs(folder)
        ini, log = os.path.join(folder, "TavikHook.ini"), os.path.join(folder, "activity.log")
        total, upload, download = limits
        with open(ini, "w", newline="\r\n") as f:
            f.write("[GLOBAL]\nLogFile=%s\nLogging=ON\n%s%s\nServerBlockMsg=Total used up.\nWarnPercent=%s\n"
                    "ExceptIp1=192.168.1.*\n[Upload]\n%s\nUploadBlockMsg=Uploads used up.\n[Download]\n%s\n"
                    "DownloadBlockMsg=Downloads used up.\n"
                    % (windows_path(log), global_lines, total, "50" if name == "short" else "80", upload, download))
        path = os.path.join(folder, "day.scenario")
        with open(path, "w") as f:
            f.write(scenario)
        run(["wine", os.path.join(cls.bin_dir, "tavikhost.exe"), "replay", windows_path(path), "--ini", windows_path(ini),
             "--log-into", windows_path(log)])
        page = os.path.join(cls.out, "report.html" if name == "day" else "report-%s.html" % name)
        run(["wine", os.path.join(cls.bin_dir, "tavikctl.exe"), "report", windows_path(log), "--ini", windows_path(ini),
             "--html", windows_path(page)])
        with open(log, "rb") as f:
            log_text = f.read().decode("latin-1")
        with open(page, "rb") as f:
            return {"path": page, "log": log_text, "html": f.read().decode("latin-1")}

    @classmethod
    def chromium(cls, size, *arguments):
        profile = tempfile.mkdtemp(prefix="profile-", dir=cls.scratch)
        command = [cls.browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + profile, "--force-color-profile=srgb", "--hide-scrollbars",
                   "--window-size=" + size] + list(arguments)
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        return subprocess.run(command, capture_output=True, text=True, timeout=120)

    @classmethod
    def screenshot(cls, page, screen):
        shot = os.path.join(cls.out, "report%s-%s.png" % ("" if page == "day" else "-" + page, screen))
        path = {"month": getattr(cls, "month", None), "walk": getattr(cls, "walk", None)}.get(page) or cls.pages[page]
        sizes = MONTH_SCREENS if page == "month" else dict(SCREENS, phone="390,2600")
        cls.chromium(sizes[screen], "--screenshot=" + shot, "file://" + path["path"])
        return read_png(shot)

    def measure(self, page, size):
        """What the layout made of the page at a window of this size."""
        copy = os.path.join(self.scratch, "measure-%s-%s.html" % (page, size.replace(",", "x")))
        with open(copy, "w", encoding="latin-1") as f:
            f.write((self.month if page == "month" else self.pages[page])["html"].replace("</body>", MEASURE + "</body>"))
        dom = self.chromium(size, "--virtual-time-budget=2000", "--dump-dom", "file://" + copy).stdout
        found = re.search(r'<pre id="measured">(.*?)</pre>', dom, re.S)
        self.assertIsNotNone(found, "the measuring script wrote nothing at %s" % size)
        return json.loads(html.unescape(found.group(1)))

    def main_chart(self, page, screen):
        width, height, rows = self.shots[(page, screen)]
        box = first_region(rows, width, colour_bytes(PLOT))
        self.assertIsNotNone(box, "no chart area in the %s screenshot of the %s" % (screen, page))
        return width, rows, box

    def test_the_chart_draws_every_series_and_moment(self):
        # Without the lines, the limits' labels alone give under 100 pixels of
        # the series colours wide and none narrow; the lines give several hundred.
        for page in self.pages:
            for screen, line in (("wide", 300), ("narrow", 150)):
                _, rows, box = self.main_chart(page, screen)
                for label, colour, least in (("upload", UPLOAD, line), ("download", DOWNLOAD, line),
                                             ("total", TOTAL, line), ("reached", REACHED, 30),
                                             ("refused", REFUSED, 30), ("warning", WARNING, 30)):
                    # The marks sit on their lines, inside the chart.
                    found = count_colour(rows, colour_bytes(colour), box)
                    self.assertGreaterEqual(found, least, "%s, %s: %s colour in the chart area %s"
                                            % (page, screen, label, box))
            self.assertIn("Flow Warning", self.pages[page]["log"])

    def test_a_short_day_fills_the_chart_and_no_mark_hides_another(self):
        for screen in SCREENS:
            _, rows, (left, top, right, bottom) = self.main_chart("short", screen)
            box = (left, top, right, bottom)
            # Ten minutes across the chart, not a sliver of a whole day.
            for label, colour in (("upload", UPLOAD), ("download", DOWNLOAD), ("total", TOTAL)):
                first, last = extent(rows, colour_bytes(colour), box)
                self.assertGreaterEqual(last - first, 0.3 * (right - left),
                                        "%s: the %s line spans %d..%d of %d..%d" % (screen, label, first, last, left, right))
            # Two warnings at one point, another later, and the reached limit
            # with its refusal at one moment: each mark stands on its own.
            warnings = components(rows, colour_bytes(WARNING), box, least=12)
            rings = components(rows, colour_bytes(REACHED), box, least=12)
            crosses = components(rows, colour_bytes(REFUSED), box, least=12)
            self.assertEqual(len(warnings), 3, "%s: warning marks %s" % (screen, warnings))
            self.assertEqual(len(rings), 1, "%s: reached marks %s" % (screen, rings))
            self.assertEqual(len(crosses), 1, "%s: refused marks %s" % (screen, crosses))
            marks = warnings + rings + crosses
            for i, a in enumerate(marks):
                for b in marks[i + 1:]:
                    apart = a[2] <= b[0] or b[2] <= a[0] or a[3] <= b[1] or b[3] <= a[1]
                    self.assertTrue(apart, "%s: marks %s and %s overlap" % (screen, a, b))

    def test_a_short_day_keeps_the_whole_day_a_click_away(self):
        page = self.pages["short"]["html"]
        self.assertIn("Zoomed in on the day's activity, 10:00 to 10:10.", page)
        self.assertIn("<details class=\"whole\"><summary>The whole day, 00:00 to 24:00</summary><svg", page)
        self.assertNotIn("<details", self.pages["day"]["html"])

    def test_the_chart_stays_legible_in_a_narrow_window(self):
        for page in self.pages:
            width, rows, box = self.main_chart(page, "narrow")
            left, top, right, bottom = box
            # It fills the column instead of shrinking to a stamp, and keeps its shape.
            self.assertGreaterEqual(right - left, 0.6 * width, box)
            self.assertGreaterEqual(bottom - top, 0.4 * (right - left), box)
            _, _, (wl, wt, wr, wb) = self.main_chart(page, "wide")
            self.assertGreaterEqual(wr - wl, 500, (wl, wt, wr, wb))

    def test_texts_stay_readable_and_wide_tables_say_they_scroll(self):
        # From a phone to a desktop, and the widths where the layout changes.
        for size in ("320,2600", "420,2600", "521,2000", "800,1800", "821,1600", "923,1600", "1280,1500"):
            measured = self.measure("day", size)
            self.assertTrue(measured["texts"], size)
            small = [t for t in measured["texts"] if t["px"] < 11]
            self.assertEqual(small, [], "texts below 11 px at %s" % size)
            self.assertFalse(measured["pageOverflows"], "the page itself scrolls sideways at %s" % size)
            for table in measured["tables"]:
                if table["overflows"]:
                    self.assertTrue(table["hint"], "a table scrolls without saying so at %s" % size)
            if size == "420,2600":
                self.assertTrue(all(t["overflows"] and t["hint"] for t in measured["tables"]), measured["tables"])
            if size == "1280,1500":
                self.assertFalse(any(t["overflows"] or t["hint"] for t in measured["tables"]), measured["tables"])

    def test_a_month_comes_first_and_its_days_count_on(self):
        html = self.month["html"]
        self.assertIn('<h2>Month <span class="date">2026-12-01</span> to <span class="date">2026-12-31</span></h2>', html)
        self.assertIn("The log begins on 2026-12-03, after this month began on 2026-12-01", html)
        self.assertIn("upload limit</div><div class=\"value\">36.0 MB of 35.0 MB", html)
        self.assertIn("passed 2026-12-09 11:00:00", html)
        self.assertLess(html.index("id=\"p2026-12-01\""), html.index("id=\"d2026-12-12\""))
        self.assertIn("Total Flow Reach 61000000", self.month["log"])
        for screen in MONTH_SCREENS:
            width, height, rows = self.month_shots[screen]
            period = first_region(rows, width, colour_bytes(PERIOD_PLOT))
            day = first_region(rows, width, colour_bytes(PLOT))
            self.assertIsNotNone(period, "%s: no chart of the month" % screen)
            self.assertIsNotNone(day, "%s: no chart of the newest day" % screen)
            _, top, right, bottom = period
            self.assertLess(bottom, day[1], "%s: the month's chart %s comes before the day's %s" % (screen, period, day))
            # The days before the log's first line, shaded at the plot's left: two of 31.
            shaded = extent(rows, colour_bytes(BEFORE_LOG), (0, top + 5, right, bottom - 5))
            left = shaded[0]
            period = (left, top, right, bottom)
            self.assertGreaterEqual(right - left, (500 if screen == "wide" else 0.6 * width), period)
            self.assertGreater(shaded[1] - shaded[0], 0.04 * (right - left), "%s: shaded %s" % (screen, shaded))
            self.assertLess(shaded[1] - shaded[0], 0.1 * (right - left), "%s: shaded %s" % (screen, shaded))
            # Ten days of lines, from where the log begins, and every mark.
            for label, colour, least in (("upload", UPLOAD, 100), ("download", DOWNLOAD, 100), ("total", TOTAL, 100),
                                         ("warning", WARNING, 30), ("reached", REACHED, 30), ("refused", REFUSED, 30)):
                self.assertGreaterEqual(count_colour(rows, colour_bytes(colour), period), least,
                                        "%s: %s in the month's chart %s" % (screen, label, period))
            first, last = extent(rows, colour_bytes(TOTAL), period)
            self.assertGreaterEqual(first, shaded[1] - 4, "%s: the total line starts at %d" % (screen, first))
            self.assertGreaterEqual(last - first, 0.25 * (right - left), "%s: total %d..%d" % (screen, first, last))
            # The newest day starts from what the month counted before it:
            # its total line runs in the chart's upper half, not from 0.
            top_row, bottom_row = rows_with(rows, colour_bytes(TOTAL), day)
            self.assertLess(bottom_row, day[1] + 0.5 * (day[3] - day[1]),
                            "%s: the day's total runs down to row %d of %s" % (screen, bottom_row, day))
        for size in ("320,4600", "420,4600", "800,3000", "1280,2300"):
            measured = self.measure("month", size)
            small = [t for t in measured["texts"] if t["px"] < 11]
            self.assertEqual(small, [], "texts below 11 px at %s" % size)
            self.assertTrue(any(t["text"] == "Dec 8" for t in measured["texts"]), size)
            self.assertFalse(measured["pageOverflows"], "the page itself scrolls sideways at %s" % size)

    def test_nine_seconds_fill_the_chart_and_the_title_keeps_its_date(self):
        self.assertIn("Zoomed in on the day's activity, 14:41:34 to 14:41:46.", self.walk["html"])
        for screen, (width, height, rows) in self.walk_shots.items():
            box = first_region(rows, width, colour_bytes(PLOT))
            self.assertIsNotNone(box, "%s: no chart" % screen)
            left, top, right, bottom = box
            # The counts climb across the chart, not up one vertical line.
            first, last = extent(rows, colour_bytes(TOTAL), box)
            self.assertGreaterEqual(last - first, 0.7 * (right - left), "%s: total %d..%d of %s" % (screen, first, last, box))
            for label, colour in (("warning", WARNING), ("reached", REACHED), ("refused", REFUSED)):
                marks = components(rows, colour_bytes(colour), box, least=12)
                self.assertTrue(marks, "%s: no %s mark" % (screen, label))
                for mark in marks:
                    self.assertGreater(mark[0], left + 0.4 * (right - left), "%s: %s at %s" % (screen, label, mark))
        # On a phone the title breaks before the date, never inside it.
        copy = os.path.join(self.scratch, "measure-title.html")
        with open(copy, "w", encoding="latin-1") as f:
            f.write(self.walk["html"].replace("</body>", "<script>const d = document.querySelector('h1 .date');"
                                              "const p = document.createElement('pre'); p.id = 'lines';"
                                              "p.textContent = d.getClientRects().length; document.body.appendChild(p);"
                                              "</script></body>"))
        dom = self.chromium("390,1200", "--virtual-time-budget=2000", "--dump-dom", "file://" + copy).stdout
        self.assertIn('<pre id="lines">1</pre>', dom)

    def test_the_page_is_self_contained_and_names_are_escaped(self):
        for page in list(self.pages.values()) + [self.month]:
            for needle in ("<script", "http://", "https://", "src=", "@import", "url("):
                self.assertNotIn(needle, page["html"].lower())
        day = self.pages["day"]["html"]
        self.assertIn("Bob &lt;b&amp;o&gt;", day)
        self.assertNotIn("Bob <b&o>", day)
        self.assertIn("upload<tspan class=\"minor\"> limit</tspan> 10.0 MB", day)
        # Who was refused, by name, address and connection.
        self.assertIn("refused by the total limit: <b>bob</b> at 198.51.100.7, connection 2", self.pages["short"]["html"])


if __name__ == "__main__":
    unittest.main()
