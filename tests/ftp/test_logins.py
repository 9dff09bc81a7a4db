"""Who gets in: accounts from the accounts file, anonymous users only when
asked for, and a refused login that the hook never hears of."""

import ftplib
import os
import re
import subprocess
import unittest

from ftp_harness import (DEFAULT_ACCOUNTS, DEFAULT_PASSWORD, DEFAULT_USER, WAIT_TIMEOUT, FtpServer, ServerTestCase,
                         delete_counters, fetch, payload, read_counters, set_counters, store, windows_path)

# A real deployment's iteration count, for one account.
ACCOUNTS = DEFAULT_ACCOUNTS + [("carol", "slow but sure", 100000)]


class Accounts(ServerTestCase):

    WRONG = [
        ("wrong password", DEFAULT_USER, "wonderland 8"),
        ("password cut short at its blank", DEFAULT_USER, "wonderland"),
        ("password with more after it", DEFAULT_USER, DEFAULT_PASSWORD + "x"),
        ("another account's password", DEFAULT_USER, "b0b:secret"),
        ("empty password", DEFAULT_USER, ""),
        ("unknown user", "mallory", DEFAULT_PASSWORD),
        ("anonymous while not allowed", "anonymous", "guest@example.com"),
    ]

    def test_wrong_credentials_get_530_and_no_login_event(self):
        # A login the hook heard of would create the counters.
        delete_counters()
        server = self.start_server(counters=None, accounts=ACCOUNTS)
        # Each from an address of its own: failures in a row from one address
        # are answered ever more slowly.
        for number, (case, user, password) in enumerate(self.WRONG):
            with self.subTest(case):
                client = server.ftp(login=False, source="127.0.0.%d" % (10 + number))
                with self.assertRaisesRegex(ftplib.error_perm, "^530"):
                    client.login(user, password)
                client.close()
        server.wait_closed(len(self.WRONG))
        self.assertEqual([line for line in server.log_lines() if "logged in" in line.text], [])
        self.assertEqual(read_counters(), {})

        # A failed attempt does not spoil the connection for the right password.
        client = server.ftp(login=False)
        with self.assertRaises(ftplib.error_perm):
            client.login("carol", "slow but surE")
        client.login("carol", "slow but sure")
        client.quit()
        for user, password, _ in ACCOUNTS[:2]:
            server.ftp(user, password).quit()
        server.wait_closed(len(self.WRONG) + 3)
        self.assertEqual([line.text for line in server.log_lines() if "logged in" in line.text],
                         ["User carol logged in ", "User alice logged in ", "User bob logged in "])
        self.assertIn("LastReset", read_counters())


class AccountCommand(ServerTestCase):

    def test_ftp_account_says_what_it_did_and_the_server_takes_what_it_wrote(self):
        server = FtpServer(os.path.join(self.workdir, "server"))
        os.remove(server.accounts_path)
        shown = windows_path(server.accounts_path)

        def account(name, *options, password=None):
            done = subprocess.run(["wine", os.path.join(server.bin_dir, "tavikhost.exe"), "ftp-account", shown, name,
                                   *options], input=(password + "\n").encode() if password else b"",
                                  capture_output=True, timeout=WAIT_TIMEOUT)
            return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")

        self.assertEqual(account("dave", password="first try"),
                         (0, "", "tavikhost: added account dave to %s\n" % shown))
        self.assertEqual(account("dave", password="second try"),
                         (0, "", "tavikhost: changed the password of dave in %s\n" % shown))
        code, made, said = account("erin", "--random")
        self.assertEqual((code, said), (0, "tavikhost: added account erin to %s\n" % shown))
        self.assertRegex(made, r"^[A-Za-z0-9]{20}\n$")  # the password alone, for a script to take
        with open(server.accounts_path, "rb") as written:
            self.assertEqual(re.findall(rb"(?m)^(\w+):pbkdf2-sha256:", written.read()), [b"dave", b"erin"])

        set_counters(0, 0)
        self.addCleanup(server.stop)
        server.start()
        for user, password, works in (("dave", "second try", True), ("dave", "first try", False),
                                      ("erin", made.strip(), True)):
            with self.subTest(user=user, password=password):
                client = server.ftp(login=False)
                if works:
                    client.login(user, password)
                else:
                    self.assertRaisesRegex(ftplib.error_perm, "^530", client.login, user, password)
                client.close()


class AnonymousUsers(ServerTestCase):

    ROWS = [
        ("read-only", ["--anonymous"], False),
        ("uploads allowed", ["--anonymous", "--anonymous-upload"], True),
    ]

    def test_anonymous_access_is_what_the_options_allow(self):
        public = payload(321, "public")
        for case, options, may_write in self.ROWS:
            with self.subTest(case):
                server = self.start_server(options=options, files={"public.bin": public})
                expected_down = expected_up = 0
                for user in ("anonymous", "ftp"):
                    with server.ftp(user, "guest@example.com") as client:
                        self.assertEqual(fetch(client, "public.bin"), public)
                        expected_down += len(public)
                        upload = payload(50, user)
                        if may_write:
                            store(client, user + ".bin", upload)
                            self.assertEqual(server.file(user + ".bin"), upload)
                            expected_up += len(upload)
                        else:
                            with self.assertRaises(ftplib.error_perm):
                                store(client, user + ".bin", upload)
                            with self.assertRaises(ftplib.error_perm):
                                client.delete("public.bin")
                            self.assertFalse(server.has_file(user + ".bin"))
                            self.assertEqual(server.file("public.bin"), public)
                server.wait_closed(2)
                self.assertCounters(expected_up, expected_down)  # anonymous users count like any other
                logins = [line.text for line in server.log_lines() if "logged in" in line.text]
                self.assertEqual(logins[0], "User anonymous logged in ")
                # "ftp" may be logged under its own name or as the anonymous user it is.
                self.assertIn(logins[1], ["User ftp logged in ", "User anonymous logged in "])
                self.assertEqual(len(logins), 2)
                # The accounts still work beside them.
                with server.ftp() as client:
                    self.assertEqual(fetch(client, "public.bin"), public)
                server.stop()


if __name__ == "__main__":
    unittest.main()
