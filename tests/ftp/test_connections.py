"""The server's bounds on connections: how many at once, how long one may
idle, and Ctrl-C, which ends every session the way a close does."""

import os
import socket
import subprocess
import time
import unittest

from ftp_harness import SOCKET_TIMEOUT, WAIT_TIMEOUT, ServerTestCase, payload, reset, windows_path


def connect_when_a_slot_frees(server):
    """The server frees a slot once it has seen the client go, which may be
    a moment after the client went; a 421 until then is no failure."""
    deadline = time.monotonic() + WAIT_TIMEOUT
    while True:
        raw = server.raw()
        if raw.greeting.startswith("220"):
            return raw
        raw.close()
        if time.monotonic() > deadline:
            raise AssertionError("no slot came free: " + raw.greeting)
        time.sleep(0.1)


class ConnectionBounds(ServerTestCase):

    def test_clients_beyond_the_maximum_get_421_and_slots_come_back(self):
        server = self.start_server(options=["--max-connections", "3"])
        # Clients that vanish, before or after the greeting, must give their slot back.
        for attempt in range(20):
            sock = socket.create_connection(("127.0.0.1", server.port), SOCKET_TIMEOUT)
            if attempt % 2:
                sock.recv(100)
            reset(sock)

        sessions = []
        for _ in range(3):
            raw = connect_when_a_slot_frees(server)
            raw.login()
            sessions.append(raw)
        turned_away = server.raw()
        self.assertTrue(turned_away.greeting.startswith("421"), turned_away.greeting)
        self.assertTrue(turned_away.closed())
        for raw in sessions:
            self.assertTrue(raw.command("NOOP").startswith("200"))

        self.assertTrue(sessions.pop().command("QUIT").startswith("221"))
        late = connect_when_a_slot_frees(server)
        late.login()
        sessions.append(late)
        for raw in sessions:
            raw.command("QUIT")
        # Whatever was let in and logged a connect line is logged closing as well.
        self.wait_until_every_connect_has_its_close(server)

    def wait_until_every_connect_has_its_close(self, server):
        def balanced():
            lines = server.log_lines()
            opened = [line.connection for line in lines if line.text.startswith("Connected to ")]
            closed = [line.connection for line in lines if line.text.startswith("Closing connection ")]
            return sorted(opened) == sorted(closed) and len(opened) == len(set(opened))
        server.wait_until(balanced, "a close line for every connect line")

    IDLE = [
        ("before login", lambda raw: None),
        ("after login", lambda raw: raw.login()),
        ("waiting with a passive port open", lambda raw: (raw.login(), raw.passive())),
    ]

    def test_idle_clients_are_disconnected_with_421(self):
        server = self.start_server(options=["--idle-timeout", "1"])
        for case, prepare in self.IDLE:
            with self.subTest(case):
                raw = server.raw()
                prepare(raw)
                # Waits as long as it takes: only the outcome is checked.
                self.assertTrue(raw.reply().startswith("421"))
                self.assertTrue(raw.closed())
        server.wait_closed(len(self.IDLE))
        self.assertTrue(server.running())

    def test_a_transfer_longer_than_the_idle_timeout_is_not_cut(self):
        server = self.start_server(options=["--idle-timeout", "1"])
        size = 24 << 20  # well beyond what the socket buffers hold, so the server waits on the reader
        big = payload(size, "slow")
        server.put_file("big.bin", big)

        class SlowReader:
            """An upload source that gives its bytes over a few seconds."""

            def __init__(self, data):
                self.data, self.offset = data, 0

            def read(self, amount):
                time.sleep(0.02)
                chunk = self.data[self.offset:self.offset + min(amount, 1 << 17)]
                self.offset += len(chunk)
                return chunk

        with server.ftp() as client:
            received = bytearray()

            def slow_sink(chunk):
                received.extend(chunk)
                time.sleep(0.02 * len(chunk) / (1 << 17))

            client.retrbinary("RETR big.bin", slow_sink, blocksize=1 << 17)
            self.assertTrue(bytes(received) == big, "the slow download arrived whole")
            client.storbinary("STOR slow-up.bin", SlowReader(big), blocksize=1 << 17)
            self.assertTrue(client.voidcmd("NOOP").startswith("200"))
        self.assertTrue(server.file("slow-up.bin") == big, "the slow upload arrived whole")
        server.wait_closed(1)
        self.assertCounters(size, size)


class StartLines(ServerTestCase):

    def test_the_start_lines_name_the_hook_with_its_version_and_the_served_folder(self):
        bin_dir = os.environ["TAVIK_BIN_DIR"]
        version = subprocess.run(["wine", os.path.join(bin_dir, "tavikhost.exe"), "--version"], capture_output=True,
                                 timeout=WAIT_TIMEOUT).stdout.decode().split()[-1]
        # Installed as TavikHook.dll either way; the benchmark's hook has no version resource.
        for dll, shown in (("TavikHook.dll", "version " + version), ("NullHook.dll", "no version resource")):
            with self.subTest(dll):
                if not os.path.exists(os.path.join(bin_dir, dll)):
                    self.skipTest(dll + " is not built")
                server = self.start_server(dll=dll)
                lines = server.wait_until(lambda: len(server.stderr_text().splitlines()) >= 3 and
                                          server.stderr_text().splitlines(), "three start lines")
                self.assertEqual(lines, [
                    "tavikhost: hook TavikHook.dll, %s (%s)" % (shown, windows_path(os.path.join(server.hook_dir,
                                                                                                "TavikHook.dll"))),
                    "tavikhost: FTP server listening on 127.0.0.1:%d" % server.port,
                    "tavikhost: serving %s; Ctrl-C stops" % windows_path(server.root)])
                server.stop()


class CtrlC(ServerTestCase):

    def test_ctrl_c_closes_every_session_and_exits_0(self):
        big = payload(32 << 20, "big")
        server = self.start_server(files={"big.bin": big})
        idle = server.raw()
        idle.login()
        anonymous = server.raw()  # connected, never logged in
        downloading = server.raw()
        downloading.login("bob", "b0b:secret")
        downloading.command("TYPE I")
        data = downloading.passive()
        self.assertTrue(downloading.command("RETR big.bin").startswith("150"))
        got = data.recv(65536)  # the transfer is under way, and stalls on this reader
        self.assertTrue(got)
        server.wait_for_log(lambda line: line.text == "User bob logged in ", "bob's login")

        self.assertEqual(server.interrupt(), 0, server.stderr_text())
        for raw in (idle, anonymous, downloading):
            self.assertTrue(raw.closed())
        data.close()
        lines = server.log_lines()
        closes = sorted(line.connection for line in lines if line.text.startswith("Closing connection for user"))
        self.assertEqual(closes, [1, 2, 3])
        self.assertIn("Closing connection for user alice", [line.text for line in server.lines_of(1)])
        self.assertIn("Closing connection for user bob", [line.text for line in server.lines_of(3)])
        # The cut download is logged and counted with what had been sent.
        sent = server.transfers(3)
        self.assertEqual([t.direction for t in sent], ["Sent"], sent)
        self.assertTrue(len(got) <= sent[0].size < len(big), sent)
        self.assertCounters(0, sent[0].size)


if __name__ == "__main__":
    unittest.main()
