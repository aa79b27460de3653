"""HTTPS, redirects and proxies: nginx with TLS (certificates issued by the
build's test CA, which every test launcher trusts), bad certificates, redirect
chains, and installs through a forward proxy where the download hosts
resolve only at the proxy (a small Python proxy, and squid).

quorvel-test-tls has the built-in hosts https://localhost:18441,
https://127.0.0.1:18442 and https://localhost:18443.

Registers with scenarios.scenario, after the scenarios of scenarios.py.
"""

import os
import pwd
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time

import tls_certs
from forward_proxy import ForwardProxy
from harness import (BUILTIN_PORTS, TAG_PLAIN, Failure, Skip, check, check_equal, local_archive_name,
                     port_is_open, sample_bytes, wait_until)
from resume import mid_download
from scenarios import HOST, RESUME_SUFFIX, check_installed, scenario
from signed import signed_release

TLS_PORTS = (18441, 18442, 18443)
TLS_NAMES = ("localhost", "127.0.0.1", "localhost")
PROXY_PORT = 18450
# Names that only the proxy resolves (squid's hosts file; the Python
# proxy's table): the test namespace's /etc/hosts knows localhost alone.
HIDDEN_HOST = "dl.halvoran.test"
SQUID = "/usr/sbin/squid"


def certificate(ctx, label, names=("localhost",), ips=("127.0.0.1",), **options):
    """A certificate and key for a server: issued by the test CA unless
    `self_signed`; (certificate file, key file)."""
    directory = os.path.join(ctx.dir, "certs")
    os.makedirs(directory, exist_ok=True)
    return tls_certs.issue(ctx.paths.test_ca, os.path.join(directory, label), names, ips,
                           **options)


def release_of(ctx, servers, seed=1, size=200000):
    return ctx.publish({"data.pak": {"data.txt": b"the data %d\n" % seed,
                                     "map.bin": sample_bytes(seed, size)}},
                       servers=servers)


def tls_folder(ctx, name="game"):
    folder = ctx.folder(name, launcher=ctx.paths.tls_launcher)
    folder.install_client()
    return folder


def archive_statuses(server, port=None):
    local = "/" + local_archive_name("data.pak")
    return [status for p, path, status in server.requests()
            if path == local and (port is None or p == port)]


def connections(server):
    """The access log's connection number and TLS session word ("r":
    resumed) per request."""
    with open(server.access_log, "rb") as f:
        return [tuple(line.split()[-2:]) for line in f.read().decode("latin-1").splitlines()]


@scenario
def https_install_warm_launch(ctx):
    """An install over HTTPS from a host named by DNS name, then a warm
    launch that asks only for the checksum text again (206 over TLS); each
    run's requests share one TLS connection."""
    good = certificate(ctx, "good")
    release = release_of(ctx, ["https://localhost:%d" % TLS_PORTS[0]])
    server = ctx.nginx({TLS_PORTS[0]: release.dir}, tls={TLS_PORTS[0]: good})
    folder = tls_folder(ctx)
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, release)
    check_equal(archive_statuses(server), [200], "archive requests of the install")
    again = folder.run()
    again.expect_clean_start()
    server.wait_for_requests(4)
    check_equal(archive_statuses(server), [200, 206], "archive requests after the warm launch")
    # Each run asks for the command file and the archive on one connection:
    # one handshake per run.
    seen = connections(server)
    check(seen[0][0] == seen[1][0] and seen[2][0] == seen[3][0] and seen[0][0] != seen[2][0],
          "not one connection per run", seen)


@scenario
def https_server_that_closes_each_connection(ctx):
    """A server that keeps no connection (nginx says "Connection: close"
    after one request): each request on a connection of its own, which
    resumes the session of the one before."""
    good = certificate(ctx, "good")
    release = release_of(ctx, ["https://localhost:%d" % TLS_PORTS[0]])
    server = ctx.nginx({TLS_PORTS[0]: release.dir}, tls={TLS_PORTS[0]: good},
                       extra={TLS_PORTS[0]: ["keepalive_requests 1;"]})
    folder = tls_folder(ctx)
    folder.run().expect_clean_start()
    check_installed(folder, release)
    again = folder.run()
    again.expect_clean_start()
    server.wait_for_requests(4)
    seen = connections(server)
    check(len(set(number for number, _ in seen)) == 4, "a connection was used twice", seen)
    check_equal([reused for _, reused in seen], [".", "r", ".", "r"], "TLS sessions resumed")


class OneRequestTlsServer:
    """A TLS server that answers one request per connection (200 with a
    Content-Length, the connection left open) and closes a connection,
    unanswered, when a second request comes on it: a server that drops an
    idle connection just as the client uses it again. Python's ssl."""

    def __init__(self, port, root, cert):
        self.port = port
        self.root = root
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(*cert)
        self.answered = []
        self.dropped = 0
        self._stop = threading.Event()
        self._listener = None
        self._thread = None

    def start(self):
        check(not port_is_open(self.port), "port %d is already in use" % self.port)
        self._listener = socket.create_server(("127.0.0.1", self.port))
        self._listener.settimeout(0.2)
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout=15)
        if self._listener is not None:
            self._listener.close()

    def _accept(self):
        while not self._stop.is_set():
            try:
                plain, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                plain.settimeout(5)
                with self.context.wrap_socket(plain, server_side=True) as connection:
                    self._serve(connection)
            except (OSError, ssl.SSLError):
                pass

    def _request(self, connection):
        data = b""
        while b"\r\n\r\n" not in data:
            more = connection.recv(4096)
            if not more:
                return None
            data += more
        return data.split(b" ", 2)[1].decode("latin-1").split("?", 1)[0]

    def _serve(self, connection):
        path = self._request(connection)
        if path is None:
            return
        name = os.path.join(self.root, path.lstrip("/"))
        if os.path.isfile(name):
            with open(name, "rb") as f:
                body = f.read()
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body)
                               + body)
        else:
            connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        self.answered.append(path)
        if self._request(connection) is not None:
            self.dropped += 1


@scenario
def https_kept_connection_closed_by_the_server_is_replaced(ctx):
    """The server closes a kept connection when the next request comes on
    it: the request is made again on a new connection, with no warning."""
    release = release_of(ctx, ["https://localhost:%d" % TLS_PORTS[0]])
    server = ctx.started(OneRequestTlsServer(TLS_PORTS[0], release.dir,
                                             certificate(ctx, "good")))
    folder = tls_folder(ctx)
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, release)
    local = "/" + local_archive_name("data.pak")
    check_equal(server.answered, ["/halvoran.lc", local], "requests answered")
    check_equal(server.dropped, 1, "requests on a closed kept connection")


@scenario
def https_by_ip_address_and_gzip(ctx):
    """A host named by its IP address (the certificate's IP entry), with the
    command file gzip-encoded by nginx over TLS."""
    good = certificate(ctx, "good")
    release = release_of(ctx, ["https://127.0.0.1:%d" % TLS_PORTS[1]])
    server = ctx.nginx({TLS_PORTS[0]: release.dir, TLS_PORTS[1]: release.dir},
                       tls={TLS_PORTS[0]: certificate(ctx, "wrong", names=("other.example",),
                                                      ips=()),
                            TLS_PORTS[1]: good},
                       extra={TLS_PORTS[1]: ["gzip on;", "gzip_min_length 1;",
                                             "gzip_types *;"]})
    folder = tls_folder(ctx)
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, release)
    run.expect_warnings(["Warning: Certificate of localhost refused: hostname mismatch"])
    check_equal(archive_statuses(server, TLS_PORTS[1]), [200], "archive requests by address")


@scenario
def signed_release_over_https(ctx):
    """The launcher with a release key: the signed pair from a plain
    built-in host names an HTTPS server, where the archive is fetched and
    checked against the signed manifest."""
    good = certificate(ctx, "good")
    release = signed_release(ctx, 1, servers=("https://localhost:%d" % TLS_PORTS[0],))
    server = ctx.nginx({BUILTIN_PORTS[0]: release.dir, TLS_PORTS[0]: release.dir},
                       tls={TLS_PORTS[0]: good})
    folder = ctx.folder(launcher=ctx.paths.signed_launcher)
    folder.install_client()
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, release)
    check_equal(archive_statuses(server, TLS_PORTS[0]), [200], "archive requests over HTTPS")
    check_equal(archive_statuses(server, BUILTIN_PORTS[0]), [], "plain archive requests")


@scenario
def https_bad_certificates_are_refused(ctx):
    """A wrong name, an expired certificate and a self-signed one are each
    refused with a warning naming the host and the reason; the next server
    serves. No plain request is made instead."""
    release = release_of(ctx, ["https://localhost:%d" % TLS_PORTS[2]])
    roots = {port: release.dir for port in TLS_PORTS}
    for bad, label, options, reason in (
            (0, "wrong", {"names": ("other.example",), "ips": ()}, "hostname mismatch"),
            (1, "expired", {"expired": True}, "certificate has expired"),
            (0, "self", {"self_signed": True}, "self-signed certificate")):
        tls = {TLS_PORTS[bad]: certificate(ctx, label, **options),
               TLS_PORTS[2]: certificate(ctx, "good")}
        if bad == 0:
            tls[TLS_PORTS[1]] = certificate(ctx, "expired-too", expired=True)
        else:
            tls[TLS_PORTS[0]] = certificate(ctx, "wrong-too", names=("other.example",), ips=())
        server = ctx.nginx(roots, tls=tls)
        folder = tls_folder(ctx, label)
        run = folder.run()
        run.expect_exit(0)
        run.expect_client([TAG_PLAIN])
        check_installed(folder, release)
        warnings = run.warnings()
        refusal = "Warning: Certificate of %s refused: %s" % (TLS_NAMES[bad], reason)
        check(refusal in warnings, "no refusal of the %s certificate" % label, warnings)
        check_equal([p for p, _, _ in server.requests() if p != TLS_PORTS[2]], [],
                    "requests at the servers with bad certificates (%s)" % label)
        server.stop()


@scenario
def redirect_from_http_to_https_is_followed(ctx):
    """The plain built-in host redirects every request to the HTTPS one
    (301, then 308 for the archives): the install goes on there."""
    good = certificate(ctx, "good")
    release = release_of(ctx, ["%s:%d" % (HOST, BUILTIN_PORTS[0])])
    moved = ["location / { return 301 https://localhost:%d$request_uri; }" % TLS_PORTS[0],
             "location ~ \\.hva$ { return 308 https://localhost:%d$request_uri; }" % TLS_PORTS[0]]
    server = ctx.nginx({BUILTIN_PORTS[0]: release.dir, TLS_PORTS[0]: release.dir},
                       tls={TLS_PORTS[0]: good}, extra={BUILTIN_PORTS[0]: moved})
    folder = ctx.folder()
    folder.install_client()
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, release)
    check_equal(archive_statuses(server, BUILTIN_PORTS[0]), [308], "plain archive requests")
    check_equal(archive_statuses(server, TLS_PORTS[0]), [200], "HTTPS archive requests")


@scenario
def redirect_loop_and_downgrade_are_refused(ctx):
    """A loop between two paths, and an HTTPS server that redirects to plain
    HTTP: each a warning, and the next server serves."""
    good = certificate(ctx, "good")
    release = release_of(ctx, ["https://127.0.0.1:%d" % TLS_PORTS[1]])
    loop = ["location = /halvoran.lc { return 302 /again.lc; }",
            "location = /again.lc { return 307 /halvoran.lc; }"]
    downgrade = ["location / { return 302 http://127.0.0.1:%d$request_uri; }"
                 % BUILTIN_PORTS[1]]
    server = ctx.nginx({TLS_PORTS[0]: release.dir, TLS_PORTS[1]: release.dir},
                       tls={TLS_PORTS[0]: good, TLS_PORTS[1]: good},
                       extra={TLS_PORTS[0]: loop})
    folder = tls_folder(ctx)
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, release)
    run.expect_warnings(["Warning: Redirect loop at localhost"])
    server.stop()
    # The first built-in host now redirects to plain HTTP.
    server = ctx.nginx({TLS_PORTS[0]: release.dir, TLS_PORTS[1]: release.dir,
                        BUILTIN_PORTS[1]: release.dir},
                       tls={TLS_PORTS[0]: good, TLS_PORTS[1]: good},
                       extra={TLS_PORTS[0]: downgrade})
    folder = tls_folder(ctx, "downgraded")
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, release)
    run.expect_warnings(["Warning: Redirect from localhost to plain HTTP refused"])
    check_equal(server.paths_asked(BUILTIN_PORTS[1]), [], "plain requests")


@scenario
def https_cancel_and_resume(ctx):
    """A download over TLS cancelled midway goes on with a range over TLS."""
    good = certificate(ctx, "good")
    release = release_of(ctx, ["https://localhost:%d" % TLS_PORTS[0]], seed=3, size=1500000)
    local = local_archive_name("data.pak")
    throttled = ctx.nginx({TLS_PORTS[0]: release.dir}, tls={TLS_PORTS[0]: good},
                          rate_limit={TLS_PORTS[0]: "256k"})
    folder = tls_folder(ctx)
    run = folder.run(terminate_when=mid_download(folder, local, 300000))
    run.expect_exit(0)
    check(run.terminated, "the download ended before Cancel", run.describe())
    check(folder.exists("TMP" + local + RESUME_SUFFIX), "no resume record after Cancel")
    partial = os.path.getsize(folder.file("TMP" + local))
    throttled.stop()
    server = ctx.nginx({TLS_PORTS[0]: release.dir}, tls={TLS_PORTS[0]: good})
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, release)
    check_equal(archive_statuses(server), [206], "the resumed request")
    print("    cancelled at %d of %d bytes; resumed over TLS" % (
        partial, len(release.archive_bytes("data.pak"))), flush=True)


def hidden_release(ctx, seed, plain_port):
    """A release whose command file names an HTTPS host that only the proxy
    resolves; nginx serves it plainly on `plain_port` and over TLS on
    TLS_PORTS[0] (a certificate for the hidden name and for localhost)."""
    release = release_of(ctx, ["https://%s:%d" % (HIDDEN_HOST, TLS_PORTS[0])], seed=seed)
    cert = certificate(ctx, "hidden", names=(HIDDEN_HOST, "localhost"))
    server = ctx.nginx({plain_port: release.dir, TLS_PORTS[0]: release.dir},
                       tls={TLS_PORTS[0]: cert})
    return release, server


@scenario
def proxy_with_basic_authentication(ctx):
    """The Python forward proxy, which asks for a password, as the only way
    to the HTTPS hosts: CONNECT with Proxy-Authorization, no name looked up
    by the launcher. A wrong password is a 407 warning."""
    release, server = hidden_release(ctx, 4, TLS_PORTS[2])
    proxy = ctx.started(ForwardProxy(PROXY_PORT, {HIDDEN_HOST: "127.0.0.1"},
                                     credentials="player:s3cret"))
    folder = tls_folder(ctx)
    run = folder.run(env={"https_proxy": "http://player:s3cret@127.0.0.1:%d" % PROXY_PORT})
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, release)
    check("CONNECT localhost:%d" % TLS_PORTS[0] in proxy.requests, "no tunnel to localhost",
          proxy.requests)
    check("CONNECT %s:%d" % (HIDDEN_HOST, TLS_PORTS[0]) in proxy.requests,
          "no tunnel to the hidden host", proxy.requests)
    check("Lookup up host: %s" % HIDDEN_HOST not in run.err, "the launcher looked the host up")
    wrong = ctx.folder("wrong", launcher=ctx.paths.tls_launcher)
    wrong.install_client()
    run = wrong.run(env={"https_proxy": "http://player:wrong@127.0.0.1:%d" % PROXY_PORT})
    check("Warning: Proxy 127.0.0.1:%d asks for a password (407) to reach localhost"
          % PROXY_PORT in run.warnings(), "no 407 warning", run.describe())


@scenario
def install_through_squid(ctx):
    """squid as the only way out, resolving the download host from its own
    hosts file: the command file asked for in absolute form, the archive
    through CONNECT to a name that the launcher never looks up."""
    if not os.access(SQUID, os.X_OK):
        raise Skip("%s is missing (Debian package squid)" % SQUID)
    release, server = hidden_release(ctx, 5, BUILTIN_PORTS[0])
    squid = ctx.started(Squid(PROXY_PORT, {HIDDEN_HOST: "127.0.0.1"}))
    folder = ctx.folder()
    folder.install_client()
    proxy = "http://127.0.0.1:%d" % PROXY_PORT
    run = folder.run(env={"http_proxy": proxy, "https_proxy": proxy})
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, release)
    log = squid.access_log()
    check(re.search(r"GET http://127\.0\.0\.1:%d/halvoran\.lc\?" % BUILTIN_PORTS[0], log),
          "no absolute-form request through squid", log)
    check(re.search(r"CONNECT %s:%d" % (re.escape(HIDDEN_HOST), TLS_PORTS[0]), log),
          "no tunnel through squid", log)
    check("Lookup up host: %s" % HIDDEN_HOST not in run.err, "the launcher looked the host up")
    check_equal(archive_statuses(server, TLS_PORTS[0]), [200], "archive over the tunnel")


class Squid:
    """squid on loopback from a generated configuration in its own work
    directory: no cache, every request allowed, names from its own hosts
    file; in the foreground, stopped by stop()."""

    def __init__(self, port, hosts):
        # Beside the scenario's folder, which only its owner may enter.
        self.dir = tempfile.mkdtemp(prefix="quorvel-squid-")
        os.chmod(self.dir, 0o777)
        self.port = port
        hosts_file = os.path.join(self.dir, "hosts")
        with open(hosts_file, "w") as f:
            for name, address in hosts.items():
                f.write("%s %s\n" % (address, name))
        self.config = os.path.join(self.dir, "squid.conf")
        with open(self.config, "w") as f:
            f.write("\n".join([
                "http_port 127.0.0.1:%d" % port,
                "http_access allow all",
                "cache deny all",
                "hosts_file %s" % hosts_file,
                "dns_nameservers 127.0.0.1",
                "access_log stdio:%s/access.log" % self.dir,
                "cache_log %s/cache.log" % self.dir,
                "pid_filename %s/squid.pid" % self.dir,
                "coredump_dir %s" % self.dir,
                "cache_effective_user %s" % _user(),
                "shutdown_lifetime 0 seconds",
                "logfile_rotate 0",
                "visible_hostname localhost",
                ""]))
        self.process = None

    def start(self):
        check(not port_is_open(self.port), "port %d is already in use" % self.port)
        out = open(os.path.join(self.dir, "stderr.txt"), "wb")
        # A service name of its own: squid names its shared memory segments
        # after it, and another squid on the machine may hold the default's.
        self.process = subprocess.Popen(
            [SQUID, "-N", "-n", "quorvel%d" % os.getpid(), "-f", self.config],
            stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
        out.close()
        if not wait_until(lambda: self.process.poll() is not None or port_is_open(self.port),
                          20.0) or self.process.poll() is not None:
            errors = self.errors()
            self.stop()
            raise Failure("squid did not start: %s" % errors[-1500:])

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        shutil.rmtree(self.dir, ignore_errors=True)

    def errors(self):
        text = ""
        for name in ("stderr.txt", "cache.log"):
            path = os.path.join(self.dir, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    text += f.read().decode("latin-1")
        return text

    def access_log(self):
        path = os.path.join(self.dir, "access.log")
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 5.0)
        # squid writes its log lines when a transaction ends.
        time.sleep(0.2)
        with open(path, "rb") as f:
            return f.read().decode("latin-1")


def _user():
    return "nobody" if os.getuid() == 0 else pwd.getpwuid(os.getuid()).pw_name
