"""A small HTTP forward proxy for the tests: absolute-form GET requests and
CONNECT tunnels, names resolved from its own table first (so the launcher
cannot have resolved them), optional Basic authentication (407 without
it). One thread per connection, every wait bounded; stop() ends them.

Python standard library only.
"""

import base64
import select
import socket
import threading
import time

from harness import check, port_is_open

WAIT = 10.0  # seconds any one receive may wait


class ForwardProxy:
    def __init__(self, port, hosts, credentials=None):
        self.port = port
        self.hosts = dict(hosts)  # name -> address
        self.credentials = credentials  # "user:password", or None
        self.requests = []  # request lines, without the version
        self.errors = []
        self._listener = None
        self._stop = threading.Event()
        self._threads = []

    def start(self):
        check(not port_is_open(self.port), "port %d is already in use" % self.port)
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", self.port))
        self._listener.listen(16)
        self._listener.settimeout(0.2)
        thread = threading.Thread(target=self._accept, daemon=True)
        thread.start()
        self._threads.append(thread)

    def stop(self):
        self._stop.set()
        for thread in self._threads:
            thread.join(timeout=WAIT + 5)
        if self._listener is not None:
            self._listener.close()

    def _accept(self):
        while not self._stop.is_set():
            try:
                client, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            thread = threading.Thread(target=self._serve, args=(client,), daemon=True)
            thread.start()
            self._threads.append(thread)

    def _address(self, host):
        return self.hosts.get(host) or socket.gethostbyname(host)

    def _serve(self, client):
        with client:
            client.settimeout(WAIT)
            try:
                head = b""
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    data = client.recv(4096)
                    if not data:
                        return
                    head += data
                head, _, rest = head.partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = lines[0].split(" ", 2)
                self.requests.append("%s %s" % (method, target))
                if self.credentials is not None:
                    expected = "Proxy-Authorization: Basic " + base64.b64encode(
                        self.credentials.encode()).decode()
                    if expected not in lines[1:]:
                        client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                       b"Proxy-Authenticate: Basic realm=\"test\"\r\n"
                                       b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                        return
                if method == "CONNECT":
                    host, port = target.rsplit(":", 1)
                    upstream = socket.create_connection((self._address(host), int(port)), WAIT)
                    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    self._relay(client, upstream, rest)
                    return
                if not target.startswith("http://"):
                    client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                    return
                authority, _, path = target[7:].partition("/")
                host, _, port = authority.partition(":")
                upstream = socket.create_connection((self._address(host), int(port or 80)), WAIT)
                fields = [line for line in lines[1:]
                          if not line.lower().startswith("proxy-authorization:")]
                request = "\r\n".join(["%s /%s HTTP/1.1" % (method, path)] + fields) + "\r\n\r\n"
                upstream.sendall(request.encode("latin-1") + rest)
                self._relay(client, upstream, b"")
            except (OSError, ValueError) as error:
                self.errors.append(str(error))

    def _relay(self, client, upstream, pending):
        with upstream:
            if pending:
                upstream.sendall(pending)
            deadline = time.monotonic() + 120
            while not self._stop.is_set() and time.monotonic() < deadline:
                readable, _, _ = select.select([client, upstream], [], [], 0.2)
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is client else client).sendall(data)
