"""The message table of the built TavikHook.dll against the README's table
of event ids and the notices' table in the code: every id the README names
has its message, and each kind of notice the id and type the README gives."""

import os
import pathlib
import re
import unittest

from pe_file import PeFile

SOURCE = pathlib.Path(os.environ["TAVIK_SOURCE_DIR"])
DLL = pathlib.Path(os.environ["TAVIK_BUILD_DIR"]) / "bin" / "TavikHook.dll"
TYPES = {"NoticeEventWarning": "warning", "NoticeEventError": "error", "NoticeEventInformation": "information"}


def readme_rows():
    """{id: (type, notice)} of the table under "The Windows Event Log"."""
    text = (SOURCE / "README.md").read_text()
    section = text[text.index("### The Windows Event Log"):]
    section = section[:section.index("\n### ")]
    rows = {}
    for ident, kind, notice in re.findall(r"^\| (\d+) \| (\w+) \| (.*) \|$", section, re.M):
        code = re.match(r"`([^`]*)`", notice)
        rows[int(ident)] = (kind, code.group(1) if code else notice)
    return rows


def code_rows():
    """[(id, type, template text)] of NoticeEvents in accounting/notice_templates.h."""
    header = (SOURCE / "accounting" / "notice_templates.h").read_text()
    templates = {name: "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', body))
                 for name, body in re.findall(r"static const char (\w+)\[\] =(.*?);", header, re.S)}
    table = header[header.index("NoticeEvents[] = {"):]
    table = table[:table.index("};")]
    return [(int(ident), TYPES[kind], templates[name])
            for name, ident, kind in re.findall(r"\{(\w+), (\d+), (\w+)\}", table)]


def id_range():
    rules = (SOURCE / "reporting" / "event_log_rules.h").read_text()
    first, last = re.search(r"FirstNoticeEventId = (\d+), LastNoticeEventId = (\d+)", rules).groups()
    return int(first), int(last)


def shape(notice):
    """A notice with its numbers and names as #: "User %s Count %lld Passed %d%%" and "User U Count C Passed P%"
    alike."""
    notice = re.sub(r"^\[\d\] %c%s - \(%06d\) \[TavikHoo[kK]\] ", "", notice).replace("\\n", "").rstrip()
    notice = re.sub(r"%l{0,2}d|%s", "#", notice).replace("%%", "%")
    return re.sub(r"\b[NCPLU]\b", "#", notice)


class MessageTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.messages = PeFile(DLL.read_bytes()).message_table()
        cls.readme = readme_rows()
        cls.code = code_rows()

    def test_every_reserved_id_has_the_notices_text_as_its_message(self):
        first, last = id_range()
        self.assertEqual(sorted(self.messages), list(range(first, last + 1)))
        for ident, text in self.messages.items():
            self.assertEqual(text.strip(), "%1%0", ident)  # the one string, then nothing

    def test_the_readmes_ids_are_the_codes(self):
        self.assertGreater(len(self.code), 10)
        first, _ = id_range()
        self.assertEqual(self.readme.get(first), ("information", "any other notice of level 7 or more"))
        for ident, kind, template in self.code:
            with self.subTest(template):
                self.assertIn(ident, self.messages)
                self.assertIn(ident, self.readme, "an id of the code that the README's table lacks")
                self.assertEqual(self.readme[ident][0], kind)
                self.assertEqual(shape(self.readme[ident][1]), shape(template))
        named = {ident for ident, _, _ in self.code} | {first}
        self.assertEqual(set(self.readme) - named, set(), "ids in the README that no notice has")

    def test_shapes_match_only_the_same_text(self):
        self.assertEqual(shape("[7] %c%s - (%06d) [TavikHook] Upload Flow Warning: Count %lld Passed %d%% Of Limit %d"),
                         shape("Upload Flow Warning: Count C Passed P% Of Limit L"))
        self.assertNotEqual(shape("[7] %c%s - (%06d) [TavikHook] Download Command Is Blocked"),
                            shape("Upload Command Is Blocked"))


if __name__ == "__main__":
    unittest.main()
