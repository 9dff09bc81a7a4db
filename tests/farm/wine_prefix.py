"""A second Wine prefix beside the one scripts/with-wine.sh made: another
registry, so another server's own counters, as on another machine.

    with WinePrefix() as other:
        subprocess.run(["wine", program], env=other.env)

It is a copy of the booted prefix that with-wine.sh keeps for that
(TAVIK_WINE_TEMPLATE), or booted when there is none. It gets a wineserver
of its own, kept running while the prefix is used (a Wine start then costs
hundredths of a second), and ended at the end by `wineserver -k` of that
prefix alone; the folder is removed. It shares the display of the running
with-wine.sh.
"""

import os
import shutil
import subprocess
import tempfile

BOOT_TIMEOUT = 180
NEW_PREFIX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-prefix.sh")


class WinePrefix:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tavik-wine.")
        self.env = dict(os.environ)
        self.env["WINEPREFIX"] = os.path.join(self.folder, "prefix")
        self.env["WINEARCH"] = "win32"
        self.env.setdefault("WINEDEBUG", "-all")
        self.env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        self._server = False

    def start(self):
        # Wine's services started here live on and inherit the output: a
        # pipe would never reach its end, so the output goes to a file.
        log_path = os.path.join(self.folder, "wineboot.log")
        try:
            with open(log_path, "w") as log:
                self._server = True
                boot = subprocess.run([NEW_PREFIX, "--serve", self.env["WINEPREFIX"]], env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=BOOT_TIMEOUT)
            if boot.returncode != 0:
                with open(log_path, errors="replace") as log:
                    raise RuntimeError("no second prefix: " + log.read()[-2000:])
        except BaseException:
            self.remove()
            raise
        return self

    def remove(self):
        if self._server:
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._server = False
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.remove()
