"""The commands current clients use beside transfers: MLSD and MLST, the
times MFMT and MDTM set, and RNFR/RNTO, all kept inside the served folder."""

import calendar
import ftplib
import os
import time
import unittest

from ftp_harness import ServerTestCase, payload, store

# 2021-03-04 05:06:07 UTC
STAMP = calendar.timegm((2021, 3, 4, 5, 6, 7))
MODIFY = "20210304050607"


def code(client, line):
    """The reply to line, whatever its code."""
    try:
        return client.sendcmd(line)
    except ftplib.Error as error:
        return str(error)


class MachineListings(ServerTestCase):

    def setUp(self):
        super().setUp()
        self.server = self.start_server(files={"a.bin": payload(3000, "a"), "two words.txt": b"tw",
                                               "sub/inner.txt": b"inner"})
        for name in ("a.bin", "two words.txt", "sub/inner.txt", "sub", ""):
            os.utime(os.path.join(self.server.root, name), (STAMP, STAMP))

    def test_mlsd_lists_the_facts_of_each_entry(self):
        with self.server.ftp() as client:
            lines = []
            client.retrlines("MLSD", lines.append)
            self.assertEqual(sorted(lines), sorted([
                "type=cdir;modify=%s; ." % MODIFY,
                "type=file;size=3000;modify=%s; a.bin" % MODIFY,
                "type=dir;modify=%s; sub" % MODIFY,
                "type=file;size=2;modify=%s; two words.txt" % MODIFY,
            ]))  # no pdir: nothing is above the served folder
            below = dict(client.mlsd("sub"))
            self.assertEqual(sorted(below), [".", "..", "inner.txt"])
            self.assertEqual(below["."]["type"], "cdir")
            self.assertEqual((below[".."]["type"], below[".."]["modify"]), ("pdir", MODIFY))
            self.assertEqual(below["inner.txt"], {"type": "file", "size": "5", "modify": MODIFY})

            client.cwd("sub")
            self.assertEqual(sorted(dict(client.mlsd())), [".", "..", "inner.txt"])
            self.assertEqual(sorted(dict(client.mlsd(".."))), [".", "a.bin", "sub", "two words.txt"])
        self.server.wait_closed(1)
        self.assertCounters(0, 0)  # listings are no downloads

    def test_mlst_answers_on_the_control_connection(self):
        with self.server.ftp() as client:
            cases = [
                ("MLST a.bin", "250-Listing /a.bin\n type=file;size=3000;modify=%s; /a.bin\n250 End" % MODIFY),
                ("MLST /sub/../two words.txt",
                 "250-Listing /two words.txt\n type=file;size=2;modify=%s; /two words.txt\n250 End" % MODIFY),
                ("MLST sub", "250-Listing /sub\n type=dir;modify=%s; /sub\n250 End" % MODIFY),
                ("MLST", "250-Listing /\n type=dir;modify=%s; /\n250 End" % MODIFY),
            ]
            for line, expected in cases:
                with self.subTest(line):
                    self.assertEqual(code(client, line), expected)

    def test_opts_mlst_chooses_the_facts_and_feat_shows_them(self):
        with self.server.ftp() as client:
            features = client.sendcmd("FEAT").splitlines()
            for feature in (" MLST type*;size*;modify*;", " MFMT", " MDTM", " SIZE", " REST STREAM", " EPSV"):
                self.assertIn(feature, features)
            self.assertNotIn(" UTF8", features)  # names are in the ANSI code page

            self.assertEqual(client.sendcmd("OPTS MLST size;Modify;perm;"), "200 MLST OPTS size;modify;")
            self.assertIn(" MLST type;size*;modify*;", client.sendcmd("FEAT").splitlines())
            self.assertIn(" size=3000;modify=%s; /a.bin" % MODIFY, client.sendcmd("MLST a.bin").splitlines())
            lines = []
            client.retrlines("MLSD sub", lines.append)
            self.assertEqual(sorted(lines), ["modify=%s; ." % MODIFY, "modify=%s; .." % MODIFY,
                                             "size=5;modify=%s; inner.txt" % MODIFY])
            self.assertEqual(client.sendcmd("OPTS MLST"), "200 MLST OPTS")
            self.assertEqual(client.sendcmd("OPTS MLST type;"), "200 MLST OPTS type;")
            self.assertEqual(code(client, "OPTS UTF8 ON")[:3], "502")

    def test_what_mlsd_and_mlst_refuse(self):
        cases = [
            ("MLSD a.bin", "501"),  # a file: MLST describes it
            ("MLSD missing", "550"),
            ("MLST missing.txt", "550"),
            ("MLSD ..", "550"),
            ("MLSD /../..", "550"),
            ("MLST ../outside.txt", "550"),
            ("MLSD C:\\", "550"),
            ("MLST sub\\inner.txt", "550"),
            ("MLST a.bin:stream", "550"),
            ("MLST NUL", "550"),
        ]
        with open(os.path.join(self.server.workdir, "outside.txt"), "wb") as out:
            out.write(b"outside")
        with self.server.ftp() as client:
            for line, expected in cases:
                with self.subTest(line):
                    if line.startswith("MLSD"):
                        try:
                            client.retrlines(line, lambda _: self.fail("a listing came"))
                            reply = "226"
                        except ftplib.Error as error:
                            reply = str(error)
                    else:
                        reply = code(client, line)
                    self.assertEqual(reply[:3], expected, reply)
            self.assertEqual(client.sendcmd("NOOP")[:3], "200")


class ModifyTimes(ServerTestCase):

    def test_mfmt_and_mdtm_with_a_time_set_the_utc_time_mdtm_reads(self):
        server = self.start_server(files={"sub/two words.txt": b"tw"})
        with server.ftp() as client:
            store(client, "up.bin", b"uploaded")
            cases = [
                ("MFMT 20200102030405 up.bin", "213 Modify=20200102030405; up.bin", "up.bin"),
                ("MDTM 20190807060504 up.bin", "213 Modify=20190807060504; up.bin", "up.bin"),
                ("MFMT 20240229235959 /sub/two words.txt", "213 Modify=20240229235959; /sub/two words.txt",
                 "sub/two words.txt"),
                ("MFMT 20230405060708.250 up.bin", "213 Modify=20230405060708; up.bin", "up.bin"),
            ]
            for line, expected, name in cases:
                with self.subTest(line):
                    self.assertEqual(client.sendcmd(line), expected)
                    when = expected.split("=")[1][:14]
                    self.assertEqual(client.sendcmd("MDTM " + name), "213 " + when)
                    stamp = calendar.timegm(tuple(int(when[a:b]) for a, b in
                                                  ((0, 4), (4, 6), (6, 8), (8, 10), (10, 12), (12, 14))))
                    self.assertEqual(os.stat(os.path.join(server.root, name)).st_mtime, stamp)
        self.assertEqual(server.file("up.bin"), b"uploaded")

    def test_the_reply_gives_the_time_the_file_system_kept(self):
        server = self.start_server(files={"f.txt": b"f"})
        path = os.path.join(server.root, "f.txt")
        # A file time of 0 (1601-01-01 00:00:00) means "leave it" to Windows;
        # a file system holds a range of its own (ext4 1901 to 2446, FAT
        # 1980 to 2107 in steps of 2 s) and clamps or rounds to it.
        cases = [("MFMT", "16010101000000", MODIFY), ("MDTM", "16010101000000", MODIFY),
                 ("MFMT", "16010101000001", None), ("MFMT", "18000101000000", None),
                 ("MFMT", "99991231235959", None), ("MDTM", "99991231235959", None),
                 ("MFMT", "20230405060709", None)]
        with server.ftp() as client:
            for verb, asked, left in cases:
                with self.subTest(verb=verb, asked=asked):
                    os.utime(path, (STAMP, STAMP))
                    reply = client.sendcmd("%s %s f.txt" % (verb, asked))
                    kept = time.strftime("%Y%m%d%H%M%S", time.gmtime(os.stat(path).st_mtime))
                    self.assertEqual(reply, "213 Modify=%s; f.txt" % kept)
                    self.assertEqual(client.sendcmd("MDTM f.txt"), "213 " + kept)
                    if left:
                        self.assertEqual(kept, left)

    def test_a_name_that_starts_like_a_time_is_read_not_set(self):
        server = self.start_server(files={"20180101000000 x.txt": b"x", "x.txt": b"y"})
        for name in ("20180101000000 x.txt", "x.txt"):
            os.utime(os.path.join(server.root, name), (STAMP, STAMP))
        with server.ftp() as client:
            self.assertEqual(client.sendcmd("MDTM 20180101000000 x.txt"), "213 " + MODIFY)
        self.assertEqual(os.stat(os.path.join(server.root, "x.txt")).st_mtime, STAMP)

    def test_what_setting_a_time_refuses(self):
        server = self.start_server(files={"f.txt": b"f", "sub/g.txt": b"g"})
        outside = os.path.join(server.workdir, "outside.txt")
        with open(outside, "wb") as out:
            out.write(b"outside")
        for path in (outside, os.path.join(server.root, "f.txt")):
            os.utime(path, (STAMP, STAMP))
        cases = [
            ("MFMT 20200102030405 missing.txt", "550"),
            ("MFMT 20200102030405 sub", "550"),  # a folder
            ("MFMT 20201302030405 f.txt", "501"),  # month 13
            ("MFMT 20230229000000 f.txt", "501"),  # no leap day in 2023
            ("MFMT f.txt", "501"),
            ("MFMT 20200102030405", "501"),
            ("MFMT 20200102030405 ../outside.txt", "550"),
            ("MDTM 20200102030405 ../outside.txt", "550"),
            ("MFMT 20200102030405 " + outside.replace("/", "\\"), "550"),
            ("MFMT 20200102030405 f.txt:stream", "550"),
            # Not a time: read as a name, which is not there.
            ("MDTM 20201302030405 f.txt", "550"),
        ]
        with server.ftp() as client:
            for line, expected in cases:
                with self.subTest(line):
                    self.assertEqual(code(client, line)[:3], expected)
        # A client that may only read may not change a time either.
        reader = self.start_server(options=["--anonymous"], files={"f.txt": b"f"})
        os.utime(os.path.join(reader.root, "f.txt"), (STAMP, STAMP))
        with reader.ftp("anonymous", "guest") as client:
            for line in ("MFMT 20200102030405 f.txt", "MDTM 20200102030405 f.txt"):
                self.assertEqual(code(client, line)[:3], "550", line)
        for path in (outside, os.path.join(server.root, "f.txt"), os.path.join(reader.root, "f.txt")):
            self.assertEqual(os.stat(path).st_mtime, STAMP, path)


class Renames(ServerTestCase):

    def test_renames_inside_the_served_folder(self):
        server = self.start_server(files={"a.txt": b"a", "dir/inner.txt": b"inner"})
        with server.ftp() as client:
            cases = [
                ("a.txt", "b.txt"),
                ("b.txt", "dir/b.txt"),  # into a folder
                ("/dir", "/moved dir"),  # a folder, with what it holds
                ("moved dir/b.txt", "moved dir/../b again.txt"),  # ".." that stays inside
            ]
            for source, target in cases:
                with self.subTest(source=source, target=target):
                    self.assertEqual(client.sendcmd("RNFR " + source)[:3], "350")
                    self.assertEqual(client.sendcmd("RNTO " + target)[:3], "250")
        self.assertEqual(sorted(os.listdir(server.root)), ["b again.txt", "moved dir"])
        self.assertEqual(server.file("b again.txt"), b"a")
        self.assertEqual(server.file("moved dir/inner.txt"), b"inner")

    def test_what_a_rename_refuses(self):
        server = self.start_server(files={"a.txt": b"a", "taken.txt": b"taken", "dir/inner.txt": b"inner"})
        outside = os.path.join(server.workdir, "outside.txt")
        with open(outside, "wb") as out:
            out.write(b"outside")
        # Each case is a sequence of (command, expected code).
        cases = [
            ("onto an existing file", [("RNFR a.txt", "350"), ("RNTO taken.txt", "550")]),
            ("onto an existing folder", [("RNFR a.txt", "350"), ("RNTO dir", "550")]),
            # Windows takes names that differ only in case for one name.
            ("onto an existing name in other case", [("RNFR a.txt", "350"), ("RNTO TAKEN.TXT", "550")]),
            ("onto the served folder", [("RNFR a.txt", "350"), ("RNTO /", "550")]),
            ("out of the folder", [("RNFR a.txt", "350"), ("RNTO ../escaped.txt", "550")]),
            ("out by a Windows path", [("RNFR a.txt", "350"),
                                       ("RNTO " + os.path.join(server.workdir, "e.txt").replace("/", "\\"), "550")]),
            ("onto a stream", [("RNFR a.txt", "350"), ("RNTO taken.txt:hidden", "550")]),
            ("onto a device", [("RNFR a.txt", "350"), ("RNTO COM1.txt", "550")]),
            ("into a missing folder", [("RNFR a.txt", "350"), ("RNTO none/a.txt", "550")]),
            ("a folder into itself", [("RNFR dir", "350"), ("RNTO dir/deeper", "550")]),
            ("from outside", [("RNFR ../outside.txt", "550"), ("RNTO stolen.txt", "503")]),
            ("from nothing", [("RNFR missing.txt", "550"), ("RNTO found.txt", "503")]),
            ("the served folder itself", [("RNFR /", "550")]),
            ("RNTO alone", [("RNTO b.txt", "503")]),
            ("RNTO twice", [("RNFR a.txt", "350"), ("RNTO taken.txt", "550"), ("RNTO b.txt", "503")]),
            ("another command between", [("RNFR a.txt", "350"), ("NOOP", "200"), ("RNTO b.txt", "503")]),
        ]
        with server.ftp() as client:
            for case, steps in cases:
                with self.subTest(case):
                    for line, expected in steps:
                        self.assertEqual(code(client, line)[:3], expected, line)
        self.assertEqual(sorted(os.listdir(server.root)), ["a.txt", "dir", "taken.txt"])
        self.assertEqual(sorted(os.listdir(os.path.join(server.root, "dir"))), ["inner.txt"])
        self.assertEqual((server.file("a.txt"), server.file("taken.txt")), (b"a", b"taken"))
        self.assertEqual(sorted(os.listdir(server.workdir)), ["accounts.txt", "activity.log", "hook", "outside.txt",
                                                              "root"])

        reader = self.start_server(options=["--anonymous"], files={"a.txt": b"a"})
        with reader.ftp("anonymous", "guest") as client:
            self.assertEqual(code(client, "RNFR a.txt")[:3], "550")
            self.assertEqual(code(client, "RNTO b.txt")[:3], "503")
        self.assertTrue(reader.has_file("a.txt"))


if __name__ == "__main__":
    unittest.main()
