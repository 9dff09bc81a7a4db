"""A TCP proxy on 127.0.0.1 in front of a database that makes it slow on
demand.

Whatever the engine: what a client sends waits `delay` seconds before it
goes on (in order, per connection), and delay_next() makes the next piece
that arrives alone wait longer, as a statement that takes its time.

Knowing the engine's protocol (`engine` "postgres" or "mariadb"):
- hold_commit(): the answer to the next COMMIT a client sends from now on is
  held, for some seconds or until release(); the database has committed by
  then. `held` is set while
  it waits, so a test can act between the commit and its answer.
- `call_delay` (PostgreSQL alone): each ReadyForQuery of an idle session,
  the end of every call in autocommit and of every transaction, waits this
  long; the rest of the answers pass at once. So each call of a client
  takes that long, however many round trips it makes.

    with DelayProxy(engine.port, "postgres") as proxy:
        connection = engine.connection_string(port=proxy.port)
        proxy.call_delay = 1.9

MariaDB says a transaction ended only in the status flags of OK and EOF
packets, which the connector's own commands (SET autocommit) and every
autocommit statement carry too; telling a call's end from them needs the
text and binary result sets parsed, so `call_delay` is PostgreSQL's alone.
A COMMIT is plain in both: a MariaDB client sends it as a query, and
PostgreSQL answers it with CommandComplete "COMMIT".
"""

import collections
import socket
import threading
import time

SSL_REQUESTS = (bytes.fromhex("0000000804d2162f"), bytes.fromhex("0000000804d21630"))  # SSL, GSS encryption


class _Link:
    """One client's connection and what its parsers know."""

    def __init__(self, client, server):
        self.client = client
        self.server = server
        self.first = True
        self.raw_answer = False  # PostgreSQL answers an SSL request with one byte
        self.plain = True  # False once encrypted: nothing more is parsed
        self.commit_sent = False  # MariaDB: the client sent COMMIT, its answer comes next
        self.client_bytes = b""
        self.piece = 0  # the proxy's count of client pieces when this link last sent


class DelayProxy:
    def __init__(self, target_port, engine=None):
        self.target_port = target_port
        self.engine = engine
        self.delay = 0.0
        self.call_delay = 0.0
        self._next = 0.0
        self._hold = None  # seconds, or 0 for until release(); None: nothing armed
        self._pieces = 0
        self._armed_at = 0  # a COMMIT sent before the hold was armed passes
        self.held = threading.Event()
        self._release = threading.Event()
        self._lock = threading.Lock()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        self._sockets = []
        self._closing = False
        threading.Thread(target=self._accept, daemon=True).start()

    def delay_next(self, seconds):
        """The next piece any client sends waits this long instead."""
        with self._lock:
            self._next = seconds

    def hold_commit(self, seconds=0):
        """The answer to the next COMMIT waits `seconds`, or until release() when 0."""
        assert self.engine in ("postgres", "mariadb"), "a COMMIT is known only in a known protocol"
        with self._lock:
            self._hold = seconds
            self._armed_at = self._pieces
            self.held.clear()
            self._release.clear()

    def release(self):
        self._release.set()

    def _wait_for(self):
        with self._lock:
            if self._next:
                wait, self._next = self._next, 0.0
                return wait
            return self.delay

    def _take_hold(self, link):
        with self._lock:
            if self._hold is None or link.piece <= self._armed_at:
                return
            hold, self._hold = self._hold, None
        self.held.set()
        self._release.wait(hold or None)

    def _accept(self):
        while not self._closing:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                client.close()
                continue
            for end in (client, server):
                end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._sockets += [client, server]
            link = _Link(client, server)
            queue = collections.deque()
            ready = threading.Condition()
            threading.Thread(target=self._receive, args=(link, queue, ready), daemon=True).start()
            threading.Thread(target=self._forward, args=(queue, ready, server, client), daemon=True).start()
            threading.Thread(target=self._pump, args=(link,), daemon=True).start()

    def _receive(self, link, queue, ready):
        while True:
            try:
                data = link.client.recv(65536)
            except OSError:
                data = b""
            if data:
                self._read_client(link, data)
            with ready:
                queue.append((time.monotonic() + self._wait_for() if data else 0.0, data))
                ready.notify()
            if not data:
                return

    def _read_client(self, link, data):
        """Before the bytes go on: what the server's answer to them will be."""
        with self._lock:
            self._pieces += 1
            link.piece = self._pieces
        if link.first and self.engine == "postgres" and data[:8] in SSL_REQUESTS:
            link.raw_answer = True
        link.first = False
        if self.engine != "mariadb" or not link.plain:
            return
        # Packets: 3 bytes of length, a sequence number, the payload; a
        # command starts a sequence (0). A client asking for TLS is not parsed.
        link.client_bytes += data
        while len(link.client_bytes) >= 4:
            length = int.from_bytes(link.client_bytes[:3], "little")
            if len(link.client_bytes) < 4 + length:
                break
            sequence = link.client_bytes[3]
            payload = link.client_bytes[4:4 + length]
            link.client_bytes = link.client_bytes[4 + length:]
            if sequence == 1 and length == 32:  # a handshake response this short is an SSL request
                link.plain = False
                return
            if sequence == 0 and payload[:1] == b"\x03" and payload[1:].strip().upper().startswith(b"COMMIT"):
                link.commit_sent = True

    def _forward(self, queue, ready, server, client):
        while True:
            with ready:
                while not queue:
                    ready.wait()
                due, data = queue.popleft()
            if not data:
                self._close(server, client)
                return
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            try:
                server.sendall(data)
            except OSError:
                self._close(server, client)
                return

    def _pump(self, link):
        buffer = b""
        while True:
            try:
                data = link.server.recv(65536)
                if not data:
                    break
                if self.engine == "mariadb":
                    # Strictly one answer a command: all the server sends now answers the COMMIT.
                    if link.commit_sent:
                        link.commit_sent = False
                        self._take_hold(link)
                    link.client.sendall(data)
                elif self.engine == "postgres" and link.plain:
                    buffer = self._postgres_answers(link, buffer + data)
                else:
                    link.client.sendall(data)
            except OSError:
                break
        self._close(link.server, link.client)

    def _postgres_answers(self, link, buffer):
        """Sends the whole messages of the buffer, each held as it asks; returns the rest."""
        out = bytearray()
        while buffer:
            if link.raw_answer:
                link.raw_answer = False
                if buffer[:1] != b"N":  # encryption accepted: bytes only from here on
                    link.plain = False
                    out += buffer
                    buffer = b""
                    break
                out += buffer[:1]
                buffer = buffer[1:]
                continue
            if len(buffer) < 5:
                break
            end = 1 + int.from_bytes(buffer[1:5], "big")
            if len(buffer) < end:
                break
            message, buffer = buffer[:end], buffer[end:]
            kind = message[:1]
            commit = kind == b"C" and message[5:].rstrip(b"\0") == b"COMMIT"
            idle = kind == b"Z" and message[5:6] == b"I"
            if commit or (idle and self.call_delay):
                link.client.sendall(out)
                out.clear()
                if commit:
                    self._take_hold(link)
                else:
                    time.sleep(self.call_delay)
            out += message
        link.client.sendall(out)
        return buffer

    @staticmethod
    def _close(*ends):
        for end in ends:
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self._closing = True
        self._release.set()
        self._listener.close()
        for end in self._sockets:
            self._close(end)
            end.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
