"""The caches that operators put in front of the origin, each run with its
shipped configuration (deploy/nginx/mirror.conf, deploy/varnish/quorvel.vcl,
deploy/squid/quorvel.conf) by the real program, in the test's network
namespace, from a work directory of its own: 20 cold installs, warm launches
whose skip checks are answered from the cache, and a small update, with the
bytes that the origin (nginx with deploy/nginx/origin.conf) sent counted
from its access log; and the switch: a launch that starts right after a
publish, in front of an origin that is not nginx, never gets the new command
file with an old archive.

They register with scenarios.scenario and print their figures.
"""

import concurrent.futures
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from harness import (TOKEN_PATH, Failure, Skip, check, check_equal, file_bytes,
                     local_archive_name, port_is_open, sample_bytes, wait_until)
from scale import deploy_config, start_mirror, start_origin, switch_root
from scenarios import HOST, NGINX_PORT, scenario
from small_updates import check_content, publish, queued

CACHE_PORT = 18081  # the test launcher's first built-in host; small_updates' server
ORIGIN_PORT = NGINX_PORT
COLD_INSTALLS = 20
WARM_LAUNCHES = 5
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VARNISHD = "/usr/sbin/varnishd"
SQUID = "/usr/sbin/squid"
START_WAIT = 20.0  # seconds for a cache to answer through to the origin

# The release: an 8.3 MB game. The small update adds a 1 MB map and changes
# a small one: one patch archive; the other archives are taken over.
V1 = {
    "Core.pak": {"core.dat": sample_bytes(41, 300000), "readme.txt": b"Zandric 1\n"},
    "Maps.pak": {"terrain.bin": sample_bytes(42, 6 << 20), "town.map": b"town one\n" * 400},
    "Sounds.pak": {"music.ogg": sample_bytes(43, 2 << 20)},
}
V2 = {
    "Core.pak": V1["Core.pak"],
    "Maps.pak": dict(V1["Maps.pak"], **{"town.map": b"town two\n" * 400,
                                        "field.map": sample_bytes(44, 1 << 20)}),
    "Sounds.pak": V1["Sounds.pak"],
}
# For the switch: every archive changes, under the same names.
V2_WHOLE = {name: {entry: data[::-1] for entry, data in entries.items()}
            for name, entries in V1.items()}


class CacheProcess:
    """A server program in the foreground, in a session of its own, with its
    output in its work directory, listening on `port`; stop() ends it
    (SIGTERM, then SIGKILL)."""

    port = CACHE_PORT

    def __init__(self, ctx, name):
        self.prefix = tempfile.mkdtemp(prefix=name + "-", dir=ctx.dir)
        self.name = name
        self.process = None

    def command(self):
        raise NotImplementedError

    def ready(self):
        """The cache passes on the origin's answer for the token (the token,
        or a 404 from an origin without it): it is up and reaches it."""
        return serves(self.port, "/" + TOKEN_PATH) is not None

    def start(self):
        check(not port_is_open(self.port), "port %d is already in use" % self.port)
        output = open(os.path.join(self.prefix, "output.txt"), "wb")
        self.process = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL, stdout=output,
                                        stderr=output, start_new_session=True)
        output.close()
        if not wait_until(lambda: self.process.poll() is not None or self.ready(), START_WAIT,
                          interval=0.1) or self.process.poll() is not None:
            self.stop()
            raise Failure("%s did not start:\n%s" % (self.name, self.errors()))
        return self

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=5)
        except ProcessLookupError:
            pass

    def errors(self):
        path = os.path.join(self.prefix, "output.txt")
        return file_bytes(path).decode("latin-1")[-3000:] if os.path.exists(path) else ""


class Varnish(CacheProcess):
    def __init__(self, ctx):
        super().__init__(ctx, "varnish")
        self.vcl = os.path.join(self.prefix, "quorvel.vcl")
        text = deploy_config("quorvel.vcl", [
            ('.host = "origin.example.org";', '.host = "%s";' % HOST),
            ('.port = "80";', '.port = "%d";' % ORIGIN_PORT),
        ], directory=os.path.join(REPO, "deploy", "varnish"))
        with open(self.vcl, "w") as f:
            f.write(text)

    def command(self):
        # No jail (the test runs as whoever runs it), no management port.
        return [VARNISHD, "-F", "-j", "none", "-n", os.path.join(self.prefix, "work"),
                "-a", "%s:%d" % (HOST, CACHE_PORT), "-T", "none", "-f", self.vcl,
                "-s", "malloc,256m"]


class Squid(CacheProcess):
    """Squid runs as the user "proxy": its work directory is that user's,
    and the scenario's directory may be passed through (mode 0711)."""

    USER = "proxy"

    def __init__(self, ctx):
        super().__init__(ctx, "squid")
        # The service name, which names Squid's shared memory segments
        # (/dev/shm/NAME-*): one of its own, so that no other Squid on the
        # machine shares them; stop() removes what Squid leaves there.
        self.service = "quorvel" + "".join(c for c in os.path.basename(self.prefix) if c.isalnum())
        os.chmod(ctx.dir, 0o711)
        shutil.chown(self.prefix, self.USER, self.USER)
        p = self.prefix
        self.log = os.path.join(p, "access.log")
        self.config = os.path.join(p, "quorvel.conf")
        squid_dir = os.path.join(REPO, "deploy", "squid")
        shutil.copy(os.path.join(squid_dir, "quorvel-storeid.txt"), p)
        text = deploy_config("quorvel.conf", [
            ("http_port 80 ", "http_port %s:%d " % (HOST, CACHE_PORT)),
            ("cache_peer origin.example.org parent 80 ", "cache_peer %s parent %d "
             % (HOST, ORIGIN_PORT)),
            ("/etc/squid/quorvel-storeid.txt", p + "/quorvel-storeid.txt"),
            ("cache_dir aufs /var/spool/squid/quorvel 50000 16 256",
             "cache_dir aufs %s/spool 500 4 16" % p),
            ("daemon:/var/log/squid/quorvel-access.log", "stdio:" + self.log),
            ("/var/log/squid/quorvel-cache.log", p + "/cache.log"),
            ("/run/squid-quorvel.pid", p + "/squid.pid"),
            ("coredump_dir /var/spool/squid", "coredump_dir " + p),
        ], directory=squid_dir)
        # The harness's own: a quick stop (the default waits 30 seconds for
        # open connections).
        text += "shutdown_lifetime 0 seconds\n"
        with open(self.config, "w") as f:
            f.write(text)

    def command(self):
        return [SQUID, "-N", "-n", self.service, "-f", self.config]

    def start(self):
        made = subprocess.run([SQUID, "-N", "-n", self.service, "-z", "-f", self.config],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        check(made.returncode == 0, "squid -z failed", made.stdout.decode("latin-1"),
              made.stderr.decode("latin-1"))
        return super().start()

    def stop(self):
        super().stop()
        for name in glob.glob("/dev/shm/%s-*" % self.service):
            os.remove(name)

    def errors(self):
        text = super().errors()
        path = os.path.join(self.prefix, "cache.log")
        if os.path.exists(path):
            text += file_bytes(path).decode("latin-1")[-3000:]
        return text


class PythonOrigin(CacheProcess):
    """Python's http.server over the origin's root link: a web server that
    sends Last-Modified and answers If-Modified-Since, no ETag, no validity
    of its own, no ranges."""

    port = ORIGIN_PORT

    def __init__(self, ctx, root):
        super().__init__(ctx, "python-origin")
        self.root = root

    def command(self):
        return [sys.executable, "-m", "http.server", "--bind", HOST, "--directory", self.root,
                str(self.port)]

    def ready(self):
        return port_is_open(self.port)


def nginx_mirror(ctx):
    """deploy/nginx/mirror.conf, as the scale scenario starts it."""
    return start_mirror(ctx, CACHE_PORT)


def varnish(ctx):
    return ctx.started(Varnish(ctx))


def squid(ctx):
    return ctx.started(Squid(ctx))


# name, how it is started, its program, the Debian package.
CACHES = (("nginx_mirror", nginx_mirror, "/usr/sbin/nginx", "nginx-light"),
          ("varnish", varnish, VARNISHD, "varnish"),
          ("squid", squid, SQUID, "squid"))


def start_cache(ctx, cache):
    _, start, program, package = cache
    if not os.access(program, os.X_OK):
        raise Skip("%s is missing (Debian package %s)" % (program, package))
    return start(ctx)


def serves(port, path, headers=()):
    """A GET of `path` as the launcher asks it (query, no-cache) with extra
    header lines: (status, headers text, body), or None."""
    request = ("GET %s?%d HTTP/1.1\r\nUser-Agent: Quorvel/20150923\r\nHost: %s\r\n"
               "Pragma: no-cache\r\nCache-Control: no-cache\r\nAccept: */*\r\n%s"
               "Connection: close\r\n\r\n"
               % (path, time.monotonic_ns() % 1000000007, HOST,
                  "".join(h + "\r\n" for h in headers)))
    try:
        with socket.create_connection((HOST, port), timeout=5) as connection:
            connection.settimeout(5)
            connection.sendall(request.encode())
            answer = b""
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                answer += data
    except OSError:
        return None
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split()
    if len(parts) < 2 or not parts[1].isdigit():
        return None
    return int(parts[1]), "\n".join(lines[1:]), body


def check_range(release_dir, path):
    """The skip check of the archive at `path` through the cache."""
    answer = serves(CACHE_PORT, path, ["Range: bytes=0-23"])
    check(answer is not None and answer[0] == 206, "the skip check's range was not answered",
          answer and answer[:2])
    check_equal(answer[2], file_bytes(os.path.join(release_dir, path[1:]))[:24],
                "the range's bytes")


def settled(origin, timeout=5.0):
    """The origin's log entries once no request has been added for a while:
    a cache may still be storing a copy when the launcher ends."""
    counts = []

    def quiet():
        counts.append(len(origin.entries()))
        return len(counts) > 10 and counts[-1] == counts[-11]

    wait_until(quiet, timeout, interval=0.05)
    return origin.entries()


def archive_sizes(release_dir):
    return {"/" + local_archive_name(a): os.path.getsize(os.path.join(release_dir,
                                                                      local_archive_name(a)))
            for a in queued(release_dir)}


def launch(folder):
    run = folder.run()
    run.expect_clean_start()
    return run


def serves_installs_and_a_small_update(cache):
    name = cache[0]

    def case(ctx):
        v1, _ = publish(ctx, "v1", V1)
        link = os.path.join(ctx.dir, "current")
        switch_root(link, v1)
        origin = start_origin(ctx, link)
        start_cache(ctx, cache)
        v1_archives = archive_sizes(v1)
        release_bytes = sum(v1_archives.values())

        # A skip check that finds the cache empty: the range is answered,
        # and the whole file fetched for the cache.
        largest = max(v1_archives, key=v1_archives.get)
        check_range(v1, largest)
        fetched = settled(origin)
        check_equal([(e[1], e[2] >= v1_archives[largest]) for e in fetched if e[0] == largest],
                    [(200, True)], "the origin's answers for a range on a miss")

        # 20 cold installs at once.
        folders = [ctx.folder("player%d" % number) for number in range(COLD_INSTALLS)]
        for folder in folders:
            folder.install_client()
        with concurrent.futures.ThreadPoolExecutor(COLD_INSTALLS) as pool:
            for run in pool.map(lambda f: f.run(), folders):
                run.expect_clean_start()
        for folder in folders:
            check_content(folder, v1, V1)
        cold = settled(origin)
        cold_copies = sorted(e[0] for e in cold if e[0] in v1_archives and e[1] == 200)
        cold_bytes = sum(e[2] for e in cold)
        if name == "squid":
            # A request that reaches Squid while it is still receiving a
            # file that the origin marked "no-cache" is not held: it fetches
            # a copy of its own.
            check(all(0 < cold_copies.count(path) <= COLD_INSTALLS for path in v1_archives),
                  "archive copies the origin sent for %d cold installs" % COLD_INSTALLS,
                  cold_copies)
        else:
            check_equal(cold_copies, sorted(v1_archives),
                        "archive copies the origin sent for %d cold installs" % COLD_INSTALLS)
            small_answers = 400 * COLD_INSTALLS * (1 + len(v1_archives))
            check(cold_bytes <= release_bytes * 1.02 + small_answers,
                  "the origin sent %d bytes for a %d-byte release" % (cold_bytes, release_bytes))

        # Warm launches: every skip check a range cut from the cache's copy,
        # each costing the origin a 304.
        for folder in folders[:WARM_LAUNCHES]:
            run = launch(folder)
            for archive in V1:
                run.expect_in_err("Existing file matches download.  Skipping " + archive)
        warm = settled(origin)[len(cold):]
        check(all(e[1] == 304 for e in warm if e[0] in v1_archives),
              "the origin sent an archive for a warm launch", warm)
        warm_bytes = sum(e[2] for e in warm)
        check_range(v1, largest)
        probe = settled(origin)[len(cold) + len(warm):]
        check(all(e[1] == 304 for e in probe), "the range was not cut from the cache's copy",
              probe)

        # The small update, published with --previous and switched to.
        time.sleep(1.1)  # validators in whole seconds
        v2, _ = publish(ctx, "v2", V2, previous=v1)
        check_equal(queued(v2), ["Core.pak", "Maps.pak", "Maps.pak.p2", "Sounds.pak"],
                    "release 2's archives")
        changed = os.path.getsize(os.path.join(v2, local_archive_name("Maps.pak.p2")))
        command_file = os.path.getsize(os.path.join(v2, "halvoran.lc"))
        before = len(settled(origin))
        switch_root(link, v2)
        switched = time.monotonic()
        first_done = None
        for folder in folders:
            launch(folder)
            check_content(folder, v2, V2, earlier=[v1])
            first_done = first_done or time.monotonic() - switched
        update = settled(origin)[before:]
        update_bytes = sum(e[2] for e in update)
        copies = [e[0] for e in update if e[1] == 200]
        check_equal(sorted(copies),
                    sorted(["/halvoran.lc", "/" + local_archive_name("Maps.pak.p2")]),
                    "files the origin sent whole for the small update")
        check(update_bytes <= 1.2 * (changed + command_file),
              "the origin sent %d bytes for a small update of %d bytes and a %d-byte command file"
              % (update_bytes, changed, command_file))
        print("    %s: a skip check on the empty cache and 20 cold installs at once of a %d-byte "
              "release: %d bytes at the origin (%d archive copies); "
              "a warm launch: %d bytes; a small update (%d bytes changed, a %d-byte command "
              "file) to 20 players: %d bytes (%.2f times); every launch after the switch had "
              "the new release, the first done %.2fs after it"
              % (name, release_bytes, cold_bytes, len(cold_copies), warm_bytes // WARM_LAUNCHES,
                 changed, command_file, update_bytes, update_bytes / (changed + command_file),
                 first_done), flush=True)
        # The origin down: the nginx mirror and Varnish serve what they
        # hold; Squid does not serve a copy that the origin marked
        # "no-cache" without asking it.
        origin.stop()
        held = ["halvoran.lc"] + [local_archive_name(a) for a in queued(v2)]
        answers = [serves(CACHE_PORT, "/" + path) for path in held]
        expected = [(504, None) if name == "squid"
                    else (200, file_bytes(os.path.join(v2, path))) for path in held]
        check(all(a is not None for a in answers), "the cache did not answer", answers)
        check(all(a[0] == e[0] and e[1] in (None, a[2]) for a, e in zip(answers, expected)),
              "with the origin down the cache answered %r" % [a[0] for a in answers])
    case.__name__ = name + "_serves_installs_and_a_small_update_from_its_copies"
    return case


def never_mixes_after_a_switch(cache):
    name = cache[0]

    def case(ctx):
        v1, _ = publish(ctx, "v1", V1)
        link = os.path.join(ctx.dir, "current")
        switch_root(link, v1)
        ctx.started(PythonOrigin(ctx, link))
        start_cache(ctx, cache)
        folder = ctx.folder()
        folder.install_client()
        launch(folder)
        check_content(folder, v1, V1)
        time.sleep(1.1)  # Last-Modified in whole seconds
        v2, _ = publish(ctx, "v2", V2_WHOLE)
        # Another player's launch has just had the cache check every archive
        # (their copies are fresh, if the cache keeps any validity of its
        # own); the command file was checked longer ago. Then the switch,
        # and a launch at once.
        for archive in queued(v1):
            answer = serves(CACHE_PORT, "/" + local_archive_name(archive))
            check(answer is not None and answer[0] == 200, "%s was not served" % archive)
        switch_root(link, v2)
        switched = time.monotonic()
        started = time.monotonic() - switched
        launch(folder)
        if folder.read("halvoran.lc") == file_bytes(os.path.join(v2, "halvoran.lc")):
            old = [a for a in queued(v1) if folder.read(local_archive_name(a))
                   == file_bytes(os.path.join(v1, local_archive_name(a)))]
            check_equal(old, [], "archives of the old release beside the new command file")
        check_content(folder, v2, V2_WHOLE, earlier=[v1])
        print("    %s: the launch %.2fs after the switch installed the new release whole"
              % (name, started), flush=True)
    case.__name__ = name + "_never_mixes_releases_after_a_switch"
    return case


for each in CACHES:
    scenario(serves_installs_and_a_small_update(each))
for each in CACHES:
    scenario(never_mixes_after_a_switch(each))
