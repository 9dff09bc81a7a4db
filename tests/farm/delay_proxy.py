"""A TCP proxy on 127.0.0.1 in front of a database that makes it slow on
demand, whatever the engine: what a client sends waits `delay` seconds
before it goes on (in order, per connection), and delay_next() makes the
next piece that arrives alone wait longer, as a statement that takes its
time. The answers come back as they are.

    with DelayProxy(engine.port) as proxy:
        connection = engine.connection_string(port=proxy.port)
        proxy.delay = 1.9
"""

import collections
import socket
import threading
import time


class DelayProxy:
    def __init__(self, target_port):
        self.target_port = target_port
        self.delay = 0.0
        self._next = 0.0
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

    def _wait_for(self):
        with self._lock:
            if self._next:
                wait, self._next = self._next, 0.0
                return wait
            return self.delay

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
            queue = collections.deque()
            ready = threading.Condition()
            threading.Thread(target=self._receive, args=(client, queue, ready), daemon=True).start()
            threading.Thread(target=self._forward, args=(queue, ready, server, client), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client), daemon=True).start()

    def _receive(self, client, queue, ready):
        while True:
            try:
                data = client.recv(65536)
            except OSError:
                data = b""
            with ready:
                queue.append((time.monotonic() + self._wait_for() if data else 0.0, data))
                ready.notify()
            if not data:
                return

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

    def _pump(self, server, client):
        while True:
            try:
                data = server.recv(65536)
                if not data:
                    break
                client.sendall(data)
            except OSError:
                break
        self._close(server, client)

    @staticmethod
    def _close(*ends):
        for end in ends:
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self._closing = True
        self._listener.close()
        for end in self._sockets:
            self._close(end)
            end.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
