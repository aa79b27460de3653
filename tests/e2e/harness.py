"""The end-to-end harness: real web servers, releases made by the operator's
tool, fresh game folders and full runs of the test launcher.

The test launcher (quorvel-test) has the built-in download hosts
127.0.0.1:18081, :18082 and :18083, the fallback host 127.0.0.1:18084, the
game server 127.0.0.9 and a receive wait of 3 seconds. Scenarios put nginx or
a fault server (fault_server.py) on those ports, and on the ports from 18085
up for the servers that command files name.

Every wait here is bounded and every server is stopped: each scenario runs in
a Context whose close() stops what it started, and an atexit hook stops any
nginx still running when the process ends some other way.

Python standard library only.
"""

import atexit
import hashlib
import os
import random
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time

from fault_server import FaultServer

NGINX = "/usr/sbin/nginx"
LAUNCHER_TIMEOUT = 60.0  # seconds for one launcher run
CLIENT_RECORD_WAIT = 5.0  # the client is started detached; its record follows

BUILTIN_PORTS = (18081, 18082, 18083)
FALLBACK_PORT = 18084
TAG_PLAIN = "-launcher=Lch-QV-20150923"
TAG_DEVELOPER = "-launcher=Dev-QV-20150923"
TAG_ALTERED = "-launcher=Alt-QV-20150923"
FALLBACK_ARGS = ["-launcher=FALLBACK-QV-20150923", "-server=127.0.0.9:2100",
                 "-cache=nemarc", "-udp", "-noprefetch", "-ats"]

_running_nginx = set()


def _stop_all_nginx():
    for server in list(_running_nginx):
        server.stop()


atexit.register(_stop_all_nginx)


class Failure(AssertionError):
    """A check of a scenario failed."""


class Skip(Exception):
    """A scenario that cannot run on this machine; the text says why. Under
    CI=true run.py counts it as a failure."""


def check(condition, message, *details):
    if not condition:
        text = message
        for detail in details:
            text += "\n" + str(detail)
        raise Failure(text)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s:\n  expected %r\n  actual   %r" % (what, expected, actual))


def wait_until(predicate, timeout, interval=0.02):
    """Polls `predicate` until it is true or `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(interval)


def port_is_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


TOKEN_PATH = "quorvel-test-token"


def serves_token(port, token, tls=False):
    """True when the server on the port answers GET /TOKEN_PATH with `token`
    (with `tls` over TLS, whatever its certificate)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5) as plain:
            connection = plain
            if tls:
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE
                connection = context.wrap_socket(plain)
            connection.settimeout(0.5)
            connection.sendall(("GET /%s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"
                                % TOKEN_PATH).encode())
            answer = b""
            while True:
                data = connection.recv(4096)
                if not data:
                    break
                answer += data
    except OSError:
        return False
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.startswith(b"HTTP/1.1 200") and body == token.encode()


class Paths:
    """The programs under test, from a build tree."""

    def __init__(self, build_dir):
        self.build = os.path.abspath(build_dir)
        self.launcher = os.path.join(self.build, "tests", "quorvel-test")
        # The same, built with the release key of tests/data/release-test-key.pem.
        self.signed_launcher = os.path.join(self.build, "tests", "quorvel-test-signed")
        # The same, with HTTPS hosts (localhost:18441, 127.0.0.1:18442,
        # localhost:18443); every test launcher trusts the test CA here.
        self.tls_launcher = os.path.join(self.build, "tests", "quorvel-test-tls")
        self.test_ca = os.path.join(self.build, "tests", "test-ca")
        self.stub_client = os.path.join(self.build, "tests", "stub-client")
        self.tool = os.path.join(self.build, "quorvel-tool")
        # Writes archives with names that the tool refuses.
        self.make_archive = os.path.join(self.build, "tests", "make-test-archive")

    def missing(self):
        return [p for p in (self.launcher, self.signed_launcher, self.stub_client, self.tool,
                            self.make_archive)
                if not os.access(p, os.X_OK)]


def local_archive_name(name):
    """The name under which an archive is offered and kept: "hva", the SHA-1
    of the lower-cased base name (backslash directories and the last
    extension dropped), ".hva". Computed here on its own, to check the
    tool's names against."""
    rest = name[2:] if len(name) >= 2 and name[0].isascii() and name[0].isalpha() \
        and name[1] == ":" else name
    if len(name) == 1:
        base = name
    else:
        work = rest
        for i in range(len(work) - 1, 0, -1):
            if work[i] == "\\":
                break
            if work[i] == ".":
                work = work[:i]
                break
        base = work
        for i in range(len(work) - 1, 0, -1):
            if work[i] == "\\":
                base = work[i + 1:]
                break
    lowered = "".join(c.lower() if "A" <= c <= "Z" else c for c in base)
    return "hva" + hashlib.sha1(lowered.encode("latin-1")).hexdigest() + ".hva"


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(folder):
    """Every file below `folder`: relative path -> bytes."""
    files = {}
    for directory, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(directory, name)
            files[os.path.relpath(path, folder)] = file_bytes(path)
    return files


def sample_bytes(seed, size):
    """Reproducible bytes that do not compress (so archives stay large)."""
    return random.Random(seed).randbytes(size)


class Nginx:
    """Debian's nginx on loopback, from a generated configuration: one
    server block per port, each with its own document root (and an optional
    rate limit). One process (no master), in the foreground, in a session of
    its own; logs and temporary paths in its own directory."""

    def __init__(self, work_dir, roots, rate_limit=None, tls=None, extra=None):
        self.prefix = tempfile.mkdtemp(prefix="nginx-", dir=work_dir)
        self.roots = dict(roots)  # port -> document root
        self.rate_limit = rate_limit or {}  # port -> nginx limit_rate value
        self.tls = tls or {}  # port -> (certificate file, key file): HTTPS there
        self.extra = extra or {}  # port -> more lines of its server block
        self.access_log = os.path.join(self.prefix, "access.log")
        self.error_log = os.path.join(self.prefix, "error.log")
        self.config = os.path.join(self.prefix, "nginx.conf")
        self.process = None
        # Served at TOKEN_PATH on every port: the start-up check proves that
        # the server answering there is this one, not another program's.
        self.token = "nginx-" + os.path.basename(self.prefix)

    def token_location(self):
        """The location that serves the token, for every server block."""
        return "location = /%s { access_log off; return 200 %s; }" % (TOKEN_PATH, self.token)

    def _write_config(self):
        p = self.prefix
        servers = []
        for port, root in sorted(self.roots.items()):
            limit = ("    limit_rate %s;\n" % self.rate_limit[port]) if port in self.rate_limit else ""
            if port in self.tls:
                limit += "    ssl_certificate %s;\n    ssl_certificate_key %s;\n" % self.tls[port]
            limit += "".join("    %s\n" % line for line in self.extra.get(port, ()))
            servers.append("  server {\n    listen 127.0.0.1:%d%s;\n    root %s;\n%s    %s\n  }\n"
                           % (port, " ssl" if port in self.tls else "", os.path.abspath(root),
                              limit, self.token_location()))
        self._write_http("".join(servers))

    def _write_http(self, http_text, connections=64, e2e_log=True):
        """Writes the configuration: the harness's process settings (no
        master, in the foreground, every path in the prefix) around
        `http_text`, the inside of http { }; with `e2e_log` every request is
        logged to access.log as requests() reads it."""
        p = self.prefix
        # Then the connection's serial number, and whether its TLS session
        # was resumed ("r") or new (".").
        log = ("  log_format e2e '$server_port \"$request\" $status $body_bytes_sent "
               "$connection $ssl_session_reused';\n"
               "  access_log %s/access.log e2e;\n" % p) if e2e_log else ""
        text = (
            "daemon off;\n"
            "master_process off;\n"
            "worker_processes 1;\n"
            "pid %(p)s/nginx.pid;\n"
            "error_log %(p)s/error.log info;\n"
            "events { worker_connections %(connections)d; }\n"
            "http {\n"
            % {"p": p, "connections": connections}) + log + (
            "  default_type application/octet-stream;\n"
            "  client_body_temp_path %(p)s/body;\n"
            "  proxy_temp_path %(p)s/proxy;\n"
            "  fastcgi_temp_path %(p)s/fastcgi;\n"
            "  uwsgi_temp_path %(p)s/uwsgi;\n"
            "  scgi_temp_path %(p)s/scgi;\n"
            % {"p": p}) + http_text + "}\n"
        with open(self.config, "w") as f:
            f.write(text)

    def start(self):
        self._write_config()
        for port in self.roots:
            check(not port_is_open(port), "port %d is already in use" % port)
        stderr = open(os.path.join(self.prefix, "stderr.txt"), "wb")
        self.process = subprocess.Popen(
            [NGINX, "-p", self.prefix + "/", "-c", self.config, "-e", self.error_log],
            stdin=subprocess.DEVNULL, stdout=stderr, stderr=stderr, start_new_session=True)
        stderr.close()
        _running_nginx.add(self)
        ready = wait_until(lambda: self.process.poll() is not None
                           or all(serves_token(port, self.token, port in self.tls)
                                  for port in self.roots), 10.0)
        if not ready or self.process.poll() is not None:
            self.stop()
            raise Failure("nginx did not start:\n" + self.errors())
        return self

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=5)
        _running_nginx.discard(self)

    def errors(self):
        text = ""
        for name in ("stderr.txt", "error.log"):
            path = os.path.join(self.prefix, name)
            if os.path.exists(path):
                text += file_bytes(path).decode("latin-1")
        return text

    def requests(self):
        """The access log: (port, path without query, status) per request."""
        if not os.path.exists(self.access_log):
            return []
        entries = []
        for line in file_bytes(self.access_log).decode("latin-1").splitlines():
            m = re.match(r'(\d+) "(\S+) (\S+) [^"]*" (\d+) (\d+)', line)
            if m:
                entries.append((int(m.group(1)), m.group(3).split("?", 1)[0], int(m.group(4))))
        return entries

    def paths_asked(self, port=None):
        return [path for p, path, _ in self.requests() if port is None or p == port]

    def wait_for_requests(self, count, timeout=5.0):
        """The access log's paths once it holds `count` requests. A client
        that hangs up early is logged only when nginx notices, which may be
        after the launcher has ended."""
        wait_until(lambda: len(self.requests()) >= count, timeout)
        return self.paths_asked()


class Release:
    """A release written by `quorvel-tool publish`: the archives under their
    local names and "halvoran.lc", in one directory ready to be served."""

    def __init__(self, context, directory, archives, servers, run, commands):
        self.context = context
        self.dir = directory
        self.archives = archives  # archive name -> {entry name: bytes}
        self.servers = servers
        self.run = run
        self.commands = commands  # the text of halvoran.lc

    def local(self, archive_name):
        return local_archive_name(archive_name)

    def archive_path(self, archive_name):
        return os.path.join(self.dir, self.local(archive_name))

    def archive_bytes(self, archive_name):
        return file_bytes(self.archive_path(archive_name))

    def files(self):
        """Every entry of every archive: name -> bytes (later archives win)."""
        merged = {}
        for entries in self.archives.values():
            merged.update(entries)
        return merged

    def subset(self, archive_names, name):
        """A directory that holds halvoran.lc and only the named archives."""
        directory = os.path.join(self.context.dir, name)
        os.makedirs(directory)
        shutil.copy(os.path.join(self.dir, "halvoran.lc"), directory)
        for archive in archive_names:
            shutil.copy(self.archive_path(archive), directory)
        return directory

    def write_commands(self, text):
        self.commands = text
        with open(os.path.join(self.dir, "halvoran.lc"), "w") as f:
            f.write(text)


class LauncherRun:
    """The outcome of one launcher run."""

    def __init__(self, folder, code, out, err, log, record_path, elapsed, terminated):
        self.folder = folder
        self.code = code
        self.out = out
        self.err = err
        self.log = log
        self.record_path = record_path
        self.elapsed = elapsed
        self.terminated = terminated

    def err_lines(self):
        return self.err.splitlines()

    def warnings(self):
        return [line for line in self.err_lines() if line.startswith("Warning: ")]

    def notices(self):
        return [line[len("Notice: "):] for line in self.err_lines() if line.startswith("Notice: ")]

    def client_record(self, wait=CLIENT_RECORD_WAIT):
        """The stub client's record, or None when it did not start."""
        if not wait_until(lambda: os.path.exists(self.record_path), wait):
            return None
        return file_bytes(self.record_path).decode("latin-1")

    def client_args(self, wait=CLIENT_RECORD_WAIT):
        record = self.client_record(wait)
        if record is None:
            return None
        return [line[4:] for line in record.split("\n") if line.startswith("arg=")]

    def describe(self):
        tail = "\n".join(self.err_lines()[-25:])
        return "exit code %r after %.1fs%s; last stderr lines:\n%s" % (
            self.code, self.elapsed, " (terminated)" if self.terminated else "", tail)

    def expect_exit(self, code):
        check(self.code == code, "launcher exit code %r, expected %r" % (self.code, code),
              self.describe())

    def expect_client(self, args):
        got = self.client_args()
        check(got is not None, "the client was not started", self.describe())
        check_equal(got, args, "client arguments")

    def expect_clean_start(self):
        """Exit code 0, the client started with the plain tag, no warning."""
        self.expect_exit(0)
        self.expect_client([TAG_PLAIN])
        self.expect_warnings([])

    def expect_no_client(self):
        check(self.client_record(wait=0.3) is None, "the client was started", self.describe())

    def expect_in_err(self, line):
        check(line in self.err_lines(), "missing stderr line %r" % line, self.describe())
        check(line + "\n" in self.log or self.log.endswith(line),
              "missing log line %r" % line, self.log[-3000:])

    def expect_warnings(self, expected):
        """The exact "Warning: " lines, in order; an item may be a compiled
        regular expression. Each must be in the log as well."""
        got = self.warnings()
        ok = len(got) == len(expected) and all(
            (e.fullmatch(g) is not None) if hasattr(e, "fullmatch") else e == g
            for g, e in zip(got, expected))
        check(ok, "warnings differ:\n  expected %r\n  actual   %r" % (
            [getattr(e, "pattern", e) for e in expected], got), self.describe())
        for line in got:
            check(line in self.log, "warning %r not in the log" % line)


class GameFolder:
    """A fresh, empty game folder; the stub client records into a file
    outside it, so the folder holds only what the launcher leaves."""

    def __init__(self, context, name, launcher=None):
        self.context = context
        self.path = os.path.join(context.dir, name)
        os.makedirs(self.path)
        self.runs = 0
        self.launcher = launcher or context.paths.launcher

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        with open(self.file(name), "wb") as f:
            f.write(data.encode("latin-1") if isinstance(data, str) else data)

    def read(self, name):
        return file_bytes(self.file(name))

    def exists(self, name):
        return os.path.exists(self.file(name))

    def install_client(self, name="client.bin"):
        shutil.copy2(self.context.paths.stub_client, self.file(name))

    def files(self):
        return snapshot(self.path)

    def run(self, args=(), terminate_when=None, terminate_timeout=20.0, timeout=LAUNCHER_TIMEOUT,
            env=None):
        """Runs the launcher here with stdin and stdout no terminals (headless).

        With `terminate_when`, a predicate of the stderr text so far, SIGTERM
        (Cancel) is sent as soon as it holds; a run where it never holds
        within `terminate_timeout` seconds fails. `env` adds variables to the
        launcher's environment (a proxy's)."""
        self.runs += 1
        stem = os.path.join(self.context.dir, "%s-run%d" % (os.path.basename(self.path), self.runs))
        record = stem + "-client.txt"
        env = dict(os.environ, STUB_CLIENT_RECORD=record, **(env or {}))
        start = time.monotonic()
        with open(stem + "-stdout.txt", "wb") as out, open(stem + "-stderr.txt", "wb") as err:
            process = subprocess.Popen([self.launcher] + list(args), cwd=self.path,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       env=env, start_new_session=True)
            terminated = False
            try:
                if terminate_when is not None:
                    def stderr_text():
                        return file_bytes(stem + "-stderr.txt").decode("latin-1")
                    if not wait_until(lambda: process.poll() is not None
                                      or terminate_when(stderr_text()), terminate_timeout):
                        raise Failure("the moment to cancel never came:\n" + stderr_text()[-3000:])
                    if process.poll() is None:
                        process.send_signal(signal.SIGTERM)
                        terminated = True
                code = process.wait(timeout=timeout - (time.monotonic() - start))
            except subprocess.TimeoutExpired:
                raise Failure("the launcher did not end within %.0fs:\n%s" % (
                    timeout, file_bytes(stem + "-stderr.txt").decode("latin-1")[-3000:]))
            finally:
                if process.poll() is None:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait(timeout=5)
        elapsed = time.monotonic() - start
        log_path = self.file("quorvel.bug")
        log = file_bytes(log_path).decode("latin-1") if os.path.isfile(log_path) else ""
        return LauncherRun(self, code, file_bytes(stem + "-stdout.txt").decode("latin-1"),
                           file_bytes(stem + "-stderr.txt").decode("latin-1"), log, record,
                           elapsed, terminated)


class Context:
    """What one scenario works with: a temporary directory, and the servers
    it starts, all stopped by stop_servers()."""

    def __init__(self, paths, name):
        self.paths = paths
        self.name = name
        self.dir = tempfile.mkdtemp(prefix="quorvel-e2e-%s-" % name)
        self._servers = []
        self._releases = 0

    def stop_servers(self):
        """Stops every server of the scenario; gives the fault servers' own
        errors."""
        for server in reversed(self._servers):
            server.stop()
        errors = [e for s in self._servers if isinstance(s, FaultServer) for e in s.errors]
        self._servers = []
        return errors

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def folder(self, name="game", launcher=None):
        return GameFolder(self, name, launcher)

    def nginx(self, roots, rate_limit=None, tls=None, extra=None):
        server = Nginx(self.dir, roots, rate_limit, tls, extra)
        self._servers.append(server)
        return server.start()

    def fault(self, port, root, mode="ok", server_class=FaultServer, **options):
        server = server_class(port, root, mode, **options)
        return self.started(server)

    def started(self, server):
        """Starts a server of the scenario's own kind; stop_servers() stops it."""
        self._servers.append(server)
        server.start()
        return server

    def tool(self, *args, exit_code=0):
        result = subprocess.run([self.paths.tool] + list(args), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        check(result.returncode == exit_code,
              "quorvel-tool %s exited with %d" % (args[0], result.returncode),
              result.stdout.decode("latin-1"), result.stderr.decode("latin-1"))
        return result.stdout.decode("latin-1")

    def publish(self, archives, servers=("127.0.0.1:18081",), run="client.bin"):
        """Publishes `archives` (archive name -> {entry name: bytes}, in
        order) with quorvel-tool publish and checks what it wrote."""
        self._releases += 1
        base = os.path.join(self.dir, "release%d" % self._releases)
        out = base + "-served"
        args = ["publish", "--out", out]
        for server in servers:
            args += ["--server", server]
        if run is not None:
            args += ["--run", run]
            # Most scenarios start a stub client that no archive carries.
            program = run.split()[0].replace("\\", "/")
            if not any(program.lower() == entry.lower()
                       for entries in archives.values() for entry in entries):
                args.append("--run-outside")
        for number, (archive, entries) in enumerate(archives.items()):
            source = "%s-src%d" % (base, number)
            os.makedirs(source)
            for entry, data in entries.items():
                # An entry name with "/" lies in folders of the source tree.
                os.makedirs(os.path.dirname(os.path.join(source, entry)), exist_ok=True)
                with open(os.path.join(source, entry), "wb") as f:
                    f.write(data)
            args.append("%s=%s" % (archive, source))
        printed = self.tool(*args)
        names = sorted(os.listdir(out))
        expected = sorted(["halvoran.lc"] + [local_archive_name(a) for a in archives])
        check_equal(names, expected, "files written by quorvel-tool publish")
        for archive in archives:
            check("%s -> %s" % (archive, local_archive_name(archive)) in printed,
                  "publish did not report %s under its local name" % archive, printed)
        commands = file_bytes(os.path.join(out, "halvoran.lc")).decode("latin-1")
        lines = [line for line in commands.splitlines() if line and not line.startswith(";")]
        expected_lines = (["server " + s for s in servers]
                          + ["win32-x86-update " + a for a in archives]
                          + (["run " + run] if run is not None else []))
        check_equal(lines, expected_lines, "halvoran.lc written by publish")
        return Release(self, out, {a: dict(e) for a, e in archives.items()}, list(servers), run,
                       commands)
