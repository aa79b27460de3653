"""Serving many players: one origin and two caching mirrors, all real nginx
with the configurations of deploy/nginx/, the launcher's download servers
pointing at the mirrors. 5 cold installs and 50 warm launches through the
mirrors, then a new release published at the origin while the mirrors hold
the old one, then the origin down.

Bytes are counted with nginx's $bytes_sent (status line, headers and body
as handed to the kernel). At the origin that is what went on the wire: the
mirrors read every answer to its end. At the mirrors the warm launches'
answers are a 206 of 24 body bytes, sent whole before the launcher hangs up.

It registers with scenarios.scenario and prints its figures.
"""

import os
import re
import shutil
import socket
import tempfile
import time

from harness import (Failure, Nginx, check, check_equal, file_bytes,
                     local_archive_name, sample_bytes)
from scenarios import HOST, NGINX_PORT, check_installed, scenario

ORIGIN_PORT = NGINX_PORT
MIRROR_PORTS = (18081, 18082)  # two of the test launcher's built-in hosts
COLD_INSTALLS = 5
WARM_LAUNCHES = 50
LAUNCHES_AFTER_PUBLISH = 10
# The bound within which a publish reaches every launch through the mirrors,
# as the README states it: every launch that starts after the publish.
PUBLISH_BOUND_SECONDS = 0.0
# The configurations this scenario runs, as shipped.
DEPLOY_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "deploy", "nginx")


def scale_release(version):
    """Three archives of incompressible bytes; version 2 changes all three."""
    return {
        "core.pak": {"core.dat": sample_bytes(900 + version, 300000)},
        "maps.pak": {"maps.dat": sample_bytes(910 + version, 200000)},
        "sounds.pak": {"sounds.dat": sample_bytes(920 + version, 100000)},
    }


def deploy_config(name, replacements, directory=DEPLOY_DIR):
    """A file of deploy/ with the operator's values replaced by the
    scenario's; each value must be there exactly once (or as many times as a
    third item says), so the shipped file and this scenario cannot drift
    apart."""
    text = file_bytes(os.path.join(directory, name)).decode()
    for old, new, *count in replacements:
        check_equal(text.count(old), count[0] if count else 1,
                    "occurrences of %r in %s" % (old, os.path.join(directory, name)))
        text = text.replace(old, new)
    return text


class DeployedNginx(Nginx):
    """nginx running one file of deploy/nginx inside the harness's own
    process settings (no master, in the foreground, paths in its prefix)."""

    def __init__(self, ctx, port, http_text):
        super().__init__(ctx.dir, {port: None})
        self.http_text = http_text.replace("@PREFIX@", self.prefix).replace(
            "@TOKEN_LOCATION@", self.token_location())
        self.log = os.path.join(self.prefix, "quorvel.log")
        self.removed_on_stop = []  # directories outside the prefix

    def stop(self):
        super().stop()
        for directory in self.removed_on_stop:
            shutil.rmtree(directory, ignore_errors=True)

    def _write_config(self):
        # The file's own access log, not the harness's.
        self._write_http(self.http_text, connections=256, e2e_log=False)

    def entries(self):
        """(path without query, status, $bytes_sent, cache status or "",
        (start, end) in seconds or None) per logged request; the mirrors log
        the cache status and the times."""
        if not os.path.exists(self.log):
            return []
        entries = []
        for line in file_bytes(self.log).decode("latin-1").splitlines():
            m = re.match(r'\S+ "\S+ (\S+) [^"]*" (\d+) (\d+)(?: "[^"]*" (\S+))?'
                         r'(?: ([\d.]+) ([\d.]+))?', line)
            if m:
                times = None
                if m.group(5):
                    end = float(m.group(5))
                    times = (end - float(m.group(6)), end)
                entries.append((m.group(1).split("?", 1)[0], int(m.group(2)), int(m.group(3)),
                                m.group(4) or "", times))
        return entries


def start_origin(ctx, root):
    text = deploy_config("origin.conf", [
        ("listen 80;", "listen %s:%d; @TOKEN_LOCATION@" % (HOST, ORIGIN_PORT)),
        ("/var/log/nginx/quorvel-origin.log", "@PREFIX@/quorvel.log"),
        ("root /srv/quorvel/current;", "root %s;" % root),
    ])
    server = DeployedNginx(ctx, ORIGIN_PORT, text)
    ctx._servers.append(server)
    return server.start()


def start_mirror(ctx, port):
    # A socket's path has at most 107 bytes; the scenario's directory may
    # be longer.
    sockets = tempfile.mkdtemp(prefix="quorvel-mirror-")
    text = deploy_config("mirror.conf", [
        ("/var/cache/nginx/quorvel", "@PREFIX@/cache"),
        ("listen 80;", "listen %s:%d; @TOKEN_LOCATION@" % (HOST, port)),
        ("/var/log/nginx/quorvel-mirror.log", "@PREFIX@/quorvel.log"),
        ("/run/nginx-quorvel-origin.sock", sockets + "/origin.sock", 2),
        ("proxy_pass http://origin.example.org;", "proxy_pass http://%s:%d;" % (HOST,
                                                                                 ORIGIN_PORT)),
    ])
    server = DeployedNginx(ctx, port, text)
    server.removed_on_stop.append(sockets)
    ctx._servers.append(server)
    return server.start()


def wait_for_log(servers, count_before, added, timeout=5.0):
    """Waits until the servers' logs together hold `added` more entries than
    `count_before`: nginx logs a request once it has ended."""
    deadline = time.monotonic() + timeout
    while sum(len(s.entries()) for s in servers) < count_before + added:
        if time.monotonic() >= deadline:
            raise Failure("nginx logged %d requests, expected %d" % (
                sum(len(s.entries()) for s in servers) - count_before, added))
        time.sleep(0.02)


def installed_version(folder, old, new):
    """"old", "new" or "mix" for the local archive copies of a game folder
    (each must be one or the other, whole)."""
    versions = set()
    for archive in old.archives:
        data = folder.read(local_archive_name(archive))
        if data == old.archive_bytes(archive):
            versions.add("old")
        elif data == new.archive_bytes(archive):
            versions.add("new")
        else:
            raise Failure("%s is neither release's copy" % archive)
    return versions.pop() if len(versions) == 1 else "mix"


def switch_root(link, target):
    """Points the origin's root link at `target` in one step."""
    temporary = link + ".new"
    os.symlink(target, temporary)
    os.replace(temporary, link)


def unranged_skip_check(port, path):
    """The skip check as a launcher without ranges makes it: the whole file
    asked for, the 24-byte checksum text read, the connection closed."""
    with socket.create_connection((HOST, port), timeout=5) as connection:
        connection.sendall(b"GET %s?1 HTTP/1.1\r\nUser-Agent: Quorvel/20150923\r\nHost: %s\r\n"
                           b"Pragma: no-cache\r\nCache-Control: no-cache\r\nAccept: */*\r\n"
                           b"Connection: close\r\n\r\n" % (path.encode(), HOST.encode()))
        received = b""
        while b"\r\n\r\n" not in received or len(received.split(b"\r\n\r\n", 1)[1]) < 24:
            data = connection.recv(1)
            if not data:
                break
            received += data


def split_refreshes(copies, slack=0.002):
    """{path: (fetches that began after every earlier fetch of the path had
    ended, fetches that began while one was still running)}, of one mirror's
    log entries; `slack` covers nginx's millisecond times."""
    split = {}
    for path in {e[0] for e in copies}:
        firsts, late = [], []
        ends = []
        for entry in sorted((e for e in copies if e[0] == path), key=lambda e: e[4][0]):
            start, end = entry[4]
            (late if any(start < earlier + slack for earlier in ends) else firsts).append(entry)
            ends.append(end)
        split[path] = (firsts, late)
    return split


def launch(folder):
    run = folder.run()
    run.expect_clean_start()
    return run


@scenario
def caching_mirrors_serve_many_launches(ctx):
    servers = ["%s:%d" % (HOST, port) for port in MIRROR_PORTS]
    old = ctx.publish(scale_release(1), servers=servers)
    old_published = time.time()
    link = os.path.join(ctx.dir, "current")
    switch_root(link, old.dir)
    origin = start_origin(ctx, link)
    mirrors = [start_mirror(ctx, port) for port in MIRROR_PORTS]
    everyone = [origin] + mirrors
    release_bytes = {old: sum(len(old.archive_bytes(a)) for a in old.archives)}

    # 5 cold installs, then 50 warm launches over the same game folders.
    folders = []
    for number in range(COLD_INSTALLS):
        folder = ctx.folder("player%d" % number)
        folder.install_client()
        launch(folder)
        check_installed(folder, old)
        folders.append(folder)
    for number in range(WARM_LAUNCHES):
        run = launch(folders[number % COLD_INSTALLS])
        for archive in old.archives:
            run.expect_in_err("Existing file matches download.  Skipping " + archive)
    # Each launch: the command file, then one skip check per archive, each
    # a request at a mirror and one at the origin (a 304 or a copy).
    per_launch = 2 * (1 + len(old.archives))
    wait_for_log(everyone, 0, COLD_INSTALLS * (2 + 2 * len(old.archives))
                 + WARM_LAUNCHES * per_launch)
    first_phase = origin.entries()
    archive_paths = {"/" + local_archive_name(a): a for a in old.archives}
    copies = {}
    for path, status, _, _, _ in first_phase:
        if path in archive_paths and status == 200:
            copies[path] = copies.get(path, 0) + 1
    check(all(n <= len(MIRROR_PORTS) for n in copies.values()),
          "the origin sent an archive more than once per mirror: %r" % copies)
    origin_bytes = sum(e[2] for e in first_phase)
    archive_copy_bytes = sum(e[2] for e in first_phase if e[0] in archive_paths and e[1] == 200)
    other_bytes = origin_bytes - archive_copy_bytes
    check(archive_copy_bytes <= len(MIRROR_PORTS) * (release_bytes[old] + 1024 * len(old.archives)),
          "the origin sent %d bytes of archives for a %d-byte release"
          % (archive_copy_bytes, release_bytes[old]))
    check(all(e[1] in (200, 304) for e in first_phase), "the origin answered otherwise",
          first_phase)

    mirror_entries = [e for m in mirrors for e in m.entries()]
    warm_checks = [e for e in mirror_entries if e[0] in archive_paths and e[1] == 206]
    # The cold installs had no copy to check.
    check_equal(len(warm_checks), WARM_LAUNCHES * len(old.archives),
                "skip checks at the mirrors")
    per_check = max(e[2] for e in warm_checks)
    mean_check = sum(e[2] for e in warm_checks) / len(warm_checks)
    check(per_check <= 1024, "a skip check cost %d bytes at a mirror" % per_check)
    print("    origin, %d cold installs and %d warm launches: %d bytes ($bytes_sent), of them "
          "%d in archive copies (%d copies of a %d-byte release), %d in command files and "
          "304s; at the mirrors %.0f bytes per warm launch per archive (at most %d)"
          % (COLD_INSTALLS, WARM_LAUNCHES, origin_bytes, archive_copy_bytes,
             sum(copies.values()), release_bytes[old], other_bytes, mean_check, per_check),
          flush=True)
    # Beside it, the same check without a range, as nginx logs it.
    logged = len(mirrors[0].entries())
    largest = max(old.archives, key=lambda a: len(old.archive_bytes(a)))
    unranged_skip_check(MIRROR_PORTS[0], "/" + local_archive_name(largest))
    wait_for_log([mirrors[0]], logged, 1)
    print("    a skip check of the %d-byte %s without a range: %d bytes at the mirror "
          "($bytes_sent); with the range: %d"
          % (len(old.archive_bytes(largest)), largest, mirrors[0].entries()[logged][2],
             per_check), flush=True)

    # A new release at the origin, while the mirrors hold the old one. The
    # origin's validators come from each file's size and modification time
    # in whole seconds: a copy of the same size written within the same
    # second as the old one would look the same to the mirrors.
    time.sleep(max(0.0, old_published + 1.1 - time.time()))
    new = ctx.publish(scale_release(2), servers=servers)
    release_bytes[new] = sum(len(new.archive_bytes(a)) for a in new.archives)
    origin_before = len(origin.entries())
    mirrors_before = [len(m.entries()) for m in mirrors]
    switch_root(link, new.dir)
    published = time.monotonic()
    reached = {}
    versions = []
    for number in range(LAUNCHES_AFTER_PUBLISH):
        folder = folders[number % COLD_INSTALLS]
        started = time.monotonic() - published
        launch(folder)
        version = installed_version(folder, old, new)
        versions.append((round(started, 2), version))
        if version == "new":
            reached.setdefault(folder.path, time.monotonic() - published)
    check("mix" not in [v for _, v in versions], "a launch installed a mix", versions)
    late = [(t, v) for t, v in versions if v != "new" and t >= PUBLISH_BOUND_SECONDS]
    check_equal(late, [], "launches after the publish that installed the old release")
    for folder in folders:
        check_installed(folder, new)
    wait_for_log([origin], origin_before, 1)
    time.sleep(0.2)
    second_phase = origin.entries()[origin_before:]
    new_copies = [e for e in second_phase if e[0] in archive_paths and e[1] == 200]
    # At each mirror, a fetch from the origin that began while an earlier
    # fetch of the same file was still being stored is a request that reached
    # the mirror during its refresh (nginx holds none of those); any other is
    # a fetch of a file the mirror had already stored.
    fetches = [[e for e in m.entries()[b:] if e[0] in archive_paths and e[3] in ("MISS", "EXPIRED")]
               for m, b in zip(mirrors, mirrors_before)]
    check_equal(sum(len(f) for f in fetches), len(new_copies),
                "fetches the mirrors logged against the copies the origin sent")
    during = 0
    for mirror_fetches in fetches:
        refreshes = split_refreshes(mirror_fetches)
        check(all(len(firsts) <= 1 for firsts, _ in refreshes.values()),
              "a mirror fetched a new archive again after it had stored it", mirror_fetches)
        during += sum(len(late) for _, late in refreshes.values())
    print("    new release: every one of %d launches after the publish installed it; all %d "
          "game folders had it %.2fs after the publish; the origin sent %d bytes for it "
          "(%d archive copies of a %d-byte release, %d of them asked for while a mirror was "
          "still fetching that archive)"
          % (LAUNCHES_AFTER_PUBLISH, COLD_INSTALLS, max(reached.values()),
             sum(e[2] for e in second_phase), len(new_copies), release_bytes[new], during),
          flush=True)

    # The origin down: the mirrors serve what they hold.
    origin.stop()
    before = [len(m.entries()) for m in mirrors]
    run = launch(folders[0])
    for archive in new.archives:
        run.expect_in_err("Existing file matches download.  Skipping " + archive)
    check_installed(folders[0], new)
    time.sleep(0.2)
    stale = [e for m, b in zip(mirrors, before) for e in m.entries()[b:]]
    check(stale and all(e[3] == "STALE" for e in stale), "not served stale", stale)
