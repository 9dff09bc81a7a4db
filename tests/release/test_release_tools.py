"""The conversion of the Markdown into the release's text files, and the
zip whose bytes depend only on what it holds."""

import os
import pathlib
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "release"))
import make_zip  # noqa: E402
import operator_docs  # noqa: E402
from plain_text import NotAscii, WIDTH, crlf, to_plain_text  # noqa: E402


class PlainText(unittest.TestCase):
    def test_inline_markup(self):
        cases = [
            ("`192.168.1.*` and `10.0.0.1*`", "192.168.1.* and 10.0.0.1*"),
            ("`HKCU\\Software\\TavikHook` holds", "HKCU\\Software\\TavikHook holds"),
            ("once a count is *greater* than", "once a count is greater than"),
            ("**Which account.** The counters", "Which account. The counters"),
            ("see [the guide](#making-a-release) now", "see the guide now"),
            ("an escaped \\* stays, C:\\Server too", "an escaped * stays, C:\\Server too"),
            ("`**not bold**` in code", "**not bold** in code"),
            ("a <!-- hidden --> comment", "a comment"),
        ]
        for markdown, text in cases:
            with self.subTest(markdown):
                self.assertEqual(to_plain_text(markdown), text + "\n")

    def test_blocks(self):
        markdown = ("# Title\n\n## Part\n\nA paragraph that goes on\nover two lines.\n\n"
                    "- an item that\n  continues\n- another\n\n1. first\n2. second\n\n"
                    "    code " + "x" * 90 + "\n    kept as is\n\nAfter.\n")
        self.assertEqual(to_plain_text(markdown).split("\n"), [
            "TITLE", "=====", "", "Part", "----", "",
            "A paragraph that goes on over two lines.", "",
            "  - an item that continues", "  - another", "",
            "  1. first", "  2. second", "",
            "    code " + "x" * 90, "    kept as is", "", "After.", ""])

    def test_long_paragraph_wraps_within_the_width(self):
        text = to_plain_text(" ".join(["word"] * 60) + " `C:\\a\\very\\long\\path\\that\\must\\not\\break`")
        lines = text.rstrip("\n").split("\n")
        self.assertGreater(len(lines), 3)
        self.assertTrue(all(len(line) <= WIDTH for line in lines), lines)
        self.assertEqual(lines[-1].split()[-1], "C:\\a\\very\\long\\path\\that\\must\\not\\break")

    def test_table_in_columns_with_the_last_one_wrapped(self):
        markdown = ("| section | key | meaning |\n|---|---|---|\n"
                    "| `GLOBAL` | `LogFile` | path of the activity log; a relative path counts from the "
                    "server's current folder |\n| `Upload` | `UploadFlowLimit` | bytes received |\n")
        self.assertEqual(to_plain_text(markdown).split("\n"), [
            "section  key              meaning",
            "-" * WIDTH,
            "GLOBAL   LogFile          path of the activity log; a relative path counts",
            "                          from the server's current folder",
            "Upload   UploadFlowLimit  bytes received",
            ""])

    def test_table_too_wide_for_columns_becomes_a_block_per_row(self):
        wide = "x" * 40
        markdown = f"| command | 0 | 1 |\n|---|---|---|\n| `check` | {wide} | warnings |\n| `a \\| b` | done | failed |\n"
        self.assertEqual(to_plain_text(markdown).split("\n"), [
            "check", f"    0: {wide}", "    1: warnings", "",
            "a | b", "    0: done", "    1: failed", ""])

    def test_only_ascii_reaches_the_text(self):
        self.assertEqual(to_plain_text("one \u2014 two \u2019s \u2192 three"), "one -- two 's -> three\n")
        with self.assertRaisesRegex(NotAscii, r"guide\.md: '\u00e9' \(U\+00E9\)"):
            to_plain_text("caf\u00e9", "guide.md")

    def test_crlf(self):
        for text, expected in [("a\nb\n", "a\r\nb\r\n"), ("a\r\nb", "a\r\nb\r\n"), ("a\r\n\nb\r\n", "a\r\n\r\nb\r\n")]:
            with self.subTest(text):
                self.assertEqual(crlf(text), expected)


class MarkedBlocks(unittest.TestCase):
    README = ("# Dev\n<!-- release: README.txt -->\n## Install\nCopy it.\n<!-- /release -->\nDev only.\n"
              "<!-- release: README.txt host/README.txt -->\n## Dry runs\nReplay.\n<!-- /release -->\n")

    def test_a_block_goes_to_every_file_it_names(self):
        self.assertEqual(operator_docs.marked_blocks(self.README, "README.txt"),
                         ["## Install\nCopy it.\n", "## Dry runs\nReplay.\n"])
        self.assertEqual(operator_docs.marked_blocks(self.README, "host/README.txt"), ["## Dry runs\nReplay.\n"])
        self.assertEqual(operator_docs.marked_blocks(self.README, "other.txt"), [])

    def test_the_repository_marks_both_guides(self):
        readme = (operator_docs.ROOT / "README.md").read_text(encoding="utf-8")
        for name in ("README.txt", "host/README.txt"):
            with self.subTest(name):
                self.assertTrue(operator_docs.marked_blocks(readme, name))
        self.assertEqual(readme.count("<!-- release:"), readme.count("<!-- /release -->"), "a block left open")


class OperatorGuides(unittest.TestCase):
    README = ("# Dev\n\n## Building\n\nmake\n\n<!-- release: README.txt -->\n## Install\n\n"
              "Copy it. See [the tool](tools/README.md), [Checking](tools/README.md#check-the-file), "
              "[the page](https://example.org/x) and [install](#install).\n"
              "<!-- not in release -->\nOn Linux run scripts/serve.sh.\n<!-- /not in release -->\n"
              "Then start it.\n<!-- /release -->\n"
              "<!-- release: README.txt host/README.txt -->\n### Dry runs\n\nReplay.\n<!-- /release -->\n")
    TOOLS = ("# tool.exe: the tool\n\n## check: the file\n\nChecks.\n\n"
             "<!-- not in release -->\n### On Linux\n\nscripts/ctl.sh check\n<!-- /not in release -->\n\n"
             "## Exit codes\n\n0.\n\n## Exit codes\n\nAgain, see [the first](#exit-codes).\n")

    def documents(self, readme=README, tools=TOOLS):
        return operator_docs.documents(readme, tools, "# Changes\n", "1.2.3")

    def test_links_point_to_sections_by_their_titles_there(self):
        text = " ".join(self.documents()["README.txt"].split())
        for pointer in ['See the tool (section "TOOL.EXE: THE TOOL")',
                        'Checking (section "check: the file")',
                        "the page (https://example.org/x)",
                        'and the section "INSTALL".',
                        'Again, see the first (section "Exit codes")']:
            with self.subTest(pointer):
                self.assertIn(pointer, text)

    def test_marked_spans_reach_no_text_file(self):
        for name, text in self.documents().items():
            with self.subTest(name):
                self.assertNotIn("Linux", text)
                self.assertNotIn("scripts/", text)
        self.assertIn("Copy it.", self.documents()["README.txt"])
        self.assertIn("Then start it.", self.documents()["README.txt"])

    def test_a_pointer_stays_on_one_line(self):
        # Wherever the line breaks fall, it stays whole for a search.
        for words in range(40):
            with self.subTest(words=words):
                readme = self.README.replace("Copy it.", "Copy it" + " x" * words + ".")
                lines = self.documents(readme)["README.txt"].split("\n")
                self.assertTrue([line for line in lines if '(section "TOOL.EXE: THE TOOL")' in line], lines)

    def test_what_the_file_would_not_hold_stops_the_conversion(self):
        cases = [
            ("a heading outside the blocks", self.README.replace("(#install)", "(#building)"), self.TOOLS,
             "README.md links to #building, which README.txt does not hold"),
            ("a file the zip does not ship", self.README.replace("(#install)", "(scripts/serve.sh)"), self.TOOLS,
             "links to scripts/serve.sh"),
            ("a section left out", self.README, self.TOOLS.replace("(#exit-codes)", "(#on-linux)"),
             "tools/README.md links to #on-linux"),
            ("host/README.txt holds no tool guide", self.README.replace("Replay.", "See [it](tools/README.md)."),
             self.TOOLS, "which host/README.txt does not hold"),
            ("a span left open", self.README.replace("<!-- /not in release -->\n", ""), self.TOOLS,
             "README.md: a <!-- not in release --> span is not closed"),
            ("a stray end", self.README, self.TOOLS + "<!-- /not in release -->\n",
             "tools/README.md: a <!-- not in release --> span is not closed"),
        ]
        for label, readme, tools, message in cases:
            with self.subTest(label):
                with self.assertRaises(SystemExit) as stop:
                    self.documents(readme, tools)
                self.assertIn(message, str(stop.exception))

    def test_anchors_as_github_makes_them(self):
        cases = [("tavikctl.exe: the operators' tool", "tavikctlexe-the-operators-tool"),
                 ("`--json`", "--json"), ("Upgrading and rolling back", "upgrading-and-rolling-back"),
                 ("check: the settings file", "check-the-settings-file")]
        for title, anchor in cases:
            with self.subTest(title):
                self.assertEqual(operator_docs.anchor(title), anchor)


class ReproducibleZip(unittest.TestCase):
    def zipped(self, folder, epoch, name):
        path = os.path.join(folder, name)
        make_zip.make_zip(path, os.path.join(folder, "content"), epoch)
        return path

    def test_bytes_depend_only_on_the_content(self):
        with tempfile.TemporaryDirectory() as folder:
            content = pathlib.Path(folder, "content")
            (content / "host").mkdir(parents=True)
            for name, mtime in [("b.txt", 1_000_000_000), ("A.dll", 1_700_000_000), ("host/c.exe", 1_600_000_000)]:
                (content / name).write_bytes(name.encode() * 100)
                os.utime(content / name, (mtime, mtime))
            first = pathlib.Path(self.zipped(folder, 1797580800, "first.zip")).read_bytes()
            for name in ("b.txt", "A.dll", "host/c.exe"):
                os.utime(content / name, None)
                os.chmod(content / name, 0o600)
            second = pathlib.Path(self.zipped(folder, 1797580800, "second.zip")).read_bytes()
            self.assertEqual(first, second)
            with zipfile.ZipFile(os.path.join(folder, "first.zip")) as archive:
                infos = archive.infolist()
            self.assertEqual([i.filename for i in infos], ["A.dll", "b.txt", "host/c.exe"])
            self.assertEqual({i.date_time for i in infos}, {(2026, 12, 18, 8, 0, 0)})
            self.assertEqual([i.external_attr >> 16 for i in infos], [0o100755, 0o100644, 0o100755])

    def test_times_before_1980_and_odd_seconds(self):
        self.assertEqual(make_zip.entry_time(0), (1980, 1, 1, 0, 0, 0))
        self.assertEqual(make_zip.entry_time(1797580801), (2026, 12, 18, 8, 0, 0))


if __name__ == "__main__":
    unittest.main()
