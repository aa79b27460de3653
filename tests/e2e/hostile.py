"""Hostile and broken servers as players meet them: bodies past their
length, chunked and compressed bodies, captive portals, trickles, a server
that keeps the connection open, retry pacing, repeated warnings, and an
outage behind a real caching proxy (nginx in front of an origin that is
down).

They register with scenarios.scenario, after the scenarios of scenarios.py
and faults.py. HostileServer adds the modes of these scenarios to the fault
server's.
"""

import gzip
import os
import random
import shutil
import socket
import threading
import zlib

from fault_server import FaultServer, header_block
from harness import (BUILTIN_PORTS, FALLBACK_ARGS, TAG_PLAIN, Nginx, check, check_equal,
                     local_archive_name, sample_bytes)
from scenarios import (FAULT_PORT, HOST, NGINX_PORT, check_installed, command_file_case,
                       install, receive_error, scenario, standard_archives, tmp_files,
                       unreachable_warnings)

ORIGIN_PORT = 18090  # the origin behind the caching proxy; nothing listens there
TRICKLE_GAP = 0.2  # seconds between the bytes of a trickle
TRICKLE_LIMIT = 8.0  # seconds a trickle goes on at most


def raw_deflate(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def chunked(data, size=7):
    pieces = [b"%x;piece=%d\r\n%s\r\n" % (len(data[i:i + size]), i, data[i:i + size])
              for i in range(0, len(data), size)]
    return b"".join(pieces) + b"0\r\nX-Trailer: done\r\n\r\n"


PORTAL = (b"<html><head><title>Hotel Wi-Fi</title></head>\n"
          b"<body><form action=\"/login\">Room number: <input name=\"room\"></form></body>\n"
          b"</html>\n")
# Portals that are not markup at first sight: plain text whose lines begin
# with the launcher's keywords, markup after blank lines, JSON.
PORTAL_PAGES = {
    "portal-text": (b"text/plain",
                    b"Message from your network operator\n"
                    b"Update your payment details to continue browsing.\n"
                    b"Run the setup assistant at http://portal.example/ to do so.\n"
                    b"Thank you.\n"),
    "portal-spaced-html": (b"text/plain", b"\r\n\r\n   <!DOCTYPE html>\n<html><body>\n"
                                          b"server portal.example\nrun setup.exe\n</body></html>\n"),
    "portal-json": (b"application/json",
                    b"{\n  \"message\": \"Your session has expired\",\n"
                    b"  \"update\": \"payment required\",\n  \"run\": null\n}\n"),
    # A page whose text reads as a command file: refused for its type alone.
    "portal-html-commands": (b"text/html; charset=utf-8",
                             b"server portal.example\nwin32-x86-update Portal.pak\n"
                             b"run portal.exe\n"),
}
# The command file over HTTP/1.0 without a Content-Length, the connection
# closed in the middle of a line: in the update line, or once the run line
# has begun.
CUTS = {
    "cut-in-update-line": lambda body: body[:body.index(b"update ") + 9],
    "cut-before-run": lambda body: body[:body.index(b"\nrun ") + 3],
}

# A gzip stream that inflates to 2 GiB of zeros, about 2 MB on the wire.
BOMB_BYTES = 2 << 30
_bomb = []


def gzip_bomb():
    if not _bomb:
        compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
        block = bytes(1 << 20)
        pieces = [compressor.compress(block) for _ in range(BOMB_BYTES >> 20)]
        _bomb.append(b"".join(pieces) + compressor.flush())
    return _bomb[0]


class HostileServer(FaultServer):
    """The fault server with the modes of these scenarios."""

    MODES = ("chunked", "chunked-bad", "gzip", "deflate", "deflate-raw", "br", "past-length",
             "keep-open", "trickle-headers", "trickle-body", "huge-no-length", "portal",
             "garbage-200", "gzip-bomb", "oversized") + tuple(PORTAL_PAGES) + tuple(CUTS)

    def _send_mode(self, connection, mode, body):
        if mode not in self.MODES:
            return FaultServer._send_mode(self, connection, mode, body)
        ok = b"HTTP/1.1 200 OK"

        def length(data):
            return b"Content-Length: %d" % len(data)

        if mode == "chunked":
            connection.sendall(header_block(ok, [b"Transfer-Encoding: chunked"]) + chunked(body))
        elif mode == "chunked-bad":
            # The size line of the second chunk is no number.
            connection.sendall(header_block(ok, [b"Transfer-Encoding: chunked"])
                               + chunked(body)[:20] + b"\r\nzz\r\nmore\r\n0\r\n\r\n")
        elif mode in ("gzip", "deflate", "deflate-raw", "br"):
            data = {"gzip": gzip.compress, "deflate": zlib.compress,
                    "deflate-raw": raw_deflate, "br": gzip.compress}[mode](body)
            name = b"deflate" if mode == "deflate-raw" else mode.encode()
            connection.sendall(header_block(ok, [length(data), b"Content-Encoding: " + name])
                               + data)
        elif mode == "past-length":
            # 52 MB more than the stated length, as fast as the launcher reads.
            connection.sendall(header_block(ok, [length(body)]) + body)
            noise = b"x" * 65536
            try:
                for _ in range(800):
                    if self._stop.is_set():
                        break
                    connection.sendall(noise)
            except OSError:
                pass
            return
        elif mode == "keep-open":
            connection.sendall(header_block(ok, [length(body)]) + body)
            self._wait_for_close(connection, 10.0)
            return
        elif mode in ("trickle-headers", "trickle-body"):
            whole = header_block(ok, [length(body)]) + body
            head = b"" if mode == "trickle-headers" else header_block(ok, [length(body)])
            rest = whole[len(head):]
            connection.sendall(head)
            for index in range(min(len(rest), int(TRICKLE_LIMIT / TRICKLE_GAP))):
                if self._stop.wait(TRICKLE_GAP):
                    return
                connection.sendall(rest[index:index + 1])
            return
        elif mode == "huge-no-length":
            noise = sample_bytes(5, 65536)
            connection.sendall(header_block(ok, [b"Connection: close"]))
            try:
                for _ in range(40):  # 2.5 MiB
                    connection.sendall(noise)
            except OSError:
                pass
        elif mode == "portal":
            connection.sendall(header_block(ok, [length(PORTAL), b"Content-Type: text/html"])
                               + PORTAL)
        elif mode in PORTAL_PAGES:
            content_type, page = PORTAL_PAGES[mode]
            connection.sendall(header_block(ok, [length(page), b"Content-Type: " + content_type])
                               + page)
        elif mode in CUTS:
            connection.sendall(header_block(b"HTTP/1.0 200 OK", []) + CUTS[mode](body))
        elif mode == "oversized":
            # The file, then up to 200 MiB more under a length that says so.
            noise = b"x" * 65536
            extra = 3200 * len(noise)
            try:
                connection.sendall(header_block(ok, [b"Content-Length: %d" % (len(body) + extra)])
                                   + body)
                for _ in range(3200):
                    if self._stop.is_set():
                        break
                    connection.sendall(noise)
            except OSError:
                pass  # the launcher hangs up at the signed size
            return
        elif mode == "gzip-bomb":
            bomb = gzip_bomb()
            try:
                connection.sendall(header_block(ok, [length(bomb), b"Content-Encoding: gzip"])
                                   + bomb)
            except OSError:
                pass  # the launcher hangs up once it sees the bomb
        elif mode == "garbage-200":
            noise = random.Random(7).randbytes(3000)
            connection.sendall(header_block(ok, [length(noise)]) + noise)
        try:
            connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def _wait_for_close(self, connection, seconds):
        connection.settimeout(0.1)
        waited = 0.0
        while waited < seconds and not self._stop.is_set():
            try:
                if connection.recv(1) == b"":
                    return
            except socket.timeout:
                waited += 0.1


# --- The command file from a hostile server on the first built-in host.

def hostile_command_file(mode, warnings, rescue, max_seconds=None):
    def case(ctx):
        original = ctx.fault

        def fault(port, root, fault_mode="ok", **options):
            return original(port, root, fault_mode, server_class=HostileServer, **options)
        ctx.fault = fault
        run = command_file_case(ctx, mode, rescue=rescue)
        run.expect_warnings(warnings)
        if max_seconds is not None:
            check(run.elapsed < max_seconds, "the run took %.1fs" % run.elapsed, run.describe())
    case.__name__ = "hostile_command_file_" + mode.replace("-", "_")
    return case


for _mode, _warnings, _rescue, _seconds in (
        ("chunked", [], False, None),
        ("gzip", [], False, None),
        ("deflate", [], False, None),
        ("deflate-raw", [], False, None),
        ("past-length", [], False, None),
        # The whole body arrives; the launcher must not wait for the close.
        ("keep-open", [], False, 2.5),
        ("chunked-bad", ["Warning: Bad chunked body from " + HOST], True, None),
        ("br", ["Warning: Unsupported encoding br from " + HOST], True, None),
        ("huge-no-length", ["Warning: halvoran.lc from %s is larger than 1048576 bytes" % HOST],
         True, None),
        # The test launcher's receive wait is 3 s: each trickle ends there.
        ("trickle-headers", [receive_error(1, 1)], True, 6.0),
        ("trickle-body", [receive_error(1, 3)], True, 6.0),
        ("portal", ["Warning: halvoran.lc from %s is not a command file" % HOST], True, None),
        ("garbage-200", ["Warning: halvoran.lc from %s is not a command file" % HOST], True,
         None)):
    scenario(hostile_command_file(_mode, _warnings, _rescue, _seconds))


def portal_keeps_the_local_command_file(mode):
    """Every pass meets the portal (or garbage, or a cut copy): the local
    halvoran.lc stays byte for byte and the client starts from it."""
    def case(ctx):
        release = ctx.publish({"data.pak": {"data.txt": b"the data\n"}},
                              servers=["%s:%d" % (HOST, NGINX_PORT)])
        ctx.nginx({NGINX_PORT: release.dir})
        portal = ctx.fault(BUILTIN_PORTS[0], release.dir, mode, server_class=HostileServer)
        folder = ctx.folder()
        folder.install_client()
        folder.write("halvoran.lc", release.commands)
        run = folder.run()
        run.expect_exit(0)
        run.expect_warnings(unreachable_warnings(
            extra_first="Warning: halvoran.lc from %s is not a command file" % HOST))
        run.expect_client([TAG_PLAIN])
        check_equal(folder.read("halvoran.lc"), release.commands.encode(), "local halvoran.lc")
        check_equal(len(portal.requests_for("halvoran.lc")), 7, "tries at the portal")
        check_installed(folder, release)
    case.__name__ = "%s_keeps_the_local_command_file" % mode.replace("-", "_")
    return case


for _mode in ("portal", "garbage-200") + tuple(PORTAL_PAGES) + tuple(CUTS):
    scenario(portal_keeps_the_local_command_file(_mode))


def folder_bytes(path):
    total = 0
    for directory, _, names in os.walk(path):
        for name in names:
            try:
                total += os.lstat(os.path.join(directory, name)).st_size
            except OSError:
                pass  # a temporary file renamed or removed meanwhile
    return total


def run_measuring_peak(folder, **run_args):
    """Runs the launcher in `folder` while sampling the bytes the folder
    holds; gives the run and the peak."""
    peak = [0]
    stop = threading.Event()

    def sample():
        while not stop.wait(0.005):
            peak[0] = max(peak[0], folder_bytes(folder.path))
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    try:
        run = folder.run(**run_args)
    finally:
        stop.set()
        sampler.join(timeout=5)
    return run, peak[0]


@scenario
def gzip_bomb_archives_do_not_fill_the_disk(ctx):
    """Every archive answers with a gzip stream that inflates to 2 GiB: each
    try stops soon after the decoded bytes outgrow the bytes sent, and the
    game folder never holds more than a few MiB of it."""
    release = ctx.publish(standard_archives(), servers=["%s:%d" % (HOST, FAULT_PORT)])
    ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    ctx.fault(FAULT_PORT, release.dir, "gzip-bomb", server_class=HostileServer)
    folder = ctx.folder()
    folder.install_client()
    gzip_bomb()  # made before the run, so that the launcher meets no slow server
    warning = "Warning: core.pak from %s decodes to more than twice its size" % HOST
    run, peak = run_measuring_peak(folder,
                                   terminate_when=lambda err: err.count(warning) >= 2)
    check(run.terminated, "the launcher ended by itself", run.describe())
    check(warning in run.warnings(), "no warning %r" % warning, run.describe())
    # The try that was cut by the end of the run may have left its partial
    # file; the peak covers it.
    check(peak <= 64 << 20, "the game folder held %d bytes at its peak" % peak)
    run.expect_no_client()


# --- Pacing and the log.

@scenario
def missing_archive_passes_are_paced_and_cancel_ends_a_wait(ctx):
    release = ctx.publish({"data.pak": {"data.txt": b"data\n"}},
                          servers=["%s:%d" % (HOST, FAULT_PORT)])
    ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    # The archive is missing on the one server: 404 for every request.
    missing = ctx.fault(FAULT_PORT, release.dir,
                        lambda name: "404" if name != "halvoran.lc" else "ok")
    folder = ctx.folder()
    folder.install_client()
    local = local_archive_name("data.pak")
    before = folder.files()
    # Passes at about 0, 1, 3 and 7 seconds; Cancel comes in the third wait.
    run = folder.run(terminate_when=lambda err: err.count("Retrying in ") >= 3,
                     terminate_timeout=15.0)
    run.expect_exit(0)
    check(run.terminated, "the launcher ended before Cancel", run.describe())
    run.expect_no_client()
    asked = len(missing.requests_for(local))
    check_equal(asked, 3, "requests for the missing archive before Cancel")
    # 1, 2 and 4 s, each spread by up to 20 %, in whole seconds.
    waits = [line for line in run.err_lines() if line.startswith("Retrying in ")][:3]
    allowed = [["Retrying in %d s..." % n for n in choices] for choices in ([1], [2], [3, 4, 5])]
    check(all(w in a for w, a in zip(waits, allowed)), "pauses shown", waits)
    times = [r.when for r in missing.requests_for(local)]
    gaps = [b - a for a, b in zip(times, times[1:])]
    check(0.7 < gaps[0] < 1.6 and 1.5 < gaps[1] < 2.8, "pauses between passes", gaps)
    # Cancel in the middle of the 4 s wait ends the process at once.
    check(run.elapsed < times[-1] - times[0] + 4.0, "Cancel waited", run.describe())
    after = folder.files()
    check(set(after) - set(before) <= {"halvoran.lc", "quorvel.bug"}, "unexpected files",
          sorted(set(after) - set(before)))


@scenario
def repeated_warning_is_counted_in_the_log(ctx):
    release = ctx.publish({"data.pak": {"data.txt": b"data\n"}})
    refused = "win32-x86-delete ..\\outside.txt\n"
    release.write_commands(refused * 5 + release.commands)
    ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    folder = ctx.folder()
    folder.install_client()
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    warning = "Warning: Refusing to delete ..\\outside.txt"
    run.expect_warnings([warning] * 5)
    check(warning + "\n" + warning + ", repeated 4 times\n" in run.log,
          "the repeats are not counted in the log", run.log[-2000:])
    check_equal(run.log.count(warning), 2, "times the warning is in the log")


# --- An outage behind a real caching proxy: nginx in front of an origin
# that is down answers 502 for everything it has not cached.

class CachingProxy(Nginx):
    """nginx as a caching reverse proxy on `port` for an origin on
    ORIGIN_PORT."""

    def __init__(self, work_dir, port):
        Nginx.__init__(self, work_dir, {port: work_dir})
        self.port = port

    def _write_config(self):
        self._write_http(
            "  proxy_cache_path %(p)s/cache keys_zone=mirror:1m;\n"
            "  server {\n"
            "    listen 127.0.0.1:%(port)d;\n"
            "    %(token)s\n"
            "    location / {\n"
            "      proxy_pass http://127.0.0.1:%(origin)d;\n"
            "      proxy_cache mirror;\n"
            "      proxy_cache_use_stale error timeout http_502 http_503;\n"
            "      proxy_connect_timeout 2s;\n"
            "    }\n"
            "  }\n" % {"p": self.prefix, "port": self.port, "origin": ORIGIN_PORT,
                        "token": self.token_location()})


def outage_behind_a_proxy(has_game):
    def case(ctx):
        release = ctx.publish(standard_archives())
        folder = install(ctx, release) if has_game else ctx.folder()
        folder.install_client("zandric.exe")
        # The origin is down: nothing listens on ORIGIN_PORT.
        proxy = ctx.started(CachingProxy(ctx.dir, BUILTIN_PORTS[0]))
        run = folder.run()
        run.expect_exit(0)
        passes = []
        if has_game:
            # The release installed whole is there to play: one pass.
            passes += ["Warning: Could not connect to %s:%d" % (HOST, p) for p in BUILTIN_PORTS[1:]]
        for number in range(0 if has_game else 7):
            passes += ["Warning: Could not connect to %s:%d" % (HOST, p) for p in BUILTIN_PORTS[1:]]
            passes.append("Warning: Could not download halvoran.lc, %s..."
                          % ("retrying" if number < 6 else "giving up"))
        passes.append("Warning: Unable to fetch halvoran.lc. Giving up...")
        statuses = [status for _, path, status in proxy.requests()]
        check(statuses and set(statuses) == {502}, "the proxy's answers", proxy.requests())
        if has_game:
            fallback = ["Warning: No server could be reached; using the installed copy of %s"
                        % archive for archive in release.archives]
            run.expect_warnings(passes + fallback)
            run.expect_client([TAG_PLAIN])
            check_installed(folder, release)
        else:
            run.expect_warnings(passes)
            run.expect_in_err("Cound not load halvoran.lc.  Attempting Fallback Command")
            run.expect_client(FALLBACK_ARGS)
            check_equal(sorted(folder.files()), ["quorvel.bug", "zandric.exe"],
                        "files in the folder")
    case.__name__ = "origin_down_behind_a_caching_proxy_" + (
        "player_with_the_game_starts_it" if has_game else "new_player_gets_the_fallback")
    return case


scenario(outage_behind_a_proxy(True))
scenario(outage_behind_a_proxy(False))
