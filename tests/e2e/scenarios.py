"""The end-to-end scenarios: each is a full launcher run (or two) in a fresh
game folder against nginx and the fault server, with the stub client
recording how it was started.

A scenario is a function of a harness.Context registered with @scenario; it
raises harness.Failure when a check fails. SCENARIOS keeps them in order.
"""

import os
import re
import shutil

from harness import (BUILTIN_PORTS, FALLBACK_ARGS, TAG_ALTERED, TAG_DEVELOPER, TAG_PLAIN,
                     check, check_equal, file_bytes, local_archive_name, sample_bytes)

SCENARIOS = []


def scenario(function):
    SCENARIOS.append((function.__name__, function))
    return function


HOST = "127.0.0.1"
NGINX_PORT = 18085  # the download server that command files name
FAULT_PORT = 18086  # a fault server that command files name


def receive_error(number, stage):
    """Warning (1), (2) or (3) with its first number; the error code is the
    socket layer's own."""
    return re.compile(r"Warning: Error %s:-?\d+ receiving data from 127\.0\.0\.1 \(%d\)"
                      % (re.escape(str(number)), stage))


def closed_early_warning(written, length):
    """The warning of a body that ends before its stated Content-Length."""
    return "Warning: Connection to %s closed after %d of %d bytes" % (HOST, written, length)


REQUEST = re.compile(
    rb"GET (/[^ ?]*)\?-?\d+ HTTP/1\.1\r\n"
    rb"User-Agent: Quorvel/20150923\r\n"
    rb"Host: 127\.0\.0\.1\r\n"
    rb"Pragma: no-cache\r\n"
    rb"Cache-Control: no-cache\r\n"
    rb"Accept: \*/\*\r\n"
    rb"(?:Range: ([^\r\n]*)\r\n)?"
    rb"(?:If-Range: ([^\r\n]*)\r\n)?"
    rb"Connection: close\r\n\r\n")

# The skip check of an archive with a local copy asks for its checksum text.
HEADER_RANGE = "bytes=0-23"
# Beside a partial download "TMP<name>": its resume record.
RESUME_SUFFIX = ".resume"


def check_request(request, path, range_asked=None, if_range=None):
    """The launcher's exact request for `path`, with a "Range:" line of
    `range_asked` and an "If-Range:" line of `if_range`, or none."""
    match = REQUEST.fullmatch(request.raw)
    check(match is not None, "request not in the launcher's exact form", request.raw)
    check_equal(match.group(1).decode(), path, "requested path")
    asked = match.group(2).decode() if match.group(2) is not None else None
    check_equal(asked, range_asked, "Range line of the request")
    validator = match.group(3).decode() if match.group(3) is not None else None
    check_equal(validator, if_range, "If-Range line of the request")


def unreachable_warnings(extra_first=None):
    """The warnings of 7 passes over the three built-in hosts where nothing
    answers; `extra_first` replaces the warning of the first host."""
    one_pass = [extra_first or "Warning: Could not connect to %s:%d" % (HOST, BUILTIN_PORTS[0])]
    one_pass += ["Warning: Could not connect to %s:%d" % (HOST, p) for p in BUILTIN_PORTS[1:]]
    warnings = []
    for _ in range(6):
        warnings += one_pass + ["Warning: Could not download halvoran.lc, retrying..."]
    warnings += one_pass + ["Warning: Could not download halvoran.lc, giving up...",
                            "Warning: Unable to fetch halvoran.lc. Giving up..."]
    return warnings


def standard_archives(version=1):
    maps = {"town.map": sample_bytes(11, 20000), "field.map": sample_bytes(12, 7000)}
    if version == 2:
        maps = {"town.map": sample_bytes(21, 26000), "field.map": sample_bytes(12, 7000),
                "cave.map": b"cave\n" * 900}
    return {
        "core.pak": {"zandric.cfg": b"[video]\nwidth=800\nheight=600\n" * 20,
                     "readme.txt": b"Zandric, version %d\n" % version},
        "maps.pak": maps,
        "sounds.pak": {"music.ogg": sample_bytes(13, 50000)},
    }


def stub_bytes(ctx):
    return file_bytes(ctx.paths.stub_client)


def tmp_files(folder):
    return sorted(name for name in os.listdir(folder.path) if name.startswith("TMP"))


def check_installed(folder, release):
    for name, data in release.files().items():
        check(folder.exists(name), "%s was not extracted" % name)
        check(folder.read(name) == data, "%s does not hold what the archive holds" % name)
    for archive in release.archives:
        local = local_archive_name(archive)
        check(folder.exists(local), "no local copy %s of %s" % (local, archive))
        check(folder.read(local) == release.archive_bytes(archive),
              "the local copy of %s differs from the server's" % archive)
    check_equal(tmp_files(folder), [], "temporary download files left")


def check_only_the_download_file_added(folder, before, local):
    """After a Cancel: every file but the log and the command file is as it
    was, and at most the temporary download file of `local` and its resume
    record are new. Gives the folder's files."""
    after = folder.files()
    for name, data in before.items():
        if name not in ("quorvel.bug", "halvoran.lc"):
            check(after.get(name) == data, "%s changed" % name)
    check(set(after) - set(before) <= {"TMP" + local, "TMP" + local + RESUME_SUFFIX},
          "unexpected files",
          sorted(set(after) - set(before)))
    return after


def install(ctx, release, port=18081):
    """A first install of `release` from nginx; returns the game folder."""
    server = ctx.nginx({port: release.dir})
    folder = ctx.folder()
    folder.install_client()
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, release)
    server.stop()
    return folder


@scenario
def first_install(ctx):
    release = ctx.publish(standard_archives())
    server = ctx.nginx({18081: release.dir})
    folder = ctx.folder()
    folder.install_client()
    folder.write("ref.txt", "ab-12 cd")
    run = folder.run(["-window", "two words"])
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN, "-ref=ab12cd", "-window", "two words"])
    run.expect_warnings([])
    check_installed(folder, release)

    expected = set(release.files()) | {local_archive_name(a) for a in release.archives}
    expected |= {"client.bin", "ref.txt", "halvoran.lc", "quorvel.bug", "quorvel.state"}
    check_equal(sorted(folder.files()), sorted(expected), "files in the game folder")
    check(folder.read("halvoran.lc") == release.commands.encode(), "halvoran.lc differs")
    check(folder.read("client.bin") == stub_bytes(ctx), "the client program was changed")
    for archive, entries in release.archives.items():
        for entry in entries:
            run.expect_in_err("Extracting - " + entry)
        tool_name = ctx.tool("name", archive).strip()
        check_equal(tool_name, local_archive_name(archive), "quorvel-tool name " + archive)
    run.expect_in_err("Downloads Complete.  Running Client = client.bin")
    check_equal(server.paths_asked(),
                ["/halvoran.lc"] + ["/" + local_archive_name(a) for a in release.archives],
                "requests in order")
    record = run.client_record()
    check("cwd=%s\n" % os.path.realpath(folder.path) in record, "client's directory", record)
    check("nice=19\n" in record, "the client does not run at the lowest priority", record)


@scenario
def second_run_skips_unchanged_archives(ctx):
    release = ctx.publish(standard_archives())
    folder = install(ctx, release)
    server = ctx.nginx({18081: release.dir})
    before = {}
    for archive in release.archives:
        status = os.stat(folder.file(local_archive_name(archive)))
        before[archive] = (status.st_ino, status.st_mtime_ns, status.st_size)
    # The archives that hold a changed or a missing file are extracted again,
    # so those files come back; the others are kept as they are.
    folder.write("readme.txt", "changed by the player\n")
    os.remove(folder.file("town.map"))
    touched = {"core.pak", "maps.pak"}

    run = folder.run()
    run.expect_clean_start()
    for archive, entries in release.archives.items():
        run.expect_in_err("Existing file matches download.  Skipping " + archive)
        status = os.stat(folder.file(local_archive_name(archive)))
        check_equal((status.st_ino, status.st_mtime_ns, status.st_size), before[archive],
                    "the local copy of %s was touched" % archive)
        kept = "Installed files match.  Skipping extraction of " + archive
        for entry in entries:
            if archive in touched:
                run.expect_in_err("Extracting - " + entry)
            else:
                check("Extracting - " + entry not in run.err, "%s extracted again" % entry)
        check((kept in run.err) == (archive not in touched), "skip of %s's extraction" % archive)
    check_installed(folder, release)
    check_equal(server.wait_for_requests(1 + len(release.archives)),
                ["/halvoran.lc"] + ["/" + local_archive_name(a) for a in release.archives],
                "requests in order")


@scenario
def changed_archive_replaces_the_local_one(ctx):
    old = ctx.publish(standard_archives(1))
    folder = install(ctx, old)
    new = ctx.publish(standard_archives(2))
    check(new.archive_bytes("core.pak") != old.archive_bytes("core.pak"), "core.pak unchanged")
    # core.pak changed only in readme.txt's version line; sounds.pak is the same.
    check(new.archive_bytes("sounds.pak") == old.archive_bytes("sounds.pak"),
          "sounds.pak should be the same in both releases")
    ctx.nginx({18081: new.dir})

    run = folder.run()
    run.expect_clean_start()
    run.expect_in_err("Existing file matches download.  Skipping sounds.pak")
    for archive in ("core.pak", "maps.pak"):
        check("Existing file matches download.  Skipping " + archive not in run.err,
              "the changed %s was skipped" % archive)
    check_installed(folder, new)
    check_equal(folder.read("readme.txt"), b"Zandric, version 2\n", "readme.txt")


# --- Command-file faults: the fault server answers for halvoran.lc on the
# first built-in host; the archives come from nginx on NGINX_PORT.

def command_file_case(ctx, mode, rescue):
    """A run whose command file comes from the fault server in `mode` on the
    first built-in host; with `rescue`, nginx serves it on the second.
    Returns (run, fault server, nginx)."""
    release = ctx.publish({"data.pak": {"data.txt": b"the data\n" * 50}},
                          servers=["%s:%d" % (HOST, NGINX_PORT)])
    roots = {NGINX_PORT: release.dir}
    if rescue:
        roots[BUILTIN_PORTS[1]] = release.dir
    server = ctx.nginx(roots)
    fault = ctx.fault(BUILTIN_PORTS[0], release.dir,
                      lambda name: mode if name == "halvoran.lc" else "ok")
    folder = ctx.folder()
    folder.install_client()
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, release)
    check(folder.read("halvoran.lc") == release.commands.encode(), "halvoran.lc differs")
    requests = fault.requests_for("halvoran.lc")
    check_equal(len(requests), 1, "requests for halvoran.lc at the fault server")
    check_request(requests[0], "/halvoran.lc")
    asked_second = server.paths_asked(BUILTIN_PORTS[1])
    check_equal(asked_second, ["/halvoran.lc"] if rescue else [],
                "requests at the second built-in host")
    return run


def accepted_response(mode):
    def case(ctx):
        command_file_case(ctx, mode, rescue=False).expect_warnings([])
    case.__name__ = "command_file_accepts_" + mode.replace("-", "_")
    return case


def refused_response(mode, warning):
    def case(ctx):
        command_file_case(ctx, mode, rescue=True).expect_warnings([warning])
    case.__name__ = "command_file_refuses_" + mode.replace("-", "_")
    return case


for _mode in ("bare-lf", "lowercase", "header-2048", "no-length", "trickle"):
    scenario(accepted_response(_mode))
for _mode, _warning in (("header-2049", "Warning: Bad HTTP headers from 127.0.0.1"),
                        ("close-in-headers", receive_error(0, 1)),
                        ("stall-headers", receive_error(1, 1)),
                        ("stall-body", receive_error(1, 3))):
    scenario(refused_response(_mode, _warning))


@scenario
def not_found_is_silent_and_a_redirect_is_followed(ctx):
    release = ctx.publish({"data.pak": {"data.txt": b"the data\n"}},
                          servers=["%s:%d" % (HOST, NGINX_PORT)])
    server = ctx.nginx({NGINX_PORT: release.dir, BUILTIN_PORTS[2]: release.dir})
    missing = ctx.fault(BUILTIN_PORTS[0], release.dir, "404")
    moved = ctx.fault(BUILTIN_PORTS[1], release.dir, "302")
    folder = ctx.folder()
    folder.install_client()
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, release)
    check_equal(len(missing.requests_for("halvoran.lc")), 1, "requests at the 404 server")
    check_equal(len(moved.requests_for("halvoran.lc")), 1, "requests at the 302 server")
    # Followed, to a path that the server does not serve.
    check_equal(len(moved.requests_for("moved/elsewhere")), 1, "redirected requests")
    check_equal(server.paths_asked(BUILTIN_PORTS[2]), ["/halvoran.lc"], "third host's requests")


@scenario
def command_file_cut_short_keeps_the_local_one(ctx):
    release = ctx.publish({"data.pak": {"data.txt": b"new data\n"}},
                          servers=["%s:%d" % (HOST, NGINX_PORT)], run="client.bin")
    ctx.nginx({NGINX_PORT: release.dir})
    fault = ctx.fault(BUILTIN_PORTS[0], release.dir, "cut-short")
    folder = ctx.folder()
    # What an earlier run left: it names the same server, another client.
    old_commands = "server %s:%d\nwin32-x86-update data.pak\nrun old-client.bin\n" % (
        HOST, NGINX_PORT)
    folder.write("halvoran.lc", old_commands)
    folder.install_client("old-client.bin")
    run = folder.run()
    run.expect_exit(0)
    length = len(release.commands)
    run.expect_warnings(unreachable_warnings(
        extra_first=closed_early_warning(length // 2, length)))
    run.expect_client([TAG_PLAIN])
    check_equal(folder.read("halvoran.lc").decode(), old_commands, "local halvoran.lc")
    check_equal(tmp_files(folder), [], "temporary download files left")
    check_equal(len(fault.requests_for("halvoran.lc")), 7, "tries at the cut-short server")
    check_installed(folder, release)


# --- Archive faults. The command file names the fault server first and
# nginx second. "first.pak" is on the fault server only (nginx answers 404),
# so whichever server the random pick starts with, first.pak comes from the
# fault server and "second.pak" is tried there first: its fault is always met.

def archive_fault_case(ctx, mode, old_copy=True):
    archives = {"first.pak": {"first.txt": b"first\n" * 10},
                "second.pak": {"second.dat": sample_bytes(31, 30000)}}
    release = ctx.publish(archives, servers=["%s:%d" % (HOST, FAULT_PORT),
                                             "%s:%d" % (HOST, NGINX_PORT)])
    second = local_archive_name("second.pak")
    server = ctx.nginx({BUILTIN_PORTS[0]: release.dir,
                        NGINX_PORT: release.subset(["second.pak"], "nginx-root")})
    fault = ctx.fault(FAULT_PORT, release.dir, lambda name: mode if name == second else "ok")
    folder = ctx.folder()
    folder.install_client()
    if old_copy:
        old = ctx.publish({"second.pak": {"second.dat": b"old second\n"}})
        shutil.copy(old.archive_path("second.pak"), folder.path)
        folder.write("second.dat", "old second\n")
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, release)
    requests = fault.requests_for(second)
    check_equal(len(requests), 1, "requests for second.pak at the fault server")
    check_request(requests[0], "/" + second, HEADER_RANGE if old_copy else None)
    return run, server.paths_asked(NGINX_PORT).count("/" + second), release


def archive_fault(mode, warnings, from_nginx, old_copy=True):
    def case(ctx):
        run, asked, _ = archive_fault_case(ctx, mode, old_copy)
        run.expect_warnings(warnings)
        # With an old copy nginx answers the skip check's range alone, and
        # the download is a request of its own.
        check_equal(asked, (2 if old_copy else 1) if from_nginx else 0,
                    "requests for second.pak at nginx")
    case.__name__ = "archive_" + mode.replace("-", "_") + ("" if old_copy else "_first_time")
    return case


scenario(archive_fault("corrupt", ["Warning: downloaded file %s has bad checksum"
                                   % local_archive_name("second.pak")], from_nginx=True))
scenario(archive_fault("stall-prefix", [receive_error(-1, 2)], from_nginx=True))
scenario(archive_fault("stall-body", [receive_error(1, 3)], from_nginx=True))
scenario(archive_fault("no-length", [], from_nginx=False))
scenario(archive_fault("trickle", [], from_nginx=False))


@scenario
def archive_cut_short(ctx):
    run, asked, release = archive_fault_case(ctx, "cut-short", old_copy=False)
    length = len(release.archive_bytes("second.pak"))
    run.expect_warnings([closed_early_warning(length // 2, length)])
    check_equal(asked, 1, "requests for second.pak at nginx")


@scenario
def corrupt_everywhere_keeps_the_old_archive(ctx):
    old = ctx.publish({"data.pak": {"data.txt": b"old data\n"}})
    folder = install(ctx, old)
    new = ctx.publish({"data.pak": {"data.txt": b"new data\n" * 100}},
                      servers=["%s:%d" % (HOST, FAULT_PORT)])
    ctx.nginx({BUILTIN_PORTS[0]: new.dir})
    ctx.fault(FAULT_PORT, new.dir, "corrupt")
    before = folder.files()
    local = local_archive_name("data.pak")
    warning = "Warning: downloaded file %s has bad checksum" % local
    # Without a pass limit the launcher tries on; Cancel ends it.
    run = folder.run(terminate_when=lambda err: warning in err)
    run.expect_exit(0)
    check(run.terminated, "the launcher ended before Cancel", run.describe())
    run.expect_no_client()
    check_only_the_download_file_added(folder, before, local)


@scenario
def no_server_reachable_reads_the_local_command_file(ctx):
    release = ctx.publish({"data.pak": {"data.txt": b"data\n"}},
                          servers=["%s:%d" % (HOST, NGINX_PORT)])
    ctx.nginx({NGINX_PORT: release.dir})
    folder = ctx.folder()
    folder.write("halvoran.lc", release.commands)
    folder.install_client()
    run = folder.run()
    run.expect_exit(0)
    run.expect_warnings(unreachable_warnings())
    run.expect_client([TAG_PLAIN])
    check_installed(folder, release)
    check("Attempting Fallback Command" not in run.err, "the fallback command ran")


@scenario
def no_server_reachable_runs_the_fallback_command(ctx):
    folder = ctx.folder()
    folder.install_client("zandric.exe")
    run = folder.run(["-fullscreen"])
    run.expect_exit(0)
    run.expect_warnings(unreachable_warnings())
    run.expect_in_err("Cound not load halvoran.lc.  Attempting Fallback Command")
    run.expect_client(FALLBACK_ARGS + ["-fullscreen"])
    check_equal(sorted(folder.files()), ["quorvel.bug", "zandric.exe"], "files in the folder")


def tagged_release(ctx):
    """halvoran.lc installs main.pak and runs client.bin; dev.pak and
    extra.pak are on the server too, for the local command files."""
    release = ctx.publish({"main.pak": {"main.txt": b"main\n"},
                           "dev.pak": {"dev.txt": b"developer build\n"},
                           "extra.pak": {"extra.txt": b"extra\n"}},
                          servers=["%s:%d" % (HOST, NGINX_PORT)])
    release.write_commands("server %s:%d\nwin32-x86-update main.pak\nrun client.bin\n"
                           % (HOST, NGINX_PORT))
    ctx.nginx({BUILTIN_PORTS[0]: release.dir, NGINX_PORT: release.dir})
    return release


@scenario
def developer_command_file(ctx):
    release = tagged_release(ctx)
    folder = ctx.folder()
    folder.install_client("dev-client.bin")
    folder.write("developer.lc", "server %s:%d\nwin32-x86-update dev.pak\nrun dev-client.bin\n"
                 % (HOST, NGINX_PORT))
    folder.write("alteredclient.lc", "win32-x86-update extra.pak\nrun alt-client.bin\n")
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_DEVELOPER])
    run.expect_warnings([])
    # Fetched all the same, but not read.
    check(folder.read("halvoran.lc") == release.commands.encode(), "halvoran.lc not fetched")
    check_equal(folder.read("dev.txt"), b"developer build\n", "dev.txt")
    for name in ("main.txt", "extra.txt"):
        check(not folder.exists(name), "%s installed from a command file not read" % name)


@scenario
def altered_client_command_file(ctx):
    tagged_release(ctx)
    folder = ctx.folder()
    folder.install_client("alt-client.bin")
    folder.write("alteredclient.lc", "win32-x86-update extra.pak\nrun alt-client.bin\n")
    run = folder.run(["-x"])
    run.expect_exit(0)
    run.expect_client([TAG_ALTERED, "-x"])
    run.expect_warnings([])
    check_equal(folder.read("main.txt"), b"main\n", "main.txt")
    check_equal(folder.read("extra.txt"), b"extra\n", "extra.txt")
    check(not folder.exists("dev.txt"), "dev.txt installed")


@scenario
def message_fallback_server_and_delete(ctx):
    release = ctx.publish({"data.pak": {"data.txt": b"data\n"}})
    # The archives under a path prefix; the command file at the top.
    root = os.path.join(ctx.dir, "root")
    os.makedirs(root)
    shutil.copytree(release.dir, os.path.join(root, "files"))
    commands = ("message Welcome to the test\n"
                "win32-message 100%%\n"
                "server-fallback %s:%d/files\n"
                "win32-x86-delete stale.dat\n"
                "win32-x86-delete ..\\outside.txt\n"
                "win32-x86-update data.pak\n"
                "run client.bin\n" % (HOST, NGINX_PORT))
    with open(os.path.join(root, "halvoran.lc"), "w") as f:
        f.write(commands)
    server = ctx.nginx({BUILTIN_PORTS[0]: root, NGINX_PORT: root})
    folder = ctx.folder()
    folder.install_client()
    folder.write("stale.dat", "left from an old version\n")
    outside = os.path.join(ctx.dir, "outside.txt")
    with open(outside, "w") as f:
        f.write("not the launcher's\n")
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_equal(run.notices(), ["Welcome", "100%"], "notices in order")
    run.expect_warnings(["Warning: Refusing to delete ..\\outside.txt",
                         "Warning: No download server could be resolved.  Using fallback server."])
    check(not folder.exists("stale.dat"), "stale.dat was not deleted")
    check(os.path.exists(outside), "a file outside the game folder was deleted")
    check_equal(folder.read("data.txt"), b"data\n", "data.txt")
    check_equal(server.paths_asked(NGINX_PORT), ["/files/" + local_archive_name("data.pak")],
                "requests at the fallback server")


@scenario
def fatal_keyword_ends_with_a_notice(ctx):
    release = ctx.publish({"data.pak": {"data.txt": b"data\n"}})
    release.write_commands("message Before\nserver %s:%d\nfatal Closed for maintenance\n"
                           "win32-x86-update data.pak\nrun client.bin\n" % (HOST, BUILTIN_PORTS[0]))
    server = ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    folder = ctx.folder()
    folder.install_client()
    run = folder.run()
    run.expect_exit(1)
    check_equal(run.notices(), ["Before", "Closed"], "notices in order")
    run.expect_no_client()
    check_equal(server.paths_asked(), ["/halvoran.lc"], "requests")
    check(not folder.exists("data.txt"), "data.txt installed after a fatal line")


@scenario
def cancel_during_a_large_download_keeps_the_old_files(ctx):
    old = ctx.publish({"big.pak": {"big.dat": b"old\n" * 1000, "notes.txt": b"v1\n"}})
    folder = install(ctx, old)
    new = ctx.publish({"big.pak": {"big.dat": sample_bytes(41, 1500000), "notes.txt": b"v2\n"}})
    # About six seconds for the whole archive.
    ctx.nginx({BUILTIN_PORTS[0]: new.dir}, rate_limit={BUILTIN_PORTS[0]: "256k"})
    before = folder.files()
    local = local_archive_name("big.pak")
    size = len(new.archive_bytes("big.pak"))

    def mid_download(_err):
        path = folder.file("TMP" + local)
        return os.path.exists(path) and os.path.getsize(path) > 100000

    run = folder.run(terminate_when=mid_download)
    run.expect_exit(0)
    check(run.terminated, "the download ended before Cancel", run.describe())
    run.expect_no_client()
    after = check_only_the_download_file_added(folder, before, local)
    if "TMP" + local in after:
        check(len(after["TMP" + local]) < size, "the temporary file is complete")
