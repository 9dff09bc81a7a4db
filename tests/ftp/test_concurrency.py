"""Many clients at once: no byte is lost from the counters, every session is
logged whole under a connection number of its own."""

import ftplib
import os
import re
import threading
import unittest
from concurrent.futures import ThreadPoolExecutor

from ftp_harness import DEFAULT_ACCOUNTS, WAIT_TIMEOUT, ServerTestCase, fetch, payload, store, transfer_of

FTPLIB_SESSIONS = 32
CURL_SESSIONS = 8
TRANSFERS = 3  # uploads and as many downloads per session


def upload_size(session, number):
    return 1000 + 997 * session + 131 * number


class ConcurrentSessions(ServerTestCase):

    def test_sessions_at_once_count_every_byte_and_each_gets_its_close(self):
        users = ["ftplib%02d" % i for i in range(FTPLIB_SESSIONS)] + ["curl%02d" % i for i in range(CURL_SESSIONS)]
        shared = [payload(20000 + 1111 * n, "shared-%d" % n) for n in range(TRANSFERS)]
        server = self.start_server(accounts=DEFAULT_ACCOUNTS + [(user, "pw-" + user, 1000) for user in users],
                                   options=["--max-per-address", str(len(users))],
                                   files={"shared-%d.bin" % n: data for n, data in enumerate(shared)})
        # Every ftplib session is logged in before any of them transfers.
        everyone_in = threading.Barrier(FTPLIB_SESSIONS, timeout=WAIT_TIMEOUT * 2)

        def ftplib_session(session):
            user = users[session]
            with server.ftp(user, "pw-" + user) as client:
                everyone_in.wait()
                for number in range(TRANSFERS):
                    data = payload(upload_size(session, number), user + str(number))
                    store(client, "%s-%d.bin" % (user, number), data)
                    if fetch(client, "shared-%d.bin" % number) != shared[number]:
                        raise AssertionError(user + " downloaded wrong bytes")

        def curl_session(session):
            # One curl, one connection: an upload, then downloads on the same session.
            user = users[session]
            local = os.path.join(self.workdir, user + "-0.bin")
            with open(local, "wb") as out:
                out.write(payload(upload_size(session, 0), user + "0"))
            # Each -o belongs to the URL of the same rank, the upload's too.
            args = ["-T", local, server.url(user=user, password="pw-" + user), "-o", os.devnull]
            for number in range(TRANSFERS):
                args += [server.url("shared-%d.bin" % number, user, "pw-" + user),
                         "-o", os.path.join(self.workdir, "%s-got-%d" % (user, number))]
            done = server.curl(*args)
            if done.returncode != 0:
                raise AssertionError("%s: curl exit %d: %s" % (user, done.returncode, done.stderr[-2000:]))
            for number in range(TRANSFERS):
                with open(os.path.join(self.workdir, "%s-got-%d" % (user, number)), "rb") as got:
                    if got.read() != shared[number]:
                        raise AssertionError(user + " downloaded wrong bytes")

        with ThreadPoolExecutor(len(users)) as pool:
            runs = [pool.submit(ftplib_session, s) for s in range(FTPLIB_SESSIONS)]
            runs += [pool.submit(curl_session, s) for s in range(FTPLIB_SESSIONS, len(users))]
            for run in runs:
                run.result(timeout=WAIT_TIMEOUT * 5)

        uploads = {}  # user -> the upload sizes of its session
        for session, user in enumerate(users):
            count = TRANSFERS if session < FTPLIB_SESSIONS else 1
            uploads[user] = [upload_size(session, number) for number in range(count)]
            for number in range(count):
                self.assertEqual(server.file("%s-%d.bin" % (user, number)),
                                 payload(upload_size(session, number), user + str(number)))
        downloads_each = sum(len(data) for data in shared)
        server.wait_closed(len(users))
        self.assertCounters(sum(map(sum, uploads.values())), downloads_each * len(users))

        lines = server.log_lines()
        connections = sorted({line.connection for line in lines})
        self.assertEqual(connections, list(range(1, len(users) + 1)))
        seen_users = set()
        for connection in connections:
            session = [line for line in lines if line.connection == connection]
            texts = [line.text for line in session]
            self.assertEqual(texts[0], "Connected to 127.0.0.1 (Local address 127.0.0.1)", texts)
            user = re.fullmatch(r"User (\S+) logged in ", texts[1]).group(1)
            self.assertEqual(texts[-1], "Closing connection for user " + user, texts)
            self.assertEqual(len([t for t in texts if t.startswith(("Connected to", "Closing connection"))]), 2)
            seen_users.add(user)
            moved = [transfer_of(line) for line in session[2:-1]]
            self.assertNotIn(None, moved, texts)
            self.assertEqual(sorted(t.size for t in moved if t.direction == "Received"), uploads[user])
            self.assertEqual(sorted(t.size for t in moved if t.direction == "Sent"),
                             sorted(len(data) for data in shared))
        self.assertEqual(seen_users, set(users))
        self.assertEqual(server.notices(), [])

    def test_a_burst_across_the_limit_is_let_through_then_refused(self):
        sessions, attempts, size, limit = 16, 3, 2000, 10000
        server = self.start_server(ini={"Upload": {"UploadFlowLimit": str(limit),
                                                   "UploadBlockMsg": "Upload quota used up"}},
                                   options=["--max-per-address", str(sessions)])
        everyone_in = threading.Barrier(sessions, timeout=WAIT_TIMEOUT * 2)

        def session(number):
            refusals = []
            with server.ftp() as client:
                everyone_in.wait()
                for attempt in range(attempts):
                    name = "burst-%d-%d.bin" % (number, attempt)
                    try:
                        store(client, name, payload(size, name))
                        refusals.append(None)
                    except ftplib.error_perm as refusal:
                        refusals.append(str(refusal))
            return refusals

        with ThreadPoolExecutor(sessions) as pool:
            outcomes = list(pool.map(session, range(sessions), timeout=WAIT_TIMEOUT * 5))
        passed = [(n, a) for n in range(sessions) for a in range(attempts) if outcomes[n][a] is None]
        refused = [outcomes[n][a] for n in range(sessions) for a in range(attempts) if outcomes[n][a]]
        self.assertEqual(set(refused), {"550 Upload quota used up"})
        # Refusals begin once six uploads have finished (6 x 2000 > 10000), so
        # at least six pass; by its third attempt every session has two
        # finished uploads of its own behind it, so every third one is refused.
        self.assertGreaterEqual(len(passed), limit // size + 1)
        self.assertEqual([outcome[attempts - 1] for outcome in outcomes], ["550 Upload quota used up"] * sessions)
        for number in range(sessions):
            for attempt in range(attempts):
                name = "burst-%d-%d.bin" % (number, attempt)
                if (number, attempt) in passed:  # none was cut short
                    self.assertTrue(server.file(name) == payload(size, name), name)
                else:
                    self.assertFalse(server.has_file(name), name)
        server.wait_closed(sessions)
        self.assertCounters(size * len(passed), 0)
        blocked = [line for line in server.log_lines() if line.text == "[TavikHook] Upload Command Is Blocked"]
        self.assertEqual(len(blocked), len(refused))


if __name__ == "__main__":
    unittest.main()
