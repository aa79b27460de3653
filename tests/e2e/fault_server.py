"""A small HTTP server for the faults that nginx will not produce.

It serves the files of one release directory on one loopback port and
answers each request in a chosen way ("mode"): a plain good response, a 404
or a 302, bare line-feed headers, a header block of a given size, no
Content-Length, a body cut short, a stall longer than the launcher's receive
wait, a trickle, a wrong checksum, endless headers, an endless body, garbage.
Every request is recorded with its raw bytes, so scenarios can check what
the launcher asked for and in which order.

Python standard library only. One thread accepts, one thread serves each
connection; stop() ends them all at once (stalls wait on the stop event, so
nothing outlives the server by more than a moment).
"""

import os
import random
import socket
import threading
import time

import ranges

# How long a stalled response waits before it gives up by itself: longer than
# the test launcher's 3-second receive wait, bounded all the same.
STALL_SECONDS = 6.0

# What an endless response sends at most before it gives up by itself.
ENDLESS_BYTES = 1 << 30

# Modes that answer with the requested file.
MODES = (
    "ok",  # status 200, CR LF headers, Content-Length, the whole body
    "404",  # Not Found, with a small body
    "302",  # a redirection to another path, which it does not serve (404)
    "bare-lf",  # header lines ended by a line feed alone
    "lowercase",  # status line "http/1.0 200 OK"
    "header-2048",  # a header block of exactly 2048 characters, CRs not counted
    "header-2049",  # one character more than the launcher takes
    "no-length",  # no Content-Length: the end of the body is the close
    "cut-short",  # Content-Length of the whole body, half of it sent, close
    "close-in-headers",  # part of the status line, then close
    "stall-headers",  # part of the header block, then silence
    "stall-prefix",  # headers and 10 body bytes, then silence
    "stall-body",  # headers and half of the body, then silence
    "trickle",  # the body in 5 pieces, 0.5 s apart: within one receive wait, as a
    # body that brings fewer than 1024 bytes must be
    "corrupt",  # the whole body with its last byte changed
    "endless-headers",  # a status line, then header lines with no empty line
    "endless-body",  # headers without Content-Length, then body bytes with no end
    "garbage",  # random bytes instead of a status line, an empty line, close
) + ranges.RANGE_MODES  # range requests: see ranges.py


def header_block(status_line, fields, size=None, line_end=b"\r\n"):
    """The bytes of a response header block.

    With `size`, padding fields are added so that the block, counted without
    carriage returns and with its closing empty line, is exactly `size`
    characters long."""
    lines = [status_line] + list(fields)

    def counted(all_lines):
        return sum(len(line) + 1 for line in all_lines) + 1

    if size is not None:
        index = 0
        while counted(lines) < size:
            name = b"X-Padding-%02d: " % index
            # The value characters if this line were the last; otherwise leave
            # room for one more padding line.
            room = size - counted(lines) - len(name) - 1
            if room < 1:
                raise ValueError("cannot pad a header block to %d characters" % size)
            take = room if room <= 100 else min(100, room - len(name) - 2)
            lines.append(name + b"p" * take)
            index += 1
        if counted(lines) != size:
            raise ValueError("cannot pad a header block to %d characters" % size)
    return b"".join(line + line_end for line in lines) + line_end


class Request:
    """One request as the server saw it."""

    def __init__(self, port, raw, path, mode, when):
        self.port = port
        self.raw = raw  # the request's bytes up to and including the empty line
        self.path = path  # the path without the query
        self.mode = mode
        self.when = when  # time.monotonic() at arrival

    def __repr__(self):
        return "Request(port=%d, path=%r, mode=%s)" % (self.port, self.path, self.mode)


class FaultServer:
    """Serves `root` on 127.0.0.1:`port`.

    `mode` is one of MODES, or a function of the requested file name (the
    path without its leading "/" and query) giving one. `on_request`, when
    given, is called with the Request before the answer is sent."""

    def __init__(self, port, root, mode="ok", on_request=None,
                 trickle_pieces=5, trickle_gap=0.5, cut_at=None):
        self.port = port
        self.root = root
        self.mode = mode
        self.on_request = on_request
        self.trickle_pieces = trickle_pieces
        self.trickle_gap = trickle_gap
        self.cut_at = cut_at  # body bytes that "ranges-cut" sends
        self.requests = []
        self.errors = []  # faults of the server itself, for the scenario to report
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads = []
        self._listener = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(16)
        listener.settimeout(0.1)
        self._listener = listener
        thread = threading.Thread(target=self._accept_loop, daemon=True,
                                  name="fault-%d" % self.port)
        thread.start()
        self._threads.append(thread)

    def stop(self):
        self._stop.set()
        for thread in list(self._threads):
            thread.join(timeout=STALL_SECONDS + 2)
        if self._listener is not None:
            self._listener.close()
            self._listener = None

    def requests_for(self, name):
        with self._lock:
            return [r for r in self.requests if r.path == "/" + name]

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            thread = threading.Thread(target=self._serve, args=(connection,), daemon=True)
            with self._lock:
                self._threads.append(thread)
            thread.start()

    def _serve(self, connection):
        try:
            with connection:
                connection.settimeout(5.0)
                self._answer(connection)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the launcher may close early (a matching prefix, a time-out)
        except Exception as error:  # noqa: BLE001 - reported to the scenario
            with self._lock:
                self.errors.append(repr(error))

    def _read_request(self, connection):
        raw = b""
        deadline = time.monotonic() + 5.0
        while b"\r\n\r\n" not in raw and time.monotonic() < deadline:
            data = connection.recv(4096)
            if not data:
                break
            raw += data
        return raw

    def _answer(self, connection):
        raw = self._read_request(connection)
        first = raw.split(b"\r\n", 1)[0].split(b" ")
        target = first[1].decode("latin-1") if len(first) > 1 else "/"
        path = target.split("?", 1)[0]
        name = path[1:]
        mode = self.mode(name) if callable(self.mode) else self.mode
        request = Request(self.port, raw, path, mode, time.monotonic())
        with self._lock:
            self.requests.append(request)
        if self.on_request is not None:
            self.on_request(request)

        file_path = os.path.join(self.root, name)
        body = None
        if name and "/" not in name and os.path.isfile(file_path):
            with open(file_path, "rb") as f:
                body = f.read()
        if mode == "404" or body is None:
            connection.sendall(header_block(b"HTTP/1.1 404 Not Found",
                                            [b"Content-Length: 9", b"Connection: close"])
                               + b"not found")
            return
        if mode in ranges.RANGE_MODES:
            data, request.body_sent = ranges.answer(request, mode, body, file_path, self.cut_at)
            connection.sendall(data)
            # The launcher may have hung up already (a range it refuses).
            try:
                connection.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            return
        self._send_mode(connection, mode, body)

    def _send_mode(self, connection, mode, body):
        if mode not in MODES:
            raise ValueError("unknown fault mode %r" % mode)
        length = b"Content-Length: %d" % len(body)
        ok = b"HTTP/1.1 200 OK"
        if mode == "ok":
            connection.sendall(header_block(ok, [length, b"Connection: close"]) + body)
        elif mode == "302":
            connection.sendall(header_block(b"HTTP/1.1 302 Found",
                                            [b"Location: /moved/elsewhere",
                                             b"Content-Length: 0", b"Connection: close"]))
        elif mode == "bare-lf":
            connection.sendall(header_block(ok, [length, b"Connection: close"],
                                            line_end=b"\n") + body)
        elif mode == "lowercase":
            connection.sendall(header_block(b"http/1.0 200 OK", [length]) + body)
        elif mode in ("header-2048", "header-2049"):
            size = 2048 if mode == "header-2048" else 2049
            connection.sendall(header_block(ok, [length, b"Connection: close"], size=size)
                               + body)
        elif mode == "no-length":
            connection.sendall(header_block(ok, [b"Connection: close"]) + body)
        elif mode == "cut-short":
            connection.sendall(header_block(ok, [length, b"Connection: close"])
                               + body[:len(body) // 2])
        elif mode == "close-in-headers":
            connection.sendall(b"HTTP/1.1 20")
        elif mode == "stall-headers":
            connection.sendall(b"HTTP/1.1 200 OK\r\n" + length + b"\r\n")
            self._stop.wait(STALL_SECONDS)
        elif mode == "stall-prefix":
            connection.sendall(header_block(ok, [length, b"Connection: close"]) + body[:10])
            self._stop.wait(STALL_SECONDS)
        elif mode == "stall-body":
            connection.sendall(header_block(ok, [length, b"Connection: close"])
                               + body[:len(body) // 2])
            self._stop.wait(STALL_SECONDS)
        elif mode == "trickle":
            connection.sendall(header_block(ok, [length, b"Connection: close"]))
            piece = -(-len(body) // self.trickle_pieces)
            for start in range(0, len(body), piece):
                if start > 0 and self._stop.wait(self.trickle_gap):
                    return
                connection.sendall(body[start:start + piece])
        elif mode == "corrupt":
            damaged = body[:-1] + bytes([body[-1] ^ 0x5A])
            connection.sendall(header_block(ok, [length, b"Connection: close"]) + damaged)
        elif mode == "endless-headers":
            connection.sendall(ok + b"\r\n")
            self._send_endless(connection, lambda n: b"X-Endless-%08d: more\r\n" % n)
            return
        elif mode == "endless-body":
            connection.sendall(header_block(ok, [b"Connection: close"]))
            noise = random.Random(len(body)).randbytes(65536)
            self._send_endless(connection, lambda n: noise)
            return
        elif mode == "garbage":
            # No line ends in the noise: the block ends at the empty line.
            noise = bytes(b for b in random.Random(len(body)).randbytes(1500) if b not in b"\r\n")
            connection.sendall(noise + b"\n\n" + noise)
        # Half-close first, so the launcher reads the end of the body before
        # the connection goes.
        try:
            connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def _send_endless(self, connection, piece):
        """Sends piece(0), piece(1), ... in blocks of about 64 KiB until the
        launcher hangs up, the server stops or ENDLESS_BYTES have gone."""
        sent = 0
        number = 0
        while sent < ENDLESS_BYTES and not self._stop.is_set():
            block = b""
            while len(block) < 65536:
                block += piece(number)
                number += 1
            connection.sendall(block)
            sent += len(block)
