"""Installation scenarios: a release with folders on a fresh machine, the
client program's execute bit, and what an archive or a command file may not
reach: links out of the game folder, the launcher's own files, names with
control characters. An update that cannot install every entry ends in a
fatal stop (exit code 2 headless) without starting the client, and the next
run completes it.

They register with scenarios.scenario, after the scenarios of scenarios.py.
"""

import os
import stat
import subprocess

from harness import BUILTIN_PORTS, TAG_PLAIN, check, check_equal, file_bytes, local_archive_name
from scenarios import check_installed, scenario, stub_bytes, tmp_files


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


@scenario
def nested_folders_on_a_fresh_install(ctx):
    release = ctx.publish({
        "maps.pak": {"maps/level1.dat": b"level one\n" * 100,
                     "maps/deep/er/level2.dat": b"level two\n",
                     "readme.txt": b"top\n"},
        "sounds.pak": {"sounds/music/theme.ogg": b"theme" * 300},
    })
    ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    folder = ctx.folder()
    folder.install_client()
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, release)
    run.expect_in_err("Extracting - maps\\deep\\er\\level2.dat")


@scenario
def client_update_keeps_and_gives_the_execute_bit(ctx):
    umask = os.umask(0o022)
    os.umask(umask)
    check_equal(umask, 0o022, "the suite's umask")
    client = stub_bytes(ctx)
    # The client comes with the release: a new program gets the execute bit.
    first = ctx.publish({"client.pak": {"client.bin": client, "start.sh": b"#!/bin/sh\n",
                                        "notes.txt": b"#notes\n"}})
    server = ctx.nginx({BUILTIN_PORTS[0]: first.dir})
    folder = ctx.folder()
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_equal(mode_of(folder.file("client.bin")), 0o755, "mode of a new program")
    check_equal(mode_of(folder.file("start.sh")), 0o755, "mode of a new script")
    check_equal(mode_of(folder.file("notes.txt")), 0o644, "mode of a new data file")
    server.stop()

    # The player (or an installer) chose other bits: an update keeps them.
    os.chmod(folder.file("client.bin"), 0o750)
    os.chmod(folder.file("notes.txt"), 0o600)
    second = ctx.publish({"client.pak": {"client.bin": client + b"\0version 2",
                                         "start.sh": b"#!/bin/sh\n", "notes.txt": b"#v2\n"}})
    ctx.nginx({BUILTIN_PORTS[0]: second.dir})
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, second)
    check_equal(mode_of(folder.file("client.bin")), 0o750, "mode of the updated program")
    check_equal(mode_of(folder.file("notes.txt")), 0o600, "mode of the updated data file")


@scenario
def links_never_lead_a_write_out_of_the_folder(ctx):
    release = ctx.publish({"data.pak": {"linked/victim.txt": b"from the archive\n",
                                        "plain.txt": b"plain\n"},
                           "more.pak": {"more.txt": b"more\n"}})
    ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    outside = os.path.join(ctx.dir, "outside")
    os.makedirs(outside)
    victim = os.path.join(outside, "victim.txt")
    with open(victim, "wb") as f:
        f.write(b"not the game's\n")
    folder = ctx.folder()
    folder.install_client()
    os.symlink(outside, folder.file("linked"))
    os.symlink(victim, folder.file("plain.txt.quorvel-tmp"))

    run = folder.run()
    run.expect_exit(2)
    run.expect_no_client()
    run.expect_in_err("Warning: Could not extract linked\\victim.txt from data.pak: "
                      "Unsafe file name: a link or junction on its path")
    run.expect_in_err("Fatal: Update incomplete: could not install linked\\victim.txt "
                      "from data.pak")
    check_equal(file_bytes(victim), b"not the game's\n", "the file outside the folder")
    check_equal(sorted(os.listdir(outside)), ["victim.txt"], "files outside the folder")
    # The archive stops at the refused entry; the next archive installs.
    check_equal(folder.read("more.txt"), b"more\n", "more.txt")

    # Once the link is gone the next run completes the update.
    os.remove(folder.file("linked"))
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    check_installed(folder, release)
    check(not os.path.islink(folder.file("plain.txt.quorvel-tmp")),
          "the link at the temporary name is still there")
    check_equal(file_bytes(victim), b"not the game's\n", "the file outside the folder")


@scenario
def deletes_refuse_links_and_the_files_in_use(ctx):
    release = ctx.publish({"data.pak": {"data.txt": b"data\n"}})
    outside = os.path.join(ctx.dir, "outside")
    os.makedirs(outside)
    with open(os.path.join(outside, "victim.txt"), "wb") as f:
        f.write(b"not the game's\n")
    refused = ["linked\\victim.txt", "quorvel.bug", "halvoran.lc", "quorvel.state", "bad\x01name",
               "CON", "a.txt:stream"]
    # What an operator withdraws: a retired archive's local copy, the files
    # of an old client, the referrer.
    retired = local_archive_name("retired.pak")
    withdrawn = [retired, "alteredclient.lc", "ref.txt"]
    release.write_commands("".join("win32-x86-delete %s\n" % path for path in refused + withdrawn)
                           + release.commands)
    ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    folder = ctx.folder()
    folder.install_client()
    os.symlink(outside, folder.file("linked"))
    folder.write("ref.txt", "abc")
    folder.write("bad\x01name", "x")
    folder.write("quorvel.state", "x")
    folder.write(retired, "an old archive")
    folder.write("alteredclient.lc", "; nothing\n")
    run = folder.run()
    run.expect_exit(0)
    # The referrer was read before the command file ran.
    run.expect_client([TAG_PLAIN, "-ref=abc"])
    shown = [path.replace("\x01", "\\x01") for path in refused]
    run.expect_warnings(["Warning: Refusing to delete " + path for path in shown])
    check("\x01" not in run.err and "\x01" not in run.log, "a control character shown raw")
    check(os.path.exists(os.path.join(outside, "victim.txt")), "a file outside was deleted")
    for name in ("bad\x01name", "halvoran.lc", "quorvel.bug", "quorvel.state"):
        check(folder.exists(name), "%r was deleted" % name)
    for name in withdrawn:
        check(not folder.exists(name), "%r was not deleted" % name)
    check_installed(folder, release)


@scenario
def folder_that_is_a_file_stops_and_the_next_run_completes(ctx):
    release = ctx.publish({"maps.pak": {"maps/level1.dat": b"level one\n",
                                        "maps/level2.dat": b"level two\n"},
                           "core.pak": {"core.txt": b"core\n"}})
    ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    folder = ctx.folder()
    folder.install_client()
    # A file stands where the archive needs a folder: that entry cannot go.
    folder.write("maps", "in the way")
    run = folder.run()
    run.expect_exit(2)
    run.expect_no_client()
    run.expect_in_err("Fatal: Unable to extract file: maps\\level1.dat")
    check("Downloads Complete." not in run.err, "reported complete", run.describe())
    check_equal(tmp_files(folder), [], "temporary download files left")

    os.remove(folder.file("maps"))
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, release)


# One archive per kind of name the launcher refuses; each stops at its
# refused entry, which comes first.
REFUSED_ENTRIES = [
    ("outside.pak", "..\\outside.txt", "Unsafe file name"),
    ("log.pak", "quorvel.bug", "Unsafe file name: one of the launcher's own files"),
    ("commands.pak", "halvoran.lc", "Unsafe file name: one of the launcher's own files"),
    ("download.pak", "TMPhalvoran.lc", "Unsafe file name: one of the launcher's own files"),
    ("control.pak", "bad\x01name", "Unsafe file name: a control character"),
    ("device.pak", "CON", "Unsafe file name: a Windows device name"),
    ("trailing.pak", "trail. ", "Unsafe file name: a name ending in a dot or a blank"),
    ("stream.pak", "a.txt:ads", "Unsafe file name: a colon (a data stream on Windows)"),
]


def shown(name):
    return "".join("\\x%02X" % ord(c) if ord(c) < 0x20 or ord(c) == 0x7F else c for c in name)


@scenario
def refused_entry_names_change_nothing(ctx):
    release = ctx.publish({"good.pak": {"good.txt": b"good\n"}})
    source = os.path.join(ctx.dir, "refused-content")
    with open(source, "wb") as f:
        f.write(b"from the archive\n")
    commands = release.commands
    for archive, entry, _ in REFUSED_ENTRIES:
        out = os.path.join(release.dir, local_archive_name(archive))
        result = subprocess.run([ctx.paths.make_archive, out, archive, entry + "=" + source,
                                 "after.txt=" + source], capture_output=True, timeout=30)
        check(result.returncode == 0, "make-test-archive failed", result.stderr)
        commands = commands.replace("win32-x86-update good.pak\n",
                                    "win32-x86-update %s\nwin32-x86-update good.pak\n" % archive)
    release.write_commands(commands)
    ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    outside = os.path.join(ctx.dir, "outside.txt")
    folder = ctx.folder()
    folder.install_client()
    run = folder.run()
    run.expect_exit(2)
    run.expect_no_client()
    run.expect_warnings(["Warning: Could not extract %s from %s: %s" % (shown(e), a, why)
                         for a, e, why in REFUSED_ENTRIES])
    first_archive, first_entry, _ = REFUSED_ENTRIES[0]
    run.expect_in_err("Fatal: Update incomplete: could not install %s from %s"
                      % (first_entry, first_archive))
    check("\x01" not in run.err and "\x01" not in run.log, "a control character shown raw")
    check(not os.path.exists(outside), "an entry was written outside the folder")
    # The remaining archive is in; the refused entries wrote nothing.
    check_equal(folder.read("good.txt"), b"good\n", "good.txt")
    check(not folder.exists("after.txt"), "an archive went on after its refused entry")
    check(b"from the archive" not in folder.read("quorvel.bug"), "the log was overwritten")
    check_equal(folder.read("halvoran.lc").decode("latin-1"), commands, "halvoran.lc")
    names = set(os.listdir(folder.path))
    for entry in ("TMPhalvoran.lc", "bad\x01name", "CON", "trail. ", "trail.", "a.txt:ads", "a.txt"):
        check(entry not in names, "%r was written" % entry)
