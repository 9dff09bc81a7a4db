"""Uploads and downloads through curl and ftplib: the bytes arrive intact,
the counters grow by exactly what moved, and the activity log tells the
session's story in order."""

import ftplib
import os
import unittest

from ftp_harness import DEFAULT_USER, ServerTestCase, fetch, names_file, parse_line, payload, store


class CurlTransfers(ServerTestCase):

    def test_upload_then_download_in_each_passive_mode(self):
        server = self.start_server()
        modes = [("EPSV first, curl's default", [], "EPSV"), ("PASV only", ["--disable-epsv"], "PASV")]
        uploaded = downloaded = connections = 0
        for number, (mode, flags, verb) in enumerate(modes):
            with self.subTest(mode):
                data = payload(70001 + number, mode)
                name = "curl-%d.bin" % number
                local = os.path.join(self.workdir, name)
                with open(local, "wb") as out:
                    out.write(data)
                sent = server.curl(*flags, "-T", local, server.url())
                self.assertEqual(sent.returncode, 0, sent.stderr)
                self.assertIn("> " + verb, sent.stderr.decode("latin-1"))
                self.assertEqual(server.file(name), data)

                back = os.path.join(self.workdir, "back-" + name)
                got = server.curl(*flags, server.url(name), "-o", back)
                self.assertEqual(got.returncode, 0, got.stderr)
                with open(back, "rb") as copy:
                    self.assertEqual(copy.read(), data)

                uploaded += len(data)
                downloaded += len(data)
                connections += 2
                server.wait_closed(connections)
                self.assertCounters(uploaded, downloaded)
                last = server.transfers()[-2:]
                self.assertEqual([(t.direction, t.size) for t in last],
                                 [("Received", len(data)), ("Sent", len(data))])
                self.assertTrue(all(names_file(t.file, name) for t in last), last)

    def test_resumed_download_completes_the_partial_file(self):
        data = payload(90000, "resume")
        server = self.start_server(files={"resume.bin": data})
        partial = os.path.join(self.workdir, "resume.bin")
        with open(partial, "wb") as out:
            out.write(data[:20000])
        got = server.curl("-C", "-", server.url("resume.bin"), "-o", partial)
        self.assertEqual(got.returncode, 0, got.stderr)
        with open(partial, "rb") as done:
            self.assertTrue(done.read() == data, "the resumed file is whole")
        server.wait_closed(1)
        self.assertCounters(0, 70000)  # only the rest moved
        self.assertEqual([(t.direction, t.size) for t in server.transfers()], [("Sent", 70000)])

    def test_listings_name_the_served_files(self):
        server = self.start_server(files={"alpha.txt": b"a", "beta two.txt": b"bb", "sub/inner.txt": b"c"})
        names = server.curl("--list-only", server.url())
        self.assertEqual(names.returncode, 0, names.stderr)
        self.assertEqual(sorted(names.stdout.decode().splitlines()), ["alpha.txt", "beta two.txt", "sub"])
        listing = server.curl(server.url("sub/"))
        self.assertEqual(listing.returncode, 0, listing.stderr)
        # curl turns the ASCII listing's CR LF into LF.
        self.assertRegex(listing.stdout.decode(), r"^-\S+ +\d+ \S+ \S+ +1 .* inner\.txt\n$")
        server.wait_closed(2)
        self.assertCounters(0, 0)  # listings are no downloads


class FtplibTransfers(ServerTestCase):

    def test_a_restart_offset_holds_until_the_next_transfer(self):
        # Clients send REST before PASV and TYPE as often as right before RETR.
        data = payload(30000, "rest")
        server = self.start_server(files={"r.bin": data})
        control = server.raw()
        try:
            control.login()
            for line, expected in (("REST 10000", "350"), ("TYPE I", "200")):
                self.assertTrue(control.command(line).startswith(expected), line)
            for offset in (10000, 0):  # the offset is spent by the transfer it was for
                channel = control.passive()
                self.assertTrue(control.command("RETR r.bin").startswith("150"))
                received = b"".join(iter(lambda: channel.recv(65536), b""))
                self.assertTrue(control.reply().startswith("226"))
                self.assertEqual(received, data[offset:])
        finally:
            control.close()
        self.assertCounters(0, 20000 + 30000)

    def test_commands_of_a_working_session(self):
        server = self.start_server(files={"sub/seed.txt": b"seed"})
        report = payload(50000, "report")
        inner = payload(4321, "inner")
        words = payload(99, "words")
        with server.ftp() as client:
            store(client, "report.bin", report)
            self.assertIn("report.bin", client.nlst())
            self.assertEqual(client.size("report.bin"), len(report))
            self.assertEqual(fetch(client, "report.bin"), report)
            # A resumed download moves, and counts, only the rest of the file.
            self.assertEqual(fetch(client, "report.bin", rest=20000), report[20000:])

            client.cwd("sub")
            self.assertEqual(client.pwd(), "/sub")
            store(client, "inner.bin", inner)
            client.cwd("..")
            self.assertEqual(client.pwd(), "/")
            self.assertEqual(server.file("sub/inner.bin"), inner)
            self.assertEqual(client.size("/sub/inner.bin"), len(inner))
            client.delete("sub/inner.bin")
            self.assertFalse(server.has_file("sub/inner.bin"))
            with self.assertRaises(ftplib.error_perm):
                client.size("sub/inner.bin")

            # An upload over a longer file replaces it, nothing of the old one stays.
            store(client, "report.bin", report[:100])
            self.assertEqual(server.file("report.bin"), report[:100])
            store(client, "empty.bin", b"")
            self.assertEqual(server.file("empty.bin"), b"")
            self.assertEqual(fetch(client, "empty.bin"), b"")
            store(client, "two words.bin", words)
            self.assertEqual(server.file("two words.bin"), words)
        server.wait_closed(1)

        self.assertCounters(len(report) + len(inner) + 100 + 0 + len(words), len(report) + 30000 + 0)
        self.assertEqual([(t.direction, t.size) for t in server.transfers()],
                         [("Received", 50000), ("Sent", 50000), ("Sent", 30000), ("Received", 4321),
                          ("Received", 100), ("Received", 0), ("Sent", 0), ("Received", 99)])
        self.assertTrue(names_file(server.transfers()[-1].file, "two words.bin"), server.transfers()[-1])

    def test_log_holds_the_session_in_order(self):
        server = self.start_server()
        data = payload(1234, "ordered")
        with server.ftp() as client:
            store(client, "up.bin", data)
            self.assertEqual(fetch(client, "up.bin"), data)
        server.wait_closed(1)

        raw = server.log_bytes()
        self.assertTrue(raw.endswith(b"\r\n"))
        self.assertEqual(raw.count(b"\n"), raw.count(b"\r\n"), "every line ends in CR LF")
        lines = server.log_lines()
        self.assertEqual({(line.connection, line.marker) for line in lines}, {(1, " ")})
        self.assertEqual([(line.level, line.text) for line in lines[:2] + lines[-1:]],
                         [(5, "Connected to 127.0.0.1 (Local address 127.0.0.1)"),
                          (5, "User %s logged in " % DEFAULT_USER),
                          (5, "Closing connection for user %s" % DEFAULT_USER)])
        self.assertEqual([line.level for line in lines[2:-1]], [4, 5])
        self.assertEqual([(t.direction, t.size) for t in server.transfers()],
                         [("Received", 1234), ("Sent", 1234)])
        # Lines that are not notices stay out of the log window.
        self.assertEqual([line for line in map(parse_line, server.stdout()) if line], [])


class CancelledTransfer(ServerTestCase):

    def test_cancelled_download_counts_what_was_sent_and_the_session_goes_on(self):
        big = payload(32 << 20, "cancelled")
        server = self.start_server(files={"big.bin": big, "small.bin": b"small"})
        raw = server.raw()
        raw.login()
        self.assertTrue(raw.command("TYPE I").startswith("200"))
        data = raw.passive()
        self.assertTrue(raw.command("RETR big.bin").startswith("150"))
        got = 0
        while got < 1 << 20:
            got += len(data.recv(65536))
        # As a client's cancel button does: drop the data connection, then ABOR.
        data.close()
        raw.send(b"ABOR\r\n")
        self.assertTrue(raw.reply().startswith("426"))  # for the download
        self.assertIn(raw.reply()[:3], ("225", "226"))  # for the ABOR
        data = raw.passive()
        self.assertTrue(raw.command("RETR small.bin").startswith("150"))
        self.assertEqual(data.recv(100), b"small")
        data.close()
        self.assertTrue(raw.reply().startswith("226"))
        raw.command("QUIT")
        server.wait_closed(1)
        sent = server.transfers(1)
        self.assertEqual([t.direction for t in sent], ["Sent", "Sent"])
        self.assertTrue(got <= sent[0].size < len(big), sent)
        self.assertEqual(sent[1].size, 5)
        self.assertCounters(0, sent[0].size + 5)


if __name__ == "__main__":
    unittest.main()
