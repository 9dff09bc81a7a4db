"""Runs the reference FTP server under Wine for the end-to-end tests.

Each test gets a scratch folder of its own: the hook DLL beside the test's
TavikHook.ini, the served folder, the accounts file and the activity log.
The registry counters are shared by every Wine process of the prefix, so
each test sets them to known values before its server starts.

Needs the environment of scripts/with-wine.sh (WINEPREFIX, DISPLAY and a
resident wineserver) and TAVIK_BIN_DIR, the build's bin folder.
"""

import collections
import ftplib
import hashlib
import io
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from urllib.parse import quote

from wine_paths import windows_path

COUNTER_KEY = r"HKCU\TavikHook"
# Generous bounds that only keep a broken server from hanging the run.
START_TIMEOUT = 120
WAIT_TIMEOUT = 60
STOP_TIMEOUT = 60
SOCKET_TIMEOUT = 60

DEFAULT_USER = "alice"
DEFAULT_PASSWORD = "wonderland 7"
DEFAULT_ACCOUNTS = [(DEFAULT_USER, DEFAULT_PASSWORD, 1000), ("bob", "b0b:secret", 1000)]

_LINE = re.compile(
    r"\[(\d)\] ([ *])((?:Sun|Mon|Tue|Wed|Thu|Fri|Sat) \d\d"
    r"(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\d\d \d\d:\d\d:\d\d)"
    r" - \((-?\d{6,})\) (.*)",
    re.S,
)
_TRANSFER = re.compile(r"(Received|Sent) file (.*) \( (-?\d+) bytes \)")
_LISTENING = re.compile(r"tavikhost: FTP server listening on (?:127\.0\.0\.1|0\.0\.0\.0):(\d+)$")


class LogLine:
    """One line in the hook's format: level, marker, connection and text."""

    def __init__(self, level, marker, stamp, connection, text):
        self.level = level
        self.marker = marker
        self.stamp = stamp
        self.connection = connection
        self.text = text

    def __repr__(self):
        return "[%d] %s%s - (%06d) %s" % (self.level, self.marker, self.stamp, self.connection, self.text)


Transfer = collections.namedtuple("Transfer", "connection direction file size")


def transfer_of(line):
    """The Transfer a received-file or sent-file line tells of, else None."""
    match = _TRANSFER.fullmatch(line.text)
    if not match:
        return None
    return Transfer(line.connection, match.group(1), match.group(2), int(match.group(3)))


def parse_line(text):
    match = _LINE.fullmatch(text)
    if not match:
        return None
    return LogLine(int(match.group(1)), match.group(2), match.group(3), int(match.group(4)), match.group(5))


def payload(size, seed):
    """Bytes of every value, CR and LF included, so any text-mode mangling shows."""
    return random.Random(seed).randbytes(size)


def short_names(folder):
    """{long name: short 8.3 name} of the entries of folder, as Wine makes
    them up (its own, such as LONG~JQL.BIN, not Windows' LONGFI~1.BIN)."""
    listed = subprocess.run(["wine", "cmd", "/c", "dir", "/x", windows_path(folder)], capture_output=True,
                            timeout=WAIT_TIMEOUT)
    names = {}
    for line in listed.stdout.decode("latin-1").splitlines():
        for entry in os.listdir(folder):
            words = line.rstrip("\r")[: -len(entry)].split() if line.rstrip("\r").endswith(" " + entry) else []
            if words and "~" in words[-1]:
                names[entry] = words[-1]
    return names


def names_file(field, name):
    """The log's file-name field may be the bare name or a full path to it."""
    return field == name or field.endswith("\\" + name) or field.endswith("/" + name)


def _need_wine_environment():
    if not os.environ.get("WINEPREFIX"):
        raise RuntimeError("run these tests under scripts/with-wine.sh: they change HKCU\\TavikHook")
    bin_dir = os.environ.get("TAVIK_BIN_DIR")
    if not bin_dir or not os.path.isfile(os.path.join(bin_dir, "tavikhost.exe")):
        raise RuntimeError("TAVIK_BIN_DIR must name the build's bin folder (with tavikhost.exe)")
    for program in ("wine", "curl"):
        if shutil.which(program) is None:
            raise RuntimeError(program + " is needed and not found")
    return bin_dir


# --- registry counters -------------------------------------------------------

def _reg(*args):
    return subprocess.run(["wine", "reg", *args], capture_output=True, text=True, timeout=WAIT_TIMEOUT)


def read_counters():
    """The values under HKCU\\TavikHook as numbers; {} when the key is missing."""
    done = _reg("query", COUNTER_KEY)
    if done.returncode != 0:
        return {}
    values = {}
    for line in done.stdout.splitlines():
        match = re.match(r"\s+(\w+)\s+REG_DWORD\s+0x([0-9a-fA-F]+)\s*$", line)
        if match:
            values[match.group(1)] = int(match.group(2), 16)
    return values


def delete_counters():
    _reg("delete", COUNTER_KEY, "/f")


def set_value(name, value):
    done = _reg("add", COUNTER_KEY, "/v", name, "/t", "REG_DWORD", "/d", str(value), "/f")
    if done.returncode != 0:
        raise RuntimeError("wine reg add failed: " + done.stderr)


def set_counters(upload=0, download=0, last_reset="now"):
    """Starts from a known state; a value of None is left out. LastReset
    defaults to now, so no login of the test resets the counts."""
    delete_counters()
    if last_reset == "now":
        last_reset = int(time.time())
    for name, value in (("UpLoadFileSize", upload), ("DownLoadFileSize", download), ("LastReset", last_reset)):
        if value is not None:
            set_value(name, value)


# --- the server --------------------------------------------------------------

def write_accounts(path, accounts):
    lines = ["# written by the FTP end-to-end tests"]
    for name, password, iterations in accounts:
        salt = os.urandom(16)
        digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations)
        lines.append("%s:pbkdf2-sha256:%d:%s:%s" % (name, iterations, salt.hex(), digest.hex()))
    with open(path, "w", newline="\r\n") as out:
        out.write("\n".join(lines) + "\n")


def write_ini(path, sections):
    with open(path, "w", encoding="latin-1", newline="\r\n") as out:
        for section, keys in sections.items():
            out.write("[%s]\n" % section)
            for key, value in keys.items():
                if value is not None:
                    out.write("%s=%s\n" % (key, value))


class FtpServer:
    """tavikhost ftp in a scratch folder, with its stdout (the log window)
    and stderr collected as they come."""

    def __init__(self, workdir, ini=None, accounts=DEFAULT_ACCOUNTS, options=(), files=None, dll="TavikHook.dll"):
        self.bin_dir = _need_wine_environment()
        self.workdir = workdir
        self.root = os.path.join(workdir, "root")
        self.hook_dir = os.path.join(workdir, "hook")
        self.log_path = os.path.join(workdir, "activity.log")
        self.accounts_path = os.path.join(workdir, "accounts.txt")
        os.makedirs(self.root, exist_ok=True)
        os.makedirs(self.hook_dir, exist_ok=True)
        # Installed under the hook's name whatever the build calls it (the
        # load benchmark puts a hook that does nothing there too).
        shutil.copy(os.path.join(self.bin_dir, dll), os.path.join(self.hook_dir, "TavikHook.dll"))
        sections = {"GLOBAL": {"LogFile": windows_path(self.log_path), "Logging": "ON"}}
        for section, keys in (ini or {}).items():
            sections.setdefault(section, {}).update(keys)
        write_ini(os.path.join(self.hook_dir, "TavikHook.ini"), sections)
        write_accounts(self.accounts_path, accounts)
        for name, data in (files or {}).items():
            self.put_file(name, data)
        self.options = list(options)
        self.port = None
        self.process = None
        self.interrupted = False
        self._raw_clients = []
        self._lines = {"stdout": [], "stderr": []}
        self._arrivals = {"stdout": [], "stderr": []}  # time.monotonic() of each line
        self._changed = threading.Condition()
        self._readers = []

    def put_file(self, name, data):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)

    def file(self, name):
        with open(os.path.join(self.root, name), "rb") as data:
            return data.read()

    def has_file(self, name):
        return os.path.exists(os.path.join(self.root, name))

    # Lifecycle.

    def start(self):
        command = ["wine", os.path.join(self.bin_dir, "tavikhost.exe"), "ftp",
                   "--root", windows_path(self.root), "--accounts", windows_path(self.accounts_path),
                   "--dll", windows_path(os.path.join(self.hook_dir, "TavikHook.dll")), "--port", "0"]
        self.process = subprocess.Popen(command + self.options, cwd=self.workdir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for name, stream in (("stdout", self.process.stdout), ("stderr", self.process.stderr)):
            reader = threading.Thread(target=self._collect, args=(name, stream), daemon=True)
            reader.start()
            self._readers.append(reader)
        deadline = time.monotonic() + START_TIMEOUT
        with self._changed:
            while self.port is None:
                for line in self._lines["stderr"]:
                    match = _LISTENING.fullmatch(line)
                    if match:
                        self.port = int(match.group(1))
                        return self
                if self.process.poll() is not None and all(not r.is_alive() for r in self._readers):
                    raise RuntimeError("the server ended before listening:\n" + self.stderr_text())
                if time.monotonic() > deadline:
                    raise RuntimeError("the server printed no listening line:\n" + self.stderr_text())
                self._changed.wait(0.2)
        return self

    def _collect(self, name, stream):
        for raw in iter(stream.readline, b""):
            with self._changed:
                self._lines[name].append(raw.decode("latin-1").rstrip("\r\n"))
                self._arrivals[name].append(time.monotonic())
                self._changed.notify_all()
        stream.close()
        with self._changed:
            self._changed.notify_all()

    def running(self):
        return self.process is not None and self.process.poll() is None

    def interrupt(self):
        """Ctrl-C, as Wine delivers it to a console program; returns the exit code."""
        self.interrupted = True
        self.process.send_signal(signal.SIGINT)
        try:
            code = self.process.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(STOP_TIMEOUT)
            raise AssertionError("the server did not stop on Ctrl-C")
        for reader in self._readers:
            reader.join(WAIT_TIMEOUT)
        return code

    def stop(self):
        """Ctrl-C at the end of every test: a server that has been wedged
        by what the test did shows here."""
        try:
            if self.process is None or self.interrupted:
                return
            if self.process.poll() is not None:
                raise AssertionError("the server ended by itself (exit %s):\n%s" % (self.process.returncode,
                                                                                    self.stderr_text()))
            code = self.interrupt()
            if code != 0:
                raise AssertionError("the server exited %s on Ctrl-C:\n%s" % (code, self.stderr_text()))
        finally:
            self.close_clients()

    def close_clients(self):
        for control in self._raw_clients:
            control.close()

    # What it printed.

    def stdout(self):
        with self._changed:
            return list(self._lines["stdout"])

    def arrival(self, stream, text):
        """When the first line text came on stream ("stdout" or "stderr"), or None."""
        with self._changed:
            for line, when in zip(self._lines[stream], self._arrivals[stream]):
                if line == text:
                    return when
        return None

    def stderr_text(self):
        with self._changed:
            return "\n".join(self._lines["stderr"])

    def notices(self):
        """The hook's lines that reached the log window, parsed."""
        return [line for line in map(parse_line, self.stdout()) if line]

    def wait_for_notices(self, text, count=1):
        """All notices once count of them read text: the server prints each
        as it reaches the window, while it goes on running."""
        self.wait_until(lambda: sum(n.text == text for n in self.notices()) >= count,
                        "%d notices %r on stdout" % (count, text))
        return self.notices()

    # The activity log.

    def log_bytes(self):
        try:
            with open(self.log_path, "rb") as log:
                return log.read()
        except FileNotFoundError:
            return b""

    def log_lines(self):
        """The whole lines of the log, parsed; one in another form fails the test."""
        raw = self.log_bytes()
        raw = raw[: raw.rfind(b"\n") + 1]  # the hook may be writing the next line
        lines = []
        for text in raw.decode("latin-1").split("\r\n")[:-1]:
            line = parse_line(text)
            if line is None:
                raise AssertionError("a log line in another form: %r" % text)
            lines.append(line)
        return lines

    def lines_of(self, connection):
        return [line for line in self.log_lines() if line.connection == connection]

    def transfers(self, connection=None):
        found = [transfer_of(line) for line in self.log_lines()]
        return [t for t in found if t and connection in (None, t.connection)]

    def closed_connections(self):
        return [line.connection for line in self.log_lines()
                if line.text.startswith("Closing connection for user ")]

    def wait_closed(self, count):
        """Waits until count connections have their close line: a session's
        events run in order, so its transfers are counted by then."""
        return self.wait_until(lambda: len(self.closed_connections()) >= count or None,
                          "%d close lines in the activity log" % count)

    def wait_for_log(self, predicate, what):
        return self.wait_until(lambda: [line for line in self.log_lines() if predicate(line)], what)

    def wait_until(self, probe, what):
        """Polls probe until it gives something true, which it returns."""
        deadline = time.monotonic() + WAIT_TIMEOUT
        while True:
            found = probe()
            if found:
                return found
            if time.monotonic() > deadline:
                raise AssertionError("gave up waiting for %s; log:\n%s\nstdout:\n%s" % (
                    what, self.log_bytes().decode("latin-1"), "\n".join(self.stdout())))
            time.sleep(0.1)

    # Clients.

    def ftp(self, user=DEFAULT_USER, password=DEFAULT_PASSWORD, source=None, login=True):
        client = ftplib.FTP(timeout=SOCKET_TIMEOUT)
        client.connect("127.0.0.1", self.port, source_address=(source, 0) if source else None)
        if login:
            client.login(user, password)
        return client

    def raw(self, source=None, receive_buffer=None):
        control = RawControl(self.port, source, receive_buffer)
        self._raw_clients.append(control)
        return control

    def url(self, path="", user=DEFAULT_USER, password=DEFAULT_PASSWORD):
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (quote(user, safe=""), quote(password, safe=""), self.port, path)

    def curl(self, *args):
        """curl -v: its stderr holds the server's replies, '< 550 ...'."""
        return subprocess.run(["curl", "-sS", "-v", "--max-time", str(WAIT_TIMEOUT), *args],
                              capture_output=True, timeout=WAIT_TIMEOUT + 30)


def server_replies(curl_result):
    """The FTP replies curl -v showed, as text lines without the '< '."""
    return [line[2:] for line in curl_result.stderr.decode("latin-1").splitlines() if line.startswith("< ")]


class RawControl:
    """A control connection byte for byte, for what no polite client sends."""

    def __init__(self, port, source=None, receive_buffer=None):
        self.port = port
        self.source = source
        self.sock = connect(port, source, receive_buffer)
        self._buffer = b""
        self._data = []
        self.greeting = self.reply()

    def close(self):
        for sock in [self.sock] + self._data:
            sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def command(self, line):
        self.send(line.encode("latin-1") + b"\r\n")
        return self.reply()

    def _readline(self):
        while b"\r\n" not in self._buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the server closed the connection")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\r\n", 1)
        return line.decode("latin-1")

    def reply(self):
        """A whole reply, its lines joined; multi-line replies end at 'NNN '."""
        first = self._readline()
        lines = [first]
        if first[3:4] == "-":
            while not (lines[-1][:3] == first[:3] and lines[-1][3:4] == " "):
                lines.append(self._readline())
        return "\n".join(lines)

    def closed(self):
        """True once the server has closed its end; replies still in flight
        are skipped."""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def login(self, user=DEFAULT_USER, password=DEFAULT_PASSWORD):
        for line, expected in (("USER " + user, "331"), ("PASS " + password, "230")):
            reply = self.command(line)
            if not reply.startswith(expected):
                raise AssertionError("%s: %s" % (line.split()[0], reply))

    def passive(self, receive_buffer=None):
        """PASV and a data connection to the port it names; a small
        receive_buffer makes a client that stops reading stall the server soon."""
        reply = self.command("PASV")
        numbers = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply)
        if not reply.startswith("227") or not numbers:
            raise AssertionError("PASV: " + reply)
        port = int(numbers.group(5)) * 256 + int(numbers.group(6))
        data = connect(port, self.source, receive_buffer)
        self._data.append(data)
        return data

    def abort(self):
        reset(self.sock)


def connect(port, source=None, receive_buffer=None):
    """A TCP connection to the server, from source if given; the receive
    buffer is set before connecting, so the window the server sees is small."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.settimeout(SOCKET_TIMEOUT)
        if receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        if source:
            sock.bind((source, 0))
        sock.connect(("127.0.0.1", port))
    except OSError:
        sock.close()
        raise
    return sock


def reset(sock):
    """Closes with a TCP reset instead of an orderly end, as a client that
    dies or loses its network does."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    sock.close()


class ServerTestCase(unittest.TestCase):
    """Each server starts with known counts and LastReset now, so no login
    of the test resets them."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tavik-ftp-")
        if not os.environ.get("TAVIK_FTP_KEEP"):
            self.addCleanup(shutil.rmtree, self.workdir, True)

    def start_server(self, counters=(0, 0), **settings):
        """A server in a folder of its own; counters (upload, download) are
        set just before it starts, None leaves the registry as it is."""
        self._servers = getattr(self, "_servers", 0) + 1
        folder = os.path.join(self.workdir, "server%d" % self._servers)
        os.makedirs(folder)
        server = FtpServer(folder, **settings)
        if counters is not None:
            set_counters(*counters)
        self.addCleanup(server.stop)
        server.start()
        return server

    def assertCounters(self, upload, download):
        values = read_counters()
        self.assertEqual((values.get("UpLoadFileSize"), values.get("DownLoadFileSize")), (upload, download),
                         "(UpLoadFileSize, DownLoadFileSize)")

    def assertStillServing(self, server):
        """The process is alive and a new client can do a whole round trip."""
        self.assertTrue(server.running(), "the server process ended:\n" + server.stderr_text())
        data = payload(777, "still-serving")
        with server.ftp() as client:
            client.storbinary("STOR still-serving.bin", io.BytesIO(data))
            received = bytearray()
            client.retrbinary("RETR still-serving.bin", received.extend)
        self.assertEqual(bytes(received), data)
        return len(data)


class Bystander(threading.Thread):
    """One session doing upload and download round trips the whole time,
    to show that what another client does leaves it alone."""

    def __init__(self, server):
        super().__init__(daemon=True)
        self.server = server
        self.uploaded = self.downloaded = self.rounds = 0
        self.error = None
        self._finish = threading.Event()
        self._progress = threading.Condition()

    def run(self):
        try:
            with self.server.ftp("bob", "b0b:secret") as client:
                while not self._finish.is_set():
                    data = payload(1500 + self.rounds % 11, "bystander-%d" % self.rounds)
                    name = "bystander-%d.bin" % (self.rounds % 3)
                    store(client, name, data)
                    received = bytearray()
                    client.retrbinary("RETR " + name, received.extend)
                    if bytes(received) != data:
                        raise AssertionError("the bystander got other bytes back")
                    with self._progress:
                        self.uploaded += len(data)
                        self.downloaded += len(data)
                        self.rounds += 1
                        self._progress.notify_all()
                    self._finish.wait(0.05)  # pacing only, so the log stays small
        except Exception as error:  # reported by finish()
            self.error = error
            with self._progress:
                self._progress.notify_all()

    def carries_on(self, rounds=2):
        """Waits for more round trips after whatever was just done."""
        with self._progress:
            target = self.rounds + rounds
            if not self._progress.wait_for(lambda: self.rounds >= target or self.error, WAIT_TIMEOUT):
                raise AssertionError("the bystander made no progress")
        if self.error:
            raise AssertionError("the bystander failed: %r" % self.error)

    def finish(self):
        self._finish.set()
        self.join(WAIT_TIMEOUT)
        if self.error:
            raise AssertionError("the bystander failed: %r" % self.error)


def store(client, name, data):
    return client.storbinary("STOR " + name, io.BytesIO(data))


def fetch(client, name, rest=None):
    received = bytearray()
    client.retrbinary("RETR " + name, received.extend, rest=rest)
    return bytes(received)
