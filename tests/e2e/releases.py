"""One whole release: a folder cut between two releases never starts the
client on the installed copies, an installed player plays when every server
fails, and a keyed warm launch keeps every archive as an unsigned one does.
All against nginx (and, for the hanging servers, fault servers).

Registers with scenarios.scenario, after the scenarios of scenarios.py.
"""

import os
import shutil

from harness import BUILTIN_PORTS, TAG_PLAIN, check, check_equal, local_archive_name, sample_bytes
from scenarios import HOST, NGINX_PORT, check_installed, scenario
import signed

ARCHIVES = ("first.pak", "second.pak", "third.pak")
# The test launcher's receive time-out (tests/CMakeLists.txt).
RECEIVE_TIMEOUT = 3.0
WAITING = "Waiting to finish the update: no server gave %s"
INSTALLED_COPY = "Warning: No server could be reached; using the installed copy of %s"


def contents(version):
    """Three archives; the later two large enough that a rate-limited server
    takes seconds over them."""
    return {name: {"%s-%d.txt" % (name[:-4], number): sample_bytes(100 * version + number, size)
                   for number in range(2)}
            for name, size in zip(ARCHIVES, (1000, 300000, 300000))}


def roots(directory):
    return {BUILTIN_PORTS[0]: directory, NGINX_PORT: directory}


def install(ctx, release, name="game"):
    server = ctx.nginx(roots(release.dir))
    folder = ctx.folder(name)
    folder.install_client()
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, release)
    server.stop()
    return folder


def game_files(folder):
    return {name: data for name, data in folder.files().items()
            if name.endswith(".txt")}


@scenario
def a_cut_update_does_not_start_on_installed_copies(ctx):
    v1 = ctx.publish(contents(1), servers=("%s:%d" % (HOST, NGINX_PORT),))
    v2 = ctx.publish(contents(2), servers=("%s:%d" % (HOST, NGINX_PORT),))
    folder = install(ctx, v1)

    # Version 2, slowly: the run is ended once the first archive of it is
    # extracted, the later two still downloading.
    server = ctx.nginx(roots(v2.dir), rate_limit={NGINX_PORT: "64k"})
    first_entry = "Extracting - first-0.txt"
    run = folder.run(terminate_when=lambda err: first_entry in err)
    run.expect_no_client()
    check_equal(folder.read("first-0.txt"), v2.files()["first-0.txt"], "the new first archive")
    check(folder.read("second-0.txt") == v1.files()["second-0.txt"],
          "the cut run got further than the test meant")
    server.stop()

    # Every server down: the installed copies are a mix, so the launcher
    # waits for the servers, saying so, and never starts the client.
    run = folder.run(terminate_when=lambda err: (WAITING % "first.pak") in err)
    run.expect_no_client()
    check(not any(line.startswith(INSTALLED_COPY % "") for line in run.warnings()),
          "installed copies of a mix stood in", run.describe())

    # The servers back: the update ends on version 2, whole.
    server = ctx.nginx(roots(v2.dir))
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, v2)
    server.stop()


@scenario
def installed_players_play_when_every_server_fails(ctx):
    v1 = ctx.publish(contents(1), servers=("%s:%d" % (HOST, NGINX_PORT),))
    folder = install(ctx, v1)
    before = game_files(folder)
    # An archive deleted at the origin: the command file is served, the
    # archive answers 404.
    missing = os.path.join(ctx.dir, "missing-one")
    shutil.copytree(v1.dir, missing)
    os.remove(os.path.join(missing, local_archive_name("second.pak")))

    cases = [("an archive missing", lambda: [ctx.nginx(roots(missing))]),
             ("every server refusing", lambda: []),
             ("every server hanging",
              lambda: [ctx.fault(port, v1.dir, mode="stall-headers")
                       for port in BUILTIN_PORTS + (NGINX_PORT,)])]
    times = []
    for what, start in cases:
        servers = start()
        run = folder.run()
        run.expect_exit(0)
        run.expect_client([TAG_PLAIN])
        check_equal(game_files(folder), before, "%s: the installed game" % what)
        check(any(line.startswith(INSTALLED_COPY % "") for line in run.warnings()),
              "%s: no installed copy stood in" % what, run.describe())
        check("Extracting - " not in run.err, "%s: extracted again" % what, run.describe())
        times.append("%s %.1fs" % (what, run.elapsed))
        # One pass over the three built-in hosts for the command file, no
        # pass for the archives: three receive time-outs and some slack.
        check(run.elapsed < 3 * RECEIVE_TIMEOUT + 4, "%s: the client started after %.1fs"
              % (what, run.elapsed), run.describe())
        for server in servers:
            server.stop()
    print("    client started after: %s (receive time-out %.0fs)"
          % (", ".join(times), RECEIVE_TIMEOUT), flush=True)


@scenario
def keyed_warm_launch_extracts_nothing(ctx):
    v1 = signed.signed_release(ctx, 1)
    folder = signed.installed_folder(ctx, v1, "keyed")
    server = ctx.nginx({signed.GOOD_PORT: v1.dir, NGINX_PORT: v1.dir})
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check("Extracting - " not in run.err, "a warm keyed launch extracted", run.describe())
    run.expect_in_err("Installed files match.  Skipping extraction of data.pak")
    server.stop()

    # A changed file is still put back: the state vouches only for what it
    # saw.
    folder.write("data.txt", b"changed\n")
    server = ctx.nginx({signed.GOOD_PORT: v1.dir, NGINX_PORT: v1.dir})
    run = folder.run()
    run.expect_exit(0)
    run.expect_in_err("Extracting - data.txt")
    check_installed(folder, v1)
    server.stop()
