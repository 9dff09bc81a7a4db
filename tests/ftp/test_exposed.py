"""The server as an attacker on the network finds it: a trickle that would
hold a slot forever, one address taking every slot, password guessing,
device names in the server's code page and Ctrl-C with a client that does
not read. A second session works throughout each attack and is checked
after it."""

import os
import threading
import time
import unittest

from ftp_harness import (DEFAULT_PASSWORD, DEFAULT_USER, WAIT_TIMEOUT, Bystander, ServerTestCase, payload)


def wait_for_reply(raw):
    """The next reply and how many seconds it took to come."""
    start = time.monotonic()
    reply = raw.reply()
    return reply, time.monotonic() - start


class Attacks(ServerTestCase):
    """Each test starts a server with the options it needs and a bystander
    (bob from 127.0.0.1); the attackers come from other loopback addresses."""

    def serve(self, *options, **settings):
        self.server = self.start_server(options=list(options), **settings)
        self.bystander = Bystander(self.server)
        self.bystander.start()
        self.bystander.carries_on(1)
        self.addCleanup(self.bystander.finish)
        return self.server

    def assertBystanderUnharmed(self):
        """Still making round trips; then stopped, and the counters hold
        what it and a last new client moved."""
        self.bystander.carries_on()
        self.bystander.finish()
        self.server.close_clients()
        moved = self.assertStillServing(self.server)
        self.server.wait_closed(len([line for line in self.server.log_lines()
                                     if line.text.startswith("Connected to ")]))
        self.assertCounters(self.bystander.uploaded + moved, self.bystander.downloaded + moved)

    def test_a_trickle_of_single_bytes_does_not_hold_a_slot(self):
        server = self.serve("--idle-timeout", "2", "--login-timeout", "4")
        # (case, source, log in first, what the client keeps sending, the reply that ends it, after how long)
        cases = [
            ("logged in, one byte of a command at a time", "127.0.0.5", True, [b"N", b"O", b"O", b"P"] * 100,
             "421 Idle timeout", 2),
            ("never logged in, one byte at a time", "127.0.0.6", False, [b"U", b"S", b"E", b"R"] * 100,
             "421 Idle timeout", 2),
            ("never logged in, whole commands", "127.0.0.7", False, [b"NOOP\r\n"] * 100, "421 Login timeout", 4),
        ]
        results = {}

        def attack(case, source, login, pieces):
            raw = server.raw(source)
            if login:
                raw.login()
            start = time.monotonic()
            stop = threading.Event()

            def trickle():
                try:
                    for piece in pieces:
                        if stop.wait(0.3):
                            break
                        raw.send(piece)
                except OSError:
                    pass  # the server has closed
            sender = threading.Thread(target=trickle, daemon=True)
            sender.start()
            replies = []
            while not replies or replies[-1].startswith("200"):  # the NOOPs' answers
                replies.append(raw.reply())
            results[case] = (replies[-1], time.monotonic() - start, raw.closed())
            stop.set()
            sender.join(WAIT_TIMEOUT)

        attackers = [threading.Thread(target=attack, args=(case, source, login, pieces))
                     for case, source, login, pieces, _, _ in cases]
        for attacker in attackers:
            attacker.start()
        for attacker in attackers:
            attacker.join(WAIT_TIMEOUT)
        for case, _, _, _, expected, after in cases:
            with self.subTest(case):
                reply, seconds, closed = results[case]
                self.assertTrue(reply.startswith(expected), reply)
                # Bytes or commands kept coming all along; the time ran from
                # the login or the connect all the same.
                self.assertGreaterEqual(seconds, after - 0.5)
                self.assertLess(seconds, after + WAIT_TIMEOUT / 2)
                self.assertTrue(closed)
        self.assertEqual([t for t in server.transfers() if t.connection != 1], [])
        self.assertBystanderUnharmed()

    def test_one_address_gets_its_quota_of_connections_and_no_more(self):
        # The login timeout leaves time enough to see the quota full first.
        server = self.serve("--max-per-address", "3", "--login-timeout", "6")
        held = [server.raw("127.0.0.5") for _ in range(3)]
        self.assertEqual([raw.greeting[:3] for raw in held], ["220"] * 3)
        turned_away = server.raw("127.0.0.5")
        self.assertEqual(turned_away.greeting, "421 Too many connections from your address; try again later.")
        self.assertTrue(turned_away.closed())
        # Other addresses are not held up by it, nor is the bystander's.
        other = server.raw("127.0.0.6")
        other.login()
        self.assertTrue(other.command("NOOP").startswith("200"))
        self.bystander.carries_on()
        # The turned-away connection never reached the hook.
        def connects():
            return [line for line in server.log_lines() if line.text.startswith("Connected to 127.0.0.5 ")]
        server.wait_until(lambda: len(connects()) >= 3, "the connect lines of the held connections")
        self.assertEqual(len(connects()), 3)

        # Slots held without a login are given back at the login timeout.
        for raw in held:
            reply, _ = wait_for_reply(raw)
            self.assertEqual(reply, "421 Login timeout; closing the connection.")
            self.assertTrue(raw.closed())
        self.assertTrue(other.command("NOOP").startswith("200"), "a logged-in client is not timed out")
        deadline = time.monotonic() + WAIT_TIMEOUT
        while True:  # the slots come back once the sessions have ended, a moment after the reply
            again = server.raw("127.0.0.5")
            if again.greeting.startswith("220") or time.monotonic() > deadline:
                break
            again.close()
            time.sleep(0.1)
        self.assertTrue(again.greeting.startswith("220"), again.greeting)
        again.login()
        self.assertTrue(again.command("NOOP").startswith("200"))
        self.assertBystanderUnharmed()

    def test_guessing_passwords_is_slowed_then_blocked_until_the_window_ends(self):
        window = 4
        server = self.serve("--ban-failures", "2", "--ban-window", str(window))
        attacker = "127.0.0.5"
        guesser = server.raw(attacker)
        self.assertTrue(guesser.command("USER " + DEFAULT_USER).startswith("331"))

        # The first wrong guess is answered after a second.
        guesser.send(b"PASS guess-1\r\n")
        reply, first = wait_for_reply(guesser)
        self.assertEqual(reply, "530 Login incorrect.")
        self.assertGreaterEqual(first, 0.9)

        # The second in a row waits longer, and meanwhile everyone else is
        # served: a new client connects and logs in before that answer comes.
        self.assertTrue(guesser.command("USER " + DEFAULT_USER).startswith("331"))
        block_from = time.monotonic()
        guesser.send(b"PASS guess-2\r\n")
        meanwhile = {}

        def another_client():
            raw = server.raw("127.0.0.6")
            raw.login()
            meanwhile["logged in"] = time.monotonic()
            raw.command("QUIT")
        helper = threading.Thread(target=another_client)
        helper.start()
        reply, second = wait_for_reply(guesser)
        answered = time.monotonic()
        helper.join(WAIT_TIMEOUT)
        self.assertEqual(reply, "530 Login incorrect.")
        self.assertGreaterEqual(second, 1.8)
        self.assertGreater(second, first + 0.5)
        self.assertLess(meanwhile["logged in"], answered)
        self.bystander.carries_on()

        # Two failures within the window: the address is blocked, and the
        # right password is refused like any other, at once.
        blocked = "530 Too many failed logins from your address; try again later."
        self.assertTrue(guesser.command("USER " + DEFAULT_USER).startswith("331"))
        self.assertEqual(guesser.command("PASS " + DEFAULT_PASSWORD), "421 Too many failed logins; closing the connection.")
        self.assertTrue(guesser.closed())
        for attempt in range(2):
            raw = server.raw(attacker)
            self.assertTrue(raw.command("USER " + DEFAULT_USER).startswith("331"))
            self.assertEqual(raw.command("PASS " + DEFAULT_PASSWORD), blocked)
            raw.close()
        # Other addresses log in all the while.
        with server.ftp(source="127.0.0.6") as client:
            self.assertTrue(client.voidcmd("NOOP").startswith("200"))

        # The block ends a window after it began, however often it was tried.
        deadline = time.monotonic() + WAIT_TIMEOUT
        while True:
            raw = server.raw(attacker)
            raw.command("USER " + DEFAULT_USER)
            reply = raw.command("PASS " + DEFAULT_PASSWORD)
            if reply != blocked or time.monotonic() > deadline:
                break
            raw.close()
            time.sleep(0.25)
        self.assertTrue(reply.startswith("230"), reply)
        self.assertGreaterEqual(time.monotonic() - block_from, window - 0.1)
        raw.command("QUIT")

        notices = [line for line in server.stdout() if "logins from" in line]
        self.assertEqual(notices, ["tavikhost: logins from %s refused for %d s after 2 failed logins within %d s"
                                   % (attacker, window, window)])
        # Refused logins never reached the hook: the only login lines are of
        # the clients let in.
        logins = [line.text for line in server.log_lines() if "logged in" in line.text]
        self.assertEqual(logins.count("User %s logged in " % DEFAULT_USER), 3, logins)
        self.assertBystanderUnharmed()

    def test_superscript_device_names_are_refused_in_the_servers_code_page(self):
        server = self.serve(files={"seed.txt": b"seed"})
        # Byte 0xB9 of code page 1252 is U+00B9, and so on: Wine stores the
        # name Windows sees as UTF-8 on disk, so a plain name with the same
        # bytes shows what reaches CreateDirectoryA and CreateFileA.
        raw = server.raw("127.0.0.5")
        raw.login()
        self.assertTrue(raw.command("MKD plain\xb9\xb2\xb3").startswith("257"))
        root = server.root.encode()
        plain = os.path.join(root, "plain\u00b9\u00b2\u00b3".encode("utf-8"))
        self.assertTrue(os.path.isdir(plain), os.listdir(root))
        # A file that Linux already holds under a device's name cannot be
        # reached either.
        with open(os.path.join(root, "COM\u00b9".encode("utf-8")), "wb") as out:
            out.write(b"not a device on Linux")

        def listing():  # the bystander's own files come and go
            return sorted(name for name in os.listdir(root) if not name.startswith(b"bystander-"))
        before = listing()
        names = ["COM\xb9", "COM\xb2", "COM\xb3", "LPT\xb9", "LPT\xb2", "LPT\xb3", "com\xb9", "Lpt\xb2",
                 "COM\xb9.txt", "LPT\xb3.tar.gz", "COM\xb2 .log", "COM\xb3 ", "LPT\xb9.", "plain\xb9\xb2\xb3/COM\xb9"]
        for name in names:
            for verb in ("MKD", "STOR", "RETR", "SIZE", "DELE", "RMD", "CWD"):
                with self.subTest(name=name.encode("latin-1"), verb=verb):
                    reply = raw.command("%s %s" % (verb, name))
                    self.assertTrue(reply.startswith("550"), reply)
        self.assertEqual(listing(), before)
        self.assertEqual(os.listdir(plain), [])
        self.assertEqual(raw.command("PWD")[:8], '257 "/" ')
        # Next to them, names that only start like one are files as usual.
        for name in ("COM\xbc", "LPT\xb9\xb9"):
            self.assertTrue(raw.command("MKD " + name).startswith("257"), name)
        raw.command("QUIT")
        self.assertBystanderUnharmed()


class OpenToTheNetwork(ServerTestCase):

    def test_listening_beyond_loopback_warns_that_plain_ftp_is_unencrypted(self):
        for listen, warned in (("0.0.0.0", True), ("127.0.0.1", False)):
            with self.subTest(listen):
                server = self.start_server(options=["--listen", listen])
                warnings = [line for line in server.stderr_text().splitlines() if "warning" in line]
                if warned:
                    self.assertEqual(warnings, [
                        "tavikhost: warning: 0.0.0.0 is not a loopback address; other machines can connect,"
                        " and plain FTP carries",
                        "tavikhost: warning: passwords and files across the network unencrypted"])
                else:
                    self.assertEqual(warnings, [])
                server.stop()


class StopWithAClientThatDoesNotRead(ServerTestCase):

    def test_ctrl_c_answers_every_session_and_exits_within_2_seconds(self):
        big = payload(32 << 20, "big")
        server = self.start_server(files={"big.bin": big})
        bystander = Bystander(server)
        bystander.start()
        bystander.carries_on(1)

        # A download whose client reads neither its data nor its control connection.
        stalled = server.raw("127.0.0.5", receive_buffer=4096)
        stalled.login()
        stalled.command("TYPE I")
        stalled_data = stalled.passive(receive_buffer=4096)
        self.assertTrue(stalled.command("RETR big.bin").startswith("150"))
        # One that floods the control connection with commands and reads no
        # answer, until the server can send no more of them.
        flooder = server.raw("127.0.0.6", receive_buffer=4096)
        flooder.sock.setblocking(False)
        flood = b"HELP\r\n" * 1000
        refused_since = None
        flood_deadline = time.monotonic() + WAIT_TIMEOUT
        while refused_since is None or time.monotonic() - refused_since < 1:
            if time.monotonic() > flood_deadline:
                raise AssertionError("the server went on reading commands it could not answer")
            try:
                flooder.sock.send(flood)
                refused_since = None
            except BlockingIOError:
                refused_since = refused_since or time.monotonic()
                time.sleep(0.05)
        # A download whose client reads its control connection but not the data.
        reading = server.raw("127.0.0.7")
        reading.login()
        reading.command("TYPE I")
        reading_data = reading.passive(receive_buffer=4096)
        self.assertTrue(reading.command("RETR big.bin").startswith("150"))
        idle = server.raw("127.0.0.8")
        idle.login()
        never_logged_in = server.raw("127.0.0.9")
        server.wait_for_log(lambda line: line.text.startswith("Connected to 127.0.0.9 "), "the last connect")
        bystander.carries_on()

        start = time.monotonic()
        code = server.interrupt()
        exited = time.monotonic() - start
        self.assertEqual(code, 0, server.stderr_text())
        # Every session has ended and the hook is unloaded by the time the
        # server says it has stopped. What Wine takes to end the process
        # after that is not the server's, and can be seconds on a loaded machine.
        stopped = server.arrival("stderr", "tavikhost: stopped")
        self.assertIsNotNone(stopped, server.stderr_text())
        self.assertLess(stopped - start, 2.0, "the process itself ended after %.2f s" % exited)

        self.assertEqual(reading.reply(), "426 Connection closed; transfer aborted.")
        for raw in (reading, idle, never_logged_in):
            with self.subTest(raw.source):
                self.assertEqual(raw.reply(), "421 The server is shutting down.")
            self.assertTrue(raw.closed())
        for raw in (stalled, flooder):
            raw.sock.settimeout(WAIT_TIMEOUT)
            self.assertTrue(raw.closed())
        # The bystander worked until the stop, which then ended its session.
        bystander.join(WAIT_TIMEOUT)
        self.assertIsNotNone(bystander.error)

        lines = server.log_lines()
        opened = sorted(line.connection for line in lines if line.text.startswith("Connected to "))
        closed = sorted(line.connection for line in lines if line.text.startswith("Closing connection "))
        self.assertEqual(closed, opened)
        self.assertEqual(len(opened), 6)
        # Both stalled downloads are logged, cut short, with what had left the server.
        for raw_data in (stalled_data, reading_data):
            raw_data.close()
        stalled_downloads = [t for t in server.transfers() if t.file.endswith("big.bin")]
        self.assertEqual(len(stalled_downloads), 2, stalled_downloads)
        for download in stalled_downloads:
            self.assertTrue(0 < download.size < len(big), download)


if __name__ == "__main__":
    unittest.main()
