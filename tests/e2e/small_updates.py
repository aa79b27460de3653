"""Small updates end to end: releases published with `quorvel-tool publish
--previous`, served by nginx, installed and updated by the test launcher.
Players who have the previous release fetch only what changed; every player
ends with exactly the newest content, also one who skipped a release.

They register with scenarios.scenario, after the scenarios of scenarios.py.
"""

import os
import re

from harness import check, check_equal, file_bytes, local_archive_name, sample_bytes
from scenarios import scenario

PORT = 18081
BUFFERED = 8 << 20  # more than loopback's socket buffers hold
LOG_LINE = re.compile(r'(\d+) "GET (\S+) [^"]*" (\d+) (\d+)')


def text_bytes(word, lines):
    return "".join("%s %d\n" % (word, i % 97) for i in range(lines)).encode()


# Release content: archive name -> {entry name: bytes}, in queueing order.
# The two large archives are far bigger than what the socket buffers hold,
# so a header check that hangs up after 24 bytes is told from a download by
# the bytes nginx sent.
V1 = {
    "Core.pak": {"zandric.cfg": b"[video]\nwidth=800\n" * 40, "readme.txt": b"Zandric 1\n",
                 "old.txt": b"goes in release 2\n"},
    "Maps.pak": {"town.map": text_bytes("town", 3000), "field.map": sample_bytes(31, 20000),
                 "terrain.bin": sample_bytes(32, 16 << 20)},
    "Sounds.pak": {"music.ogg": sample_bytes(33, 12 << 20), "intro.ogg": sample_bytes(34, 90000)},
}
# Changed, added and removed files.
V2 = {
    "Core.pak": {"zandric.cfg": V1["Core.pak"]["zandric.cfg"], "readme.txt": b"Zandric 2\n"},
    "Maps.pak": dict(V1["Maps.pak"], **{"town.map": text_bytes("town two", 3000),
                                        "well.map": text_bytes("well", 500)}),
    "Sounds.pak": V1["Sounds.pak"],
}
# town.map changes a second time; the new music is too large a share of
# Sounds.pak for a patch, so Sounds.pak is written whole.
V3 = {
    "Core.pak": V2["Core.pak"],
    "Maps.pak": dict(V2["Maps.pak"], **{"town.map": text_bytes("town three", 3100)}),
    "Sounds.pak": dict(V1["Sounds.pak"], **{"music.ogg": sample_bytes(35, 12 << 20)}),
}


def publish(ctx, name, archives, previous=None):
    """Publishes with quorvel-tool; gives the release folder and the output."""
    out = os.path.join(ctx.dir, name)
    args = ["publish", "--out", out, "--server", "127.0.0.1:%d" % PORT, "--run", "client.bin",
            "--run-outside"]
    if previous is not None:
        args += ["--previous", previous]
    for number, (archive, entries) in enumerate(archives.items()):
        source = "%s-src%d" % (out, number)
        os.makedirs(source)
        for entry, data in entries.items():
            with open(os.path.join(source, entry), "wb") as f:
                f.write(data)
        args.append("%s=%s" % (archive, source))
    return out, ctx.tool(*args)


def queued(release):
    commands = file_bytes(os.path.join(release, "halvoran.lc")).decode("latin-1")
    return [line.split()[1] for line in commands.splitlines()
            if line.startswith("win32-x86-update ")]


def downloads_claimed(printed, previous_number):
    match = re.search(r"^a player with release %d downloads (\d+) bytes$" % previous_number,
                      printed, re.M)
    check(match is not None, "publish does not say what a player of release %d downloads"
          % previous_number, printed)
    return int(match.group(1))


def sent(server):
    """nginx's access log: path -> [(status, body bytes sent)], per request."""
    per_path = {}
    for line in file_bytes(server.access_log).decode("latin-1").splitlines():
        match = LOG_LINE.match(line)
        if match:
            path = match.group(2).split("?", 1)[0]
            per_path.setdefault(path, []).append((int(match.group(3)), int(match.group(4))))
    return per_path


def update(ctx, folder, release, expected_archives):
    """Runs the launcher against `release`; checks that exactly the archives
    `expected_archives` and halvoran.lc were sent whole, the others only
    checked; gives the bytes sent whole."""
    server = ctx.nginx({PORT: release})
    run = folder.run()
    run.expect_clean_start()
    archives = queued(release)
    server.wait_for_requests(1 + len(archives))
    server.stop()
    log = sent(server)
    check_equal(sorted(log), sorted(["/halvoran.lc"] + ["/" + local_archive_name(a)
                                                          for a in archives]),
                "files asked for")
    whole = 0
    for name in ["halvoran.lc"] + archives:
        local = name if name == "halvoran.lc" else local_archive_name(name)
        size = os.path.getsize(os.path.join(release, local))
        requests = log["/" + local]
        sent_whole = [body for status, body in requests if status == 200 and body == size]
        if name == "halvoran.lc" or name in expected_archives:
            check_equal(sent_whole, [size], "%s sent whole once" % name)
            whole += size
        else:
            # A small archive fits the socket buffers whole before the
            # launcher hangs up; the launcher's line tells that it was held.
            check(size < BUFFERED or not sent_whole,
                  "%s was sent whole though the player holds it" % name, requests)
            run.expect_in_err("Existing file matches download.  Skipping " + name)
    return whole


def check_content(folder, release, content, earlier=()):
    """The folder holds exactly the release's files, the local copies of its
    archives and the launcher's own files, nothing else but local copies of
    archives of the `earlier` releases (the launcher deletes none of its own
    files)."""
    files = folder.files()
    installed = {}
    for entries in content.values():
        installed.update(entries)
    locals_ = {local_archive_name(a) for a in queued(release)}
    expected = set(installed) | locals_ | {"client.bin", "halvoran.lc", "quorvel.bug",
                                             "quorvel.state"}
    left = {local_archive_name(a) for r in earlier for a in queued(r)} - locals_
    check_equal(sorted(set(files) - (left & set(files))), sorted(expected),
                "files in the game folder")
    for name, data in installed.items():
        check(files[name] == data, "%s does not hold the release's content" % name)
    for local in locals_:
        check(files[local] == file_bytes(os.path.join(release, local)),
              "the local copy %s differs from the server's" % local)


@scenario
def small_updates_send_only_what_changed(ctx):
    v1, _ = publish(ctx, "v1", V1)
    steady = ctx.folder("steady")
    skipper = ctx.folder("skipper")
    for folder in (steady, skipper):
        folder.install_client()
        update(ctx, folder, v1, set(V1))
        check_content(folder, v1, V1)

    v2, printed2 = publish(ctx, "v2", V2, previous=v1)
    # An archive written whole takes a name of its own: the served one keeps
    # its bytes for launches that began with release 1.
    check_equal(queued(v2), ["Core-r2.pak", "Maps.pak", "Maps.pak.p2", "Sounds.pak"],
                "release 2's archives")
    for archive in ("Maps.pak", "Sounds.pak"):
        local = local_archive_name(archive)
        check(file_bytes(os.path.join(v2, local)) == file_bytes(os.path.join(v1, local)),
              "%s was not copied byte for byte" % archive)
    # Core.pak lost old.txt, so it is written whole; Maps.pak's changes
    # travel in its patch.
    whole = update(ctx, steady, v2, {"Core-r2.pak", "Maps.pak.p2"})
    check_content(steady, v2, V2, earlier=[v1])
    check_equal(whole, downloads_claimed(printed2, 1), "bytes a player of release 1 downloads")

    v3, printed3 = publish(ctx, "v3", V3, previous=v2)
    # The new patch's local name is release 2's patch's: a name of its own.
    check_equal(queued(v3), ["Core-r2.pak", "Maps.pak", "Maps.pak-r3.p3", "Sounds-r3.pak"],
                "release 3's archives")
    whole = update(ctx, steady, v3, {"Maps.pak-r3.p3", "Sounds-r3.pak"})
    check_content(steady, v3, V3, earlier=[v1, v2])
    check_equal(whole, downloads_claimed(printed3, 2), "bytes a player of release 2 downloads")

    # From release 1 straight to release 3: the newest patch alone brings
    # both changes of town.map and the new well.map.
    # diff's exit code 1: the releases differ for a player of release 1.
    diff = ctx.tool("diff", v1, v3, exit_code=1)
    whole = update(ctx, skipper, v3, {"Core-r2.pak", "Maps.pak-r3.p3", "Sounds-r3.pak"})
    check_content(skipper, v3, V3, earlier=[v1])
    check_equal(whole, downloads_claimed(diff, 1), "bytes diff says a player of release 1 "
                "downloads")
