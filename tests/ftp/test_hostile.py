"""Hostile clients while a well-behaved one goes on: path escapes, over-long
lines, garbage and clients that vanish mid-transfer end only their own
session, move no byte they should not, and are counted for what moved."""

import ftplib
import os
import re
import socket
import unittest

from ftp_harness import (DEFAULT_USER, WAIT_TIMEOUT, Bystander, ServerTestCase, payload, reset, short_names,
                         store, windows_path)


class HostileClients(ServerTestCase):

    def setUp(self):
        super().setUp()
        self.server = self.start_server(files={"inside.txt": b"inside", "sub/deep.txt": b"deep",
                                               "big.bin": payload(32 << 20, "big")})
        self.outside = os.path.join(self.server.workdir, "outside.txt")
        with open(self.outside, "wb") as out:
            out.write(b"outside the served folder")
        self.bystander = Bystander(self.server)
        self.bystander.start()
        self.bystander.carries_on(1)
        self.extra = {"up": 0, "down": 0}  # what the test's own clients moved

    def tearDown(self):
        """The bystander was never disturbed, the server still takes new
        clients, and the counters hold exactly what moved."""
        self.bystander.carries_on()
        self.bystander.finish()
        self.server.close_clients()
        moved = self.assertStillServing(self.server)
        self.server.wait_closed(len({line.connection for line in self.server.log_lines()
                                     if line.text.startswith("Connected to ")}))
        self.assertCounters(self.bystander.uploaded + moved + self.extra["up"],
                            self.bystander.downloaded + moved + self.extra["down"])

    def wait_for_close(self, connection):
        self.server.wait_for_log(lambda line: line.connection == connection and
                                 line.text.startswith("Closing connection"), "the close of %d" % connection)

    def logged_in_raw(self):
        """A raw client logged in as alice, and its connection number: that of
        the next login line of alice, since nothing else logs in meanwhile."""
        def logins():
            return [line.connection for line in self.server.log_lines()
                    if line.text == "User %s logged in " % DEFAULT_USER]
        before = len(logins())
        raw = self.server.raw()
        raw.login()
        self.server.wait_until(lambda: len(logins()) > before, "alice's login")
        return raw, logins()[before]

    def test_paths_that_leave_the_served_folder_are_refused(self):
        outside = windows_path(self.outside)
        created = os.path.join(self.server.workdir, "created.txt")
        # (current folder, command, expected reply code)
        cases = [
            ("/", "RETR ../outside.txt", "550"),
            ("/", "RETR /../outside.txt", "550"),
            ("/", "RETR sub/../../outside.txt", "550"),
            ("/sub", "RETR ../../outside.txt", "550"),
            ("/", "RETR ..\\outside.txt", "550"),
            ("/", "RETR \\inside.txt", "550"),
            ("/", "RETR C:\\windows\\win.ini", "550"),
            ("/", "RETR C:/windows/win.ini", "550"),
            ("/", "RETR " + outside, "550"),
            ("/", "RETR /" + outside.replace("\\", "/"), "550"),
            ("/", "SIZE /../../etc/passwd", "550"),
            ("/", "SIZE ../outside.txt", "550"),
            ("/", "MDTM ../outside.txt", "550"),
            ("/", "MDTM 20200102030405 ../outside.txt", "550"),
            ("/", "MFMT 20200102030405 " + outside, "550"),
            ("/", "MLST ../outside.txt", "550"),
            ("/", "MLSD ..", "550"),
            ("/sub", "MLSD ../..", "550"),
            ("/", "RNFR ../outside.txt", "550"),
            ("/", "RNFR " + outside, "550"),
            ("/", "NLST ..", "550"),
            ("/", "LIST ../", "550"),
            ("/", "CWD ..", "550"),
            ("/", "CWD /..", "550"),
            ("/sub", "CWD ../..", "550"),
            ("/", "CWD C:\\", "550"),
            ("/", "STOR ../created.txt", "550"),
            ("/", "STOR " + windows_path(created), "550"),
            ("/", "STOR sub\\..\\..\\created.txt", "550"),
            ("/", "APPE ../created.txt", "550"),
            ("/", "APPE " + windows_path(created), "550"),
            ("/", "DELE ../outside.txt", "550"),
            ("/", "DELE " + outside, "550"),
            ("/", "MKD ../created", "550"),
            ("/", "RMD ..", "550"),
            # Names Windows reads as something else: a stream, a wildcard, a device.
            ("/", "STOR inside.txt:hidden", "550"),
            ("/", "RETR inside.txt::$DATA", "550"),
            ("/", "STOR a*b.txt", "550"),
            ("/", "STOR NUL", "550"),
            ("/", "RETR aux.txt", "550"),
            ("/", "RETR CON", "550"),
            # ".." that stays inside is a path like any other.
            ("/", "SIZE sub/../inside.txt", "213"),
            ("/sub", "SIZE ../inside.txt", "213"),
            ("/sub", "RETR /sub/../inside.txt", "226"),
            ("/sub", "CWD ..", "250"),
        ]

        def listings():  # the bystander's own files come and go
            inside = [name for name in os.listdir(self.server.root) if not name.startswith("bystander-")]
            return sorted(os.listdir(self.server.workdir)), sorted(inside)
        before = listings()
        with self.server.ftp() as client:
            for folder, command, expected in cases:
                with self.subTest(command, folder=folder):
                    client.cwd(folder)
                    reply, data = self.run_command(client, command)
                    self.assertEqual(reply[:3], expected, reply)
                    if expected == "550":
                        self.assertEqual(data, b"")
                        self.assertEqual(client.pwd(), folder)
        self.assertEqual(listings(), before)
        with open(self.outside, "rb") as kept:
            self.assertEqual(kept.read(), b"outside the served folder")
        self.extra["down"] += len(b"inside")

    def run_command(self, client, command):
        """The reply to command and what came over its data connection."""
        try:
            if command.split()[0] not in ("RETR", "STOR", "APPE", "LIST", "NLST", "MLSD"):
                return client.sendcmd(command), b""
            data = client.transfercmd(command)
            received = b""
            if command.split()[0] not in ("STOR", "APPE"):
                while True:
                    chunk = data.recv(65536)
                    if not chunk:
                        break
                    received += chunk
            data.close()
            return client.voidresp(), received
        except ftplib.Error as refusal:
            return str(refusal), b""

    def test_overlong_command_lines_end_only_their_connection(self):
        cases = [
            ("a 5000-byte line", b"A" * 5000 + b"\r\n"),
            ("a NOOP of 3000 bytes with no line end", b"NOOP " + b"x" * 3000),
            ("a megabyte with no line end", b"x" * (1 << 20)),
        ]
        for case, data in cases:
            with self.subTest(case):
                raw = self.server.raw()
                try:
                    raw.send(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the server already closed on the first kilobyte
                self.assertTrue(raw.reply().startswith("500"))
                self.assertTrue(raw.closed())
                self.bystander.carries_on()
        # Up to the limit a line is served: 4 + 1000 bytes that name "/".
        raw = self.server.raw()
        raw.login()
        self.assertTrue(raw.command("CWD " + "/." * 500).startswith("250"))
        self.assertEqual(raw.command("PWD")[:8], '257 "/" ')

    def test_garbage_gets_errors_and_harms_no_one(self):
        cases = [
            ("control and high bytes", b"\x00\x01\x02\x7f\x80\xfe\xff\r\n"),
            ("telnet interrupt and sync", b"\xff\xf4\xff\xf2\r\n"),
            ("a NUL inside a command", b"RE\x00TR inside.txt\r\n"),
            ("bare line feeds", b"\n\n\n"),
            ("a flood of nonsense", b"\x9b\x1b[31mXYZZY PLUGH\r\n" * 1000),
        ]
        for case, data in cases:
            with self.subTest(case):
                raw = self.server.raw()
                raw.login()
                raw.send(data + b"NOOP\r\n")
                replies = []
                try:
                    while not replies or not replies[-1].startswith("200"):
                        replies.append(raw.reply())
                except (EOFError, ConnectionResetError):
                    pass  # ending the session of such a client is fine too
                answers = replies[:-1] if replies and replies[-1].startswith("200") else replies
                # Refusals only: nothing a garbled line asked for was done.
                self.assertEqual([reply for reply in answers if reply[:1] not in "45"], [], case)
                self.bystander.carries_on()
        self.assertEqual([t for t in self.server.transfers() if t.connection != 1], [])

    def test_client_vanishing_mid_upload_is_counted_for_what_arrived(self):
        # (case, bytes sent, how the data connection ends, whether all must arrive).
        # 24 MiB is more than the socket buffers hold, so the server has been
        # reading before the reset comes.
        cases = [
            ("reset in the middle of the data", 24 << 20, reset, False),
            ("data ended, then the control connection reset", 300000, lambda data: data.close(), True),
        ]
        for number, (case, size, end_data, whole) in enumerate(cases):
            with self.subTest(case):
                raw, connection = self.logged_in_raw()
                self.assertTrue(raw.command("TYPE I").startswith("200"))
                data = raw.passive()
                name = "cut-%d.bin" % number
                self.assertTrue(raw.command("STOR " + name).startswith("150"))
                sent = payload(size, name)
                data.sendall(sent)
                end_data(data)
                raw.abort()
                self.wait_for_close(connection)
                received = [t.size for t in self.server.transfers(connection) if t.direction == "Received"]
                self.assertEqual(len(received), 1, self.server.lines_of(connection))
                # A reset throws away what was still in flight; only what the
                # server read counts, and that is what its file holds.
                if whole:
                    self.assertEqual(received[0], len(sent))
                self.assertTrue(0 < received[0] <= len(sent), received)
                if self.server.has_file(name):
                    self.assertTrue(self.server.file(name) == sent[:received[0]], "the file holds what was counted")
                self.extra["up"] += received[0]
                self.bystander.carries_on()

    def test_client_vanishing_mid_download_is_counted_for_what_was_sent(self):
        raw, connection = self.logged_in_raw()
        self.assertTrue(raw.command("TYPE I").startswith("200"))
        data = raw.passive()
        self.assertTrue(raw.command("RETR big.bin").startswith("150"))
        got = 0
        while got < 1 << 20:
            got += len(data.recv(65536))
        reset(data)
        raw.abort()
        self.wait_for_close(connection)
        sent = [t.size for t in self.server.transfers(connection) if t.direction == "Sent"]
        self.assertEqual(len(sent), 1, self.server.lines_of(connection))
        # At least what the client read, and short of the whole file.
        self.assertTrue(got <= sent[0] < 32 << 20, sent)
        self.extra["down"] += sent[0]

    def test_a_stranger_on_the_passive_port_gets_and_gives_nothing(self):
        # The stranger comes from another address and connects first.
        for command, mine in (("RETR inside.txt", None), ("STOR theirs.bin", b"the owner's bytes")):
            with self.subTest(command):
                raw = self.server.raw()
                raw.login()
                self.assertTrue(raw.command("TYPE I").startswith("200"))
                reply = raw.command("PASV")
                port = [int(n) for n in re.search(r"\((\d+(?:,\d+){5})\)", reply).group(1).split(",")]
                address = ("127.0.0.1", port[4] * 256 + port[5])
                stranger = socket.create_connection(address, WAIT_TIMEOUT, source_address=("127.0.0.2", 0))
                if mine:
                    stranger.sendall(b"the stranger's bytes")
                owner = socket.create_connection(address, WAIT_TIMEOUT)
                self.assertTrue(raw.command(command).startswith("150"))
                if mine:
                    owner.sendall(mine)
                    owner.close()
                else:
                    self.assertEqual(read_all(owner), b"inside")
                self.assertTrue(raw.reply().startswith("226"))
                self.assertEqual(read_all(stranger), b"")
                if mine:
                    self.assertEqual(self.server.file("theirs.bin"), mine)
                    self.extra["up"] += len(mine)
                else:
                    self.extra["down"] += len(b"inside")
                raw.command("QUIT")


class ShortNames(ServerTestCase):

    def test_a_short_8_3_name_is_refused_and_the_long_name_served(self):
        files = {"longfilename_probe.bin": b"long file", "Long Folder Name/inner_file_name.txt": b"inner",
                 "REAL~1.TXT": b"a long name that only looks short"}
        server = self.start_server(files=files)
        short = short_names(server.root)
        inner = short_names(os.path.join(server.root, "Long Folder Name"))
        file, folder = short["longfilename_probe.bin"], short["Long Folder Name"]
        refused = ["RETR " + file, "SIZE " + file, "MDTM " + file, "MLST " + file, "DELE " + file,
                   "RNFR " + file, "STOR " + file, "APPE " + file, "MFMT 20200102030405 " + file,
                   "MDTM 20200102030405 " + file, "SIZE " + file.lower(), "CWD " + folder, "MLSD " + folder,
                   "LIST " + folder, "MKD %s/made" % folder, "STOR %s/made.bin" % folder, "RMD " + folder,
                   "SIZE %s/inner_file_name.txt" % folder,
                   "SIZE Long Folder Name/" + inner["inner_file_name.txt"]]
        served = ["SIZE longfilename_probe.bin", "SIZE LONGFILENAME_PROBE.BIN", "SIZE REAL~1.TXT",
                  "SIZE long folder name/inner_file_name.txt", "CWD Long Folder Name"]

        def tree():
            return sorted((path, os.path.getsize(os.path.join(path, name)), os.path.getmtime(os.path.join(path, name)))
                          for path, _, names in os.walk(server.root) for name in names)
        before = tree()
        with server.ftp() as client:
            for command in refused:
                with self.subTest(command):
                    with self.assertRaises(ftplib.error_perm) as refusal:
                        if command.split()[0] in ("RETR", "STOR", "APPE", "LIST", "MLSD"):
                            client.transfercmd(command).close()
                        else:
                            client.sendcmd(command)
                    self.assertEqual(str(refusal.exception),
                                     "550 Use the long name, as listings show it; short 8.3 names are refused.")
                    self.assertEqual(client.pwd(), "/")
            for command in served:
                with self.subTest(command):
                    self.assertEqual(client.sendcmd(command)[:1], "2")
        self.assertEqual(tree(), before)
        server.wait_closed(1)
        self.assertEqual(server.transfers(), [])
        self.assertCounters(0, 0)


def read_all(sock):
    received = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            received += chunk
    except ConnectionResetError:
        pass
    sock.close()
    return received


if __name__ == "__main__":
    unittest.main()
