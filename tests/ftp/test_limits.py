"""Limits, excepted clients and the daily reset as real clients meet them:
the refusal text reaches the client, nothing of a refused file moves, and
the notices reach the log window and the log."""

import ftplib
import os
import time
import unittest

from ftp_harness import (ServerTestCase, delete_counters, fetch, payload, read_counters, server_replies,
                         set_value, store)


class FtplibSide:
    """All steps in one session."""

    def __init__(self, server, folder):
        self.client = server.ftp()
        self.connections = 1

    def upload(self, name, data):
        try:
            store(self.client, name, data)
        except ftplib.error_perm as refusal:
            return str(refusal)

    def download(self, name):
        try:
            return fetch(self.client, name), None
        except ftplib.error_perm as refusal:
            return None, str(refusal)

    def close(self):
        self.client.quit()


class CurlSide:
    """One curl, and so one connection, a step."""

    def __init__(self, server, folder):
        self.server = server
        self.folder = folder
        self.connections = 0

    def _refusal(self, result):
        self.connections += 1
        if result.returncode == 0:
            return None
        errors = [reply for reply in server_replies(result) if reply[:1] in "45"]
        return errors[-1] if errors else "curl failed: %r" % result.stderr

    def upload(self, name, data):
        local = os.path.join(self.folder, name)
        with open(local, "wb") as out:
            out.write(data)
        return self._refusal(self.server.curl("-T", local, self.server.url()))

    def download(self, name):
        local = os.path.join(self.folder, "got-" + name)
        refusal = self._refusal(self.server.curl(self.server.url(name), "-o", local))
        if not os.path.exists(local):
            return None, refusal
        with open(local, "rb") as got:
            return got.read(), refusal

    def close(self):
        pass


# Each row fills a count to its limit and one byte past it with transfers
# that are all let through (a count equal to its limit is not over it),
# then expects the refusals and the direction that stays open.
LIMITS = [
    dict(name="upload limit",
         ini={"Upload": {"UploadFlowLimit": "1000", "UploadBlockMsg": "Upload quota used up for today"}},
         fill=[("up", 1000), ("up", 1)], refused=["up"], still_open="down",
         message="Upload quota used up for today",
         reached="Upload Flow Reach 1001, Subsequence Upload Command Will Be Blocked",
         blocked="Upload Command Is Blocked"),
    dict(name="download limit",
         ini={"Download": {"DownloadFlowLimit": "1000", "DownloadBlockMsg": "No more downloads today"}},
         fill=[("down", 999), ("down", 1), ("down", 1)], refused=["down", "down"], still_open="up",
         message="No more downloads today",
         reached="Download Flow Reach 1001, Subsequence Download Command Will Be Blocked",
         blocked="Download Command Is Blocked"),
    # The total is checked first: its text wins over a direction's.
    dict(name="total limit",
         ini={"GLOBAL": {"TotalFlowLimit": "1000", "ServerBlockMsg": "Daily transfer volume reached"},
              "Download": {"DownloadFlowLimit": "399", "DownloadBlockMsg": "not this text"}},
         fill=[("up", 600), ("down", 400), ("up", 1)], refused=["up", "down"], still_open=None,
         message="Daily transfer volume reached",
         reached="Total Flow Reach 1001, Subsequence Upload & Download Command Will Be Blocked",
         blocked="Upload & Download Command Is Blocked"),
]


class FlowLimits(ServerTestCase):

    def test_limit_refuses_the_next_command_with_its_text(self):
        for row in LIMITS:
            for side in (FtplibSide, CurlSide):
                with self.subTest(row["name"], client=side.__name__):
                    self.check_limit(row, side)

    def check_limit(self, row, side):
        server = self.start_server(ini=row["ini"])
        client = side(server, server.workdir)
        counts = {"up": 0, "down": 0}

        def transfer(direction, name, data):
            if direction == "up":
                refusal = client.upload(name, data)
                if refusal is None:
                    self.assertEqual(server.file(name), data)
                return refusal
            server.put_file(name, data)
            got, refusal = client.download(name)
            if refusal is None:
                self.assertEqual(got, data)
            else:
                self.assertFalse(got, "a refused download delivered bytes")
            return refusal

        for number, (direction, size) in enumerate(row["fill"]):
            self.assertIsNone(transfer(direction, "fill-%d.bin" % number, payload(size, number)))
            counts[direction] += size
        for number, direction in enumerate(row["refused"]):
            name = "refused-%d.bin" % number
            self.assertEqual(transfer(direction, name, payload(500, name)), "550 " + row["message"])
            if direction == "up":
                self.assertFalse(server.has_file(name), "a refused upload created its file")
        if row["still_open"]:
            self.assertIsNone(transfer(row["still_open"], "open.bin", payload(10, "open")))
            counts[row["still_open"]] += 10
        client.close()
        server.wait_closed(client.connections)
        self.assertCounters(counts["up"], counts["down"])

        reached, blocked = "[TavikHook] " + row["reached"], "[TavikHook] " + row["blocked"]
        notices = server.wait_for_notices(blocked, len(row["refused"]))
        texts = [notice.text for notice in notices]
        self.assertEqual(texts.count(blocked), len(row["refused"]), texts)
        self.assertEqual(texts[0], reached)
        self.assertEqual(set(texts), {reached, blocked})
        for index, text in enumerate(texts):
            if text == reached:  # always followed by its refusal
                self.assertEqual((texts[index + 1], notices[index + 1].connection),
                                 (blocked, notices[index].connection))
        self.assertEqual({(notice.level, notice.marker) for notice in notices}, {(7, " ")})
        self.assertEqual([line.text for line in server.log_lines() if line.level == 7], texts)

    def test_empty_block_message_still_gives_a_reply_text(self):
        server = self.start_server(counters=(2, 2), files={"wanted.bin": b"12345"},
                                   ini={"Upload": {"UploadFlowLimit": "1"},
                                        "Download": {"DownloadFlowLimit": "1", "DownloadBlockMsg": ""}})
        with server.ftp() as client:
            for attempt in (lambda: store(client, "new.bin", b"abc"), lambda: fetch(client, "wanted.bin")):
                with self.assertRaises(ftplib.error_perm) as refusal:
                    attempt()
                self.assertRegex(str(refusal.exception), r"^550 \S")
        self.assertFalse(server.has_file("new.bin"))


class ExceptedClients(ServerTestCase):
    """Limits of 1 byte and counts far past them: only an excepted client
    gets through, and nothing it moves is counted. The tests connect from
    127.0.0.1 and 127.0.0.2, so the address the hook sees must be the
    client's and not the server's own."""

    ROWS = [
        ("exact address", {"ExceptIp1": "127.0.0.1"}, {"127.0.0.1"}),
        ("prefix", {"ExceptIp1": "127.0.*"}, {"127.0.0.1", "127.0.0.2"}),
        ("second entry", {"ExceptIp1": "10.0.0.1", "ExceptIp2": "127.0.0.2"}, {"127.0.0.2"}),
    ]

    def test_excepted_clients_are_never_refused_nor_counted(self):
        for name, entries, excepted in self.ROWS:
            with self.subTest(name):
                ini = {"GLOBAL": dict(entries, TotalFlowLimit="1", ServerBlockMsg="Quota used up"),
                       "Upload": {"UploadFlowLimit": "1"}, "Download": {"DownloadFlowLimit": "1"}}
                seed = payload(200, "seed")
                server = self.start_server(ini=ini, counters=(5000, 5000), files={"seed.bin": seed})
                sources = ["127.0.0.1", "127.0.0.2"]
                for source in sources:
                    with server.ftp(source=source) as client:
                        data = payload(300, source)
                        if source in excepted:
                            store(client, source + ".bin", data)
                            self.assertEqual(server.file(source + ".bin"), data)
                            self.assertEqual(fetch(client, "seed.bin"), seed)
                        else:
                            for attempt in (lambda: store(client, source + ".bin", data),
                                            lambda: fetch(client, "seed.bin")):
                                with self.assertRaisesRegex(ftplib.error_perm, "^550 Quota used up$"):
                                    attempt()
                            self.assertFalse(server.has_file(source + ".bin"))
                server.wait_closed(len(sources))
                self.assertCounters(5000, 5000)

                blocked = "[TavikHook] Upload & Download Command Is Blocked"
                all_notices = server.wait_for_notices(blocked, 2 * len(set(sources) - excepted))
                for source in sources:
                    connect = server.wait_for_log(
                        lambda line: line.text == "Connected to %s (Local address 127.0.0.1)" % source,
                        "the connect line of " + source)
                    connection = connect[0].connection
                    marker = "*" if source in excepted else " "
                    lines = server.lines_of(connection)
                    self.assertEqual({line.marker for line in lines}, {marker}, lines)
                    notices = [notice for notice in all_notices if notice.connection == connection]
                    if source in excepted:
                        self.assertEqual(notices, [])
                        self.assertEqual([line.level for line in lines], [5, 5, 4, 5, 5])
                    else:
                        self.assertEqual(notices[-1].text, blocked)


class DailyCounters(ServerTestCase):

    def test_first_login_creates_the_counters(self):
        delete_counters()
        server = self.start_server(counters=None)
        with server.ftp() as client:
            store(client, "first.bin", payload(100, "first"))
        server.wait_closed(1)
        values = read_counters()
        self.assertEqual((values.get("UpLoadFileSize"), values.get("DownLoadFileSize")), (100, 0))
        self.assertLess(abs(values.get("LastReset", 0) - time.time()), 86400)
        created = "[TavikHook] Create New Counters: DownLoadFileSize, UpLoadFileSize, LastReset"
        notices = server.wait_for_notices(created)
        self.assertEqual([(notice.level, notice.connection, notice.text) for notice in notices], [(8, 1, created)])
        self.assertEqual([line.text for line in server.lines_of(1)][1:3], ["User alice logged in ", created])

    def test_first_login_of_a_new_day_lifts_the_refusal(self):
        server = self.start_server(counters=(5000, 7),
                                   ini={"Upload": {"UploadFlowLimit": "1000",
                                                   "UploadBlockMsg": "Come back tomorrow"}})
        with server.ftp() as client:
            with self.assertRaisesRegex(ftplib.error_perm, "^550 Come back tomorrow$"):
                store(client, "today.bin", b"x" * 10)
        # The server runs on into the next day.
        before = int(time.time()) - 2 * 86400
        set_value("LastReset", before)
        fresh = payload(300, "tomorrow")
        with server.ftp() as client:
            store(client, "tomorrow.bin", fresh)
        server.wait_closed(2)
        self.assertCounters(300, 0)
        self.assertGreater(read_counters()["LastReset"], before)
        reset = "[TavikHook] Rest All Counters, Subsequence Upload & Download Command Will Be Unblocked"
        notices = server.wait_for_notices(reset)
        self.assertIn((8, 2, reset), [(notice.level, notice.connection, notice.text) for notice in notices])
        self.assertEqual([line.text for line in server.lines_of(2)][1:3], ["User alice logged in ", reset])
        self.assertFalse(server.has_file("today.bin"))


if __name__ == "__main__":
    unittest.main()
