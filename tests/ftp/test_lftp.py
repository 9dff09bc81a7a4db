"""lftp, a client nobody here wrote, through a whole session: it lists with
MLSD, keeps the times of what it uploads with MFMT, moves with RNFR/RNTO,
and the hook counts every byte."""

import os
import re
import shutil
import subprocess
import unittest

from ftp_harness import DEFAULT_PASSWORD, DEFAULT_USER, WAIT_TIMEOUT, ServerTestCase, payload


class LftpSession(ServerTestCase):

    def lftp(self, server, *commands):
        """lftp -d -c: the commands it sent to the server, and what it printed."""
        if shutil.which("lftp") is None:
            raise RuntimeError("lftp is needed and not found (scripts/setup-debian.sh installs it)")
        home = os.path.join(self.workdir, "lftp-home")
        os.makedirs(home, exist_ok=True)
        script = ["set ftp:ssl-allow no", "set net:max-retries 1", "set net:timeout %d" % WAIT_TIMEOUT,
                  "set cmd:fail-exit yes",
                  "open -u %s,'%s' -p %d 127.0.0.1" % (DEFAULT_USER, DEFAULT_PASSWORD, server.port)]
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home, XDG_CACHE_HOME=home)
        done = subprocess.run(["lftp", "-d", "-c", "; ".join(script + list(commands))], capture_output=True,
                              text=True, errors="replace", env=environment, timeout=WAIT_TIMEOUT * 3)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        sent = [match.group(1) for match in re.finditer(r"^---> (\w+)", done.stderr, re.M)]
        return sent, done.stdout

    def test_mirror_up_rename_and_mirror_back(self):
        server = self.start_server()
        tree = os.path.join(self.workdir, "tree")
        os.makedirs(os.path.join(tree, "inner"))
        files = {"one.bin": (payload(10000, "one"), 1600000000), "inner/two bin.dat": (payload(20000, "two"), 1500000000)}
        for name, (data, stamp) in files.items():
            with open(os.path.join(tree, name), "wb") as out:
                out.write(data)
            os.utime(os.path.join(tree, name), (stamp, stamp))
        back = os.path.join(self.workdir, "back")

        sent, printed = self.lftp(server, "mirror -R %s up" % tree, "mv up/one.bin up/renamed.bin",
                                  "cls -1 --sort=name up", "mirror up %s" % back, "rm 'up/inner/two bin.dat'")
        for verb in ("MLSD", "MFMT", "RNFR", "RNTO", "STOR", "RETR", "DELE"):
            self.assertIn(verb, sent)
        self.assertNotIn("LIST", sent)  # MLSD was enough
        self.assertEqual(printed.split(), ["up/inner/", "up/renamed.bin"])

        # The times lftp set with MFMT, as the server's files have them.
        self.assertEqual(server.file("up/renamed.bin"), files["one.bin"][0])
        self.assertEqual(os.stat(os.path.join(server.root, "up", "renamed.bin")).st_mtime, 1600000000)
        self.assertFalse(server.has_file("up/inner/two bin.dat"))
        # And lftp set the times of its copies from the modify facts of MLSD.
        for name, source in (("renamed.bin", "one.bin"), ("inner/two bin.dat", "inner/two bin.dat")):
            data, stamp = files[source]
            with open(os.path.join(back, name), "rb") as copy:
                self.assertTrue(copy.read() == data, name)
            self.assertEqual(os.stat(os.path.join(back, name)).st_mtime, stamp, name)

        server.wait_closed(1)
        self.assertEqual(sorted((t.direction, t.size) for t in server.transfers()),
                         [("Received", 10000), ("Received", 20000), ("Sent", 10000), ("Sent", 20000)])
        self.assertCounters(30000, 30000)


if __name__ == "__main__":
    unittest.main()
