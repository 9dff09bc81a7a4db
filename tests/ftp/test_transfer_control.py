"""What the control connection does while data moves, and APPE: ABOR ends a
transfer at once, a data connection that stops moving is ended, other
commands wait or are refused, and every cut-short transfer is counted for
what moved."""

import ftplib
import io
import os
import socket
import unittest

from ftp_harness import ServerTestCase, fetch, names_file, payload, store

BIG = 32 << 20  # more than any socket buffer holds, so a transfer is still running when the test acts


def read_at_least(data, size):
    got = 0
    while got < size:
        chunk = data.recv(65536)
        if not chunk:
            raise AssertionError("the data connection ended after %d bytes" % got)
        got += len(chunk)
    return got


def drain(data):
    got = 0
    while True:
        try:
            chunk = data.recv(1 << 20)
        except ConnectionResetError:
            return got
        if not chunk:
            return got
        got += len(chunk)


class AbortedTransfers(ServerTestCase):

    def setUp(self):
        super().setUp()
        self.big = payload(BIG, "big")
        self.server = self.start_server(files={"big.bin": self.big, "small.bin": b"small"})

    def session(self):
        raw = self.server.raw()
        raw.login()
        self.assertEqual(raw.command("TYPE I")[:3], "200")
        return raw

    def test_abor_ends_a_download_the_client_does_not_read(self):
        # The data stays open and unread, so the server is stuck sending
        # unless it reads the control connection meanwhile.
        forms = [
            ("a plain ABOR line", lambda control: control.send(b"ABOR\r\n")),
            # What ftplib and others send: Telnet IP, then the sync as urgent data.
            ("Telnet interrupt and sync", lambda control: (control.sock.send(b"\xff\xf4\xff", socket.MSG_OOB),
                                                           control.send(b"\xf2ABOR\r\n"))),
        ]
        counted = 0
        for number, (form, send_abort) in enumerate(forms):
            with self.subTest(form):
                raw = self.session()
                data = raw.passive()
                self.assertEqual(raw.command("RETR big.bin")[:3], "150")
                got = read_at_least(data, 1 << 20)
                send_abort(raw)
                self.assertEqual(raw.reply(), "426 Transfer aborted.")
                self.assertEqual(raw.reply(), "226 Abort successful.")
                got += drain(data)  # the server has closed its end
                # The session goes on.
                data = raw.passive()
                self.assertEqual(raw.command("RETR small.bin")[:3], "150")
                self.assertEqual(drain(data), 5)
                self.assertEqual(raw.reply(), "226 Transfer complete.")
                raw.command("QUIT")
                self.server.wait_closed(number + 1)
                sent = [t.size for t in self.server.transfers()][-2:]
                self.assertTrue(got <= sent[0] < BIG, (got, sent))
                self.assertEqual(sent[1], 5)
                counted += sum(sent)
                self.assertCounters(0, counted)

    def test_abor_ends_an_upload_and_the_bytes_received_are_counted(self):
        raw = self.session()
        data = raw.passive()
        self.assertEqual(raw.command("STOR part.bin")[:3], "150")
        data.sendall(self.big[: 1 << 20])  # and the data connection stays open
        part = os.path.join(self.server.root, "part.bin")
        self.server.wait_until(lambda: os.path.exists(part) and os.path.getsize(part) > 0, "the first bytes written")
        raw.send(b"ABOR\r\n")
        self.assertEqual(raw.reply(), "426 Transfer aborted.")
        self.assertEqual(raw.reply(), "226 Abort successful.")
        raw.command("QUIT")
        self.server.wait_closed(1)
        [received] = self.server.transfers()
        self.assertEqual(received.direction, "Received")
        self.assertTrue(0 < received.size <= 1 << 20, received)
        self.assertEqual(self.server.file("part.bin"), self.big[: received.size])
        self.assertCounters(received.size, 0)

    def test_abor_in_one_send_with_its_transfer_ends_it_before_a_byte_moves(self):
        # The ABOR is read off the socket with the command before it, so
        # the socket shows nothing more while the transfer runs.
        aborted = ["426 Transfer aborted.", "226 Abort successful."]
        cases = [
            ("download", b"RETR big.bin\r\nABOR\r\n", ["150"] + aborted, ("Sent", 0)),
            ("download, NOOP between", b"RETR big.bin\r\nNOOP\r\nABOR\r\n", ["150", "200 OK."] + aborted,
             ("Sent", 0)),
            # Bytes already wait on the data connection; the file there is kept.
            ("upload over a file", b"STOR small.bin\r\nABOR\r\n", ["150"] + aborted, ("Received", 0)),
            ("listing", b"LIST\r\nABOR\r\n", ["150"] + aborted, None),
        ]
        expected = []
        for name, commands, replies, transfer in cases:
            with self.subTest(name):
                raw = self.session()
                data = raw.passive()
                if commands.startswith(b"STOR"):
                    data.sendall(b"not to be written")
                raw.send(commands)
                self.assertEqual(drain(data), 0)
                got = [raw.reply() for _ in replies]
                self.assertEqual([line[:len(want)] for line, want in zip(got, replies)], replies, got)
                self.assertEqual(raw.command("NOOP")[:3], "200")  # the session goes on
                raw.command("QUIT")
                if transfer:
                    expected.append(transfer)
        self.server.wait_closed(len(cases))
        self.assertEqual([(t.direction, t.size) for t in self.server.transfers()], expected)
        self.assertEqual(self.server.file("small.bin"), b"small")
        self.assertCounters(0, 0)

    def test_quit_in_one_send_with_its_transfer_waits_for_it_and_ends_the_session(self):
        raw = self.session()
        data = raw.passive()
        raw.send(b"RETR small.bin\r\nQUIT\r\nDELE small.bin\r\n")
        self.assertEqual(drain(data), 5)
        self.assertEqual([raw.reply()[:3], raw.reply(), raw.reply()], ["150", "226 Transfer complete.", "221 Goodbye."])
        self.assertTrue(raw.closed())
        self.server.wait_closed(1)
        self.assertTrue(self.server.has_file("small.bin"), "a command after QUIT ran")
        self.assertCounters(0, 5)

    def test_commands_during_a_transfer_wait_or_are_refused(self):
        raw = self.session()
        data = raw.passive()
        self.assertEqual(raw.command("RETR big.bin")[:3], "150")
        read_at_least(data, 1 << 20)
        # Answered while the transfer is held up by the unread data.
        self.assertEqual(raw.command("NOOP")[:4], "200 ")  # a keep-alive
        for line in ("SIZE small.bin", "RETR small.bin", "PASV"):
            self.assertEqual(raw.command(line)[:4], "503 ", line)
        # QUIT is answered after the transfer's own reply.
        raw.send(b"QUIT\r\n")
        got = (1 << 20) + drain(data)
        self.assertEqual(raw.reply(), "226 Transfer complete.")
        self.assertEqual(raw.reply(), "221 Goodbye.")
        self.assertTrue(raw.closed())
        self.server.wait_closed(1)
        self.assertLessEqual(got, BIG)
        self.assertCounters(0, BIG)

    def test_abor_with_no_transfer_running(self):
        raw = self.session()
        self.assertEqual(raw.command("ABOR")[:3], "226")
        data = raw.passive()
        self.assertEqual(raw.command("RETR small.bin")[:3], "150")
        self.assertEqual(drain(data), 5)
        self.assertEqual(raw.reply(), "226 Transfer complete.")
        self.assertEqual(raw.command("ABOR")[:3], "226")  # the transfer was over: one reply only
        self.assertEqual(raw.command("NOOP")[:3], "200")


class IdleDataConnection(ServerTestCase):

    def test_a_data_connection_that_moves_nothing_is_ended_and_counted(self):
        big = payload(BIG, "idle")
        server = self.start_server(options=["--idle-timeout", "2"], files={"big.bin": big})
        raw = server.raw()
        raw.login()
        data = raw.passive()
        self.assertEqual(raw.command("RETR big.bin")[:3], "150")
        got = read_at_least(data, 1 << 20)  # then the client stops reading
        self.assertEqual(raw.reply(), "426 No data moved for 2 seconds; transfer aborted.")
        got += drain(data)

        raw = server.raw()
        raw.login()
        data = raw.passive()
        self.assertEqual(raw.command("STOR stalled.bin")[:3], "150")
        data.sendall(big[:100000])  # then the client sends nothing more
        self.assertEqual(raw.reply(), "426 No data moved for 2 seconds; transfer aborted.")

        server.wait_closed(2)  # the control connections time out too, afterwards
        sent, received = server.transfers()
        self.assertEqual((sent.direction, received.direction), ("Sent", "Received"))
        self.assertTrue(got <= sent.size < BIG, (got, sent))
        self.assertEqual(received.size, 100000)
        self.assertEqual(server.file("stalled.bin"), big[:100000])
        self.assertCounters(100000, sent.size)


class AppendUploads(ServerTestCase):

    def test_appe_adds_to_the_end_and_is_counted_as_an_upload(self):
        server = self.start_server(files={"log.txt": b"first\n"})
        more = payload(5000, "more")
        with server.ftp() as client:
            client.storbinary("APPE log.txt", io.BytesIO(b"second\n"))
            client.storbinary("APPE new.bin", io.BytesIO(more))  # made when missing
            client.storbinary("APPE new.bin", io.BytesIO(b""))
            self.assertEqual(fetch(client, "log.txt"), b"first\nsecond\n")
        self.assertEqual(server.file("new.bin"), more)
        server.wait_closed(1)
        transfers = server.transfers()
        self.assertEqual([(t.direction, t.size) for t in transfers],
                         [("Received", 7), ("Received", 5000), ("Received", 0), ("Sent", 13)])
        self.assertTrue(names_file(transfers[0].file, "log.txt"), transfers[0])
        self.assertCounters(5007, 13)

    def test_appe_is_refused_past_the_upload_limit(self):
        server = self.start_server(ini={"Upload": {"UploadFlowLimit": "1000", "UploadBlockMsg": "Upload quota used up"}},
                                   files={"log.txt": b"first\n"})
        with server.ftp() as client:
            client.storbinary("APPE log.txt", io.BytesIO(b"x" * 1001))  # the count is not over yet
            with self.assertRaises(ftplib.error_perm) as refusal:
                client.storbinary("APPE log.txt", io.BytesIO(b"refused"))
            self.assertEqual(str(refusal.exception), "550 Upload quota used up")
            with self.assertRaises(ftplib.error_perm):
                client.storbinary("APPE other.bin", io.BytesIO(b"refused"))
        server.wait_for_notices("[TavikHook] Upload Command Is Blocked", 2)
        self.assertEqual(server.file("log.txt"), b"first\n" + b"x" * 1001)
        self.assertFalse(server.has_file("other.bin"))
        server.wait_closed(1)
        self.assertEqual([(t.direction, t.size) for t in server.transfers()], [("Received", 1001)])
        self.assertCounters(1001, 0)


if __name__ == "__main__":
    unittest.main()
