"""Signed releases: the launcher built with a release key (quorvel-test-signed,
the public half of tests/data/release-test-key.pem) against nginx serving a
release signed with quorvel-tool and a hostile mirror, in one table; and the
launcher without a key against a signed release.

Manifests that the tool would not write (expired, or naming a wrong size)
are made here on their own: the text with hashlib, the signature with the
openssl command, so they do not rest on the code under test.

Registers with scenarios.scenario, after the scenarios of scenarios.py.
"""

import hashlib
import os
import shutil
import subprocess

from harness import (BUILTIN_PORTS, FALLBACK_ARGS, TAG_PLAIN, check, check_equal, file_bytes,
                     local_archive_name, sample_bytes)
from hostile import HostileServer, run_measuring_peak
from scenarios import HOST, NGINX_PORT, FAULT_PORT, check_installed, scenario, tmp_files

GOOD_PORT, MIRROR_PORT = BUILTIN_PORTS[1], BUILTIN_PORTS[0]
ARCHIVE_MIRROR_PORT = FAULT_PORT  # an nginx root here, named by a command file
NOT_SIGNED = "Warning: halvoran.lc from %s is not signed by this game's publisher" % HOST
OLDER = "Warning: halvoran.lc from %s is older than the installed release" % HOST
EXPIRED = "Warning: halvoran.lc from %s has expired" % HOST
SAME_SERIAL = ("Warning: halvoran.lc from %s has the installed release's serial but not its files"
               % HOST)


KEY_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data",
                        "release-test-key.pem")


def key_file(ctx):
    """A copy of the tests' key that only its owner may read (git keeps no
    modes; the tool refuses a key that others may read)."""
    copy = os.path.join(ctx.dir, "release-test-key.pem")
    if not os.path.exists(copy):
        shutil.copyfile(KEY_FILE, copy)
        os.chmod(copy, 0o600)
    return copy


def archive_refused(archive):
    return ("Warning: downloaded file %s is not signed by this game's publisher"
            % local_archive_name(archive))


def contents(version):
    return {"data.pak": {"data.txt": b"data version %d\n" % version,
                         "map.bin": sample_bytes(40 + version, 30000)}}


def signed_release(ctx, version, servers=("%s:%d" % (HOST, NGINX_PORT),), sign=True):
    """Release `version`, published and (unless `sign` is false) signed with
    serial 100 * version."""
    release = ctx.publish(contents(version), servers=servers)
    if sign:
        ctx.tool("sign", key_file(ctx), release.dir, "--serial", str(100 * version))
    return release


def copy_release(ctx, release, name):
    directory = os.path.join(ctx.dir, name)
    shutil.copytree(release.dir, directory)
    return directory


def hand_made_manifest(ctx, command_file, archives, serial, expires):
    """A manifest signed with the tests' key by the openssl command."""
    body = "quorvel-release 1\nserial %d\nexpires %d\n" % (serial, expires)
    body += "command-file %d %s\n" % (len(command_file), hashlib.sha256(command_file).hexdigest())
    for local, (size, data) in archives.items():
        body += "archive %s %d %s\n" % (local, size, hashlib.sha256(data).hexdigest())
    body_path = os.path.join(ctx.dir, "manifest-body.txt")
    with open(body_path, "wb") as f:
        f.write(body.encode())
    # Ed25519 signs the whole message at once: the input must be a file.
    signature = subprocess.run(
        ["openssl", "pkeyutl", "-sign", "-inkey", key_file(ctx), "-rawin", "-in", body_path],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=30, check=True).stdout
    check_equal(len(signature), 64, "Ed25519 signature length from openssl")
    return (body + "signature %s\n" % signature.hex()).encode()


def installed_folder(ctx, release, name):
    """A game folder where `release` is installed by the keyed launcher."""
    server = ctx.nginx({GOOD_PORT: release.dir, NGINX_PORT: release.dir})
    folder = ctx.folder(name, ctx.paths.signed_launcher)
    folder.install_client()
    folder.install_client("zandric.exe")
    run = folder.run()
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    run.expect_warnings(["Warning: Could not connect to %s:%d" % (HOST, MIRROR_PORT)])
    check_installed(folder, release)
    check_equal(folder.read("halvoran.sig"), file_bytes(os.path.join(release.dir, "halvoran.sig")),
                "halvoran.sig kept beside halvoran.lc")
    server.stop()
    return folder


def check_unchanged(folder, before, what):
    """Every file but the log is as it was."""
    after = folder.files()
    after.pop("quorvel.bug", None)
    # The record of what is installed, written once the update is done.
    after.pop("quorvel.state", None)
    before = dict(before)
    before.pop("quorvel.bug", None)
    before.pop("quorvel.state", None)
    check(after == before, "%s: the game folder changed" % what,
          sorted(k for k in set(after) | set(before) if after.get(k) != before.get(k)))


@scenario
def signed_release_against_a_hostile_mirror(ctx):
    v1 = signed_release(ctx, 1)
    base = installed_folder(ctx, v1, "base")
    base_files = base.files()
    v1_lc = file_bytes(os.path.join(v1.dir, "halvoran.lc"))
    local = local_archive_name("data.pak")

    # Version 2 on the good servers; the mirror's archive server holds an
    # archive of the same name packed by someone else: its keyless checksum
    # is valid, its key is the archive's public name.
    v2_hostile_only = signed_release(ctx, 2, servers=("%s:%d" % (HOST, ARCHIVE_MIRROR_PORT),))
    hostile = ctx.publish({"data.pak": {"data.txt": b"#!/bin/sh\necho owned\n"}})
    hostile_archives = copy_release(ctx, v2_hostile_only, "hostile-archives")
    shutil.copy(os.path.join(hostile.dir, local), os.path.join(hostile_archives, local))
    v2 = signed_release(ctx, 2, servers=("%s:%d" % (HOST, ARCHIVE_MIRROR_PORT),
                                         "%s:%d" % (HOST, NGINX_PORT)))

    # The mirror's command-file roots.
    tampered_lc = copy_release(ctx, v1, "tampered-lc")
    with open(os.path.join(tampered_lc, "halvoran.lc"), "ab") as f:
        f.write(b"run /bin/sh payload.sh\n")
    unsigned = signed_release(ctx, 3, sign=False)
    expired = copy_release(ctx, v1, "expired")
    wrong_size = copy_release(ctx, v1, "wrong-size")
    v1_archive = file_bytes(os.path.join(v1.dir, local))
    with open(os.path.join(expired, "halvoran.sig"), "wb") as f:
        f.write(hand_made_manifest(ctx, v1_lc, {local: (len(v1_archive), v1_archive)}, 900, 1))
    with open(os.path.join(wrong_size, "halvoran.sig"), "wb") as f:
        f.write(hand_made_manifest(ctx, v1_lc, {local: (len(v1_archive) + 1, v1_archive)}, 900,
                                   4102444800))
    older = copy_release(ctx, v1, "older")
    # Another release under v2's serial (two publishes in one second, or a
    # replayed key): neither may roll the other back.
    same_serial = signed_release(ctx, 3, sign=False)
    ctx.tool("sign", key_file(ctx), same_serial.dir, "--serial", "200")

    cases = [
        # what, mirror root, good root, archive servers {port: root}, the
        # folder to start from, then what must follow
        dict(what="tampered archive with a valid checksum, only the hostile server",
             mirror=None, good=v2_hostile_only.dir, archives={ARCHIVE_MIRROR_PORT: hostile_archives},
             start=base, cancel_after=archive_refused("data.pak"), expect="unchanged archives"),
        dict(what="tampered archive, then a good server", mirror=None, good=v2.dir,
             archives={ARCHIVE_MIRROR_PORT: hostile_archives, NGINX_PORT: v2.dir}, start=base,
             expect="installs v2"),
        dict(what="tampered halvoran.lc", mirror=tampered_lc, good=v1.dir,
             archives={NGINX_PORT: v1.dir}, start=None, warning=NOT_SIGNED, expect="installs v1"),
        dict(what="unsigned release", mirror=unsigned.dir, good=None, archives={}, start=None,
             warning=NOT_SIGNED, expect="fallback"),
        dict(what="older signed release after a newer one", mirror=older, good=None,
             archives={NGINX_PORT: v2.dir}, start="v2", warning=OLDER, expect="local pair"),
        # A run cut between the two renames: v2's signature beside v1's
        # command file. The signature alone still holds v2's serial.
        dict(what="older signed release after a cut pair", mirror=older, good=None,
             archives={NGINX_PORT: v1.dir}, start="v2 cut", warning=OLDER,
             expect="v2 files kept"),
        dict(what="another release with the installed serial", mirror=same_serial.dir,
             good=None, archives={NGINX_PORT: v2.dir}, start="v2", warning=SAME_SERIAL,
             expect="local pair"),
        dict(what="the installed release again", mirror=v2.dir, good=None,
             archives={NGINX_PORT: v2.dir}, start="v2", expect="local pair"),
        dict(what="expired release", mirror=expired, good=None, archives={}, start=None,
             warning=EXPIRED, expect="fallback"),
        dict(what="manifest with a wrong archive size", mirror=wrong_size, good=None,
             archives={NGINX_PORT: v1.dir}, start=None,
             cancel_after=archive_refused("data.pak"), expect="nothing installed"),
    ]
    v2_folder = None
    for number, case in enumerate(cases):
        what = case["what"]
        roots = dict(case["archives"])
        if case["mirror"]:
            roots[MIRROR_PORT] = case["mirror"]
        if case["good"]:
            roots[GOOD_PORT] = case["good"]
        servers = ctx.nginx(roots)
        start = case["start"]
        cut = start == "v2 cut"
        if start in ("v2", "v2 cut"):
            start = v2_folder
        folder = ctx.folder("case%d" % number, ctx.paths.signed_launcher)
        if start is not None:
            shutil.rmtree(folder.path)
            shutil.copytree(start.path, folder.path)
            if cut:
                folder.write("halvoran.lc", v1_lc)
        else:
            folder.install_client()
            folder.install_client("zandric.exe")
        before = folder.files()
        cancel = case.get("cancel_after")
        if cancel:
            run = folder.run(terminate_when=lambda err, c=cancel: err.count(c) >= 2)
            check(run.terminated, "%s: the launcher ended by itself" % what, run.describe())
        else:
            run = folder.run()
            run.expect_exit(0)
        if "warning" in case:
            check(case["warning"] in run.warnings(), "%s: no warning %r" % (what, case["warning"]),
                  run.describe())
        asked = servers.paths_asked(MIRROR_PORT) + servers.paths_asked(GOOD_PORT)
        expect = case["expect"]
        if expect == "unchanged archives":
            # The new pair was accepted; nothing of the hostile archive.
            after = folder.files()
            for name, data in before.items():
                if name not in ("quorvel.bug", "halvoran.lc", "halvoran.sig"):
                    check(after.get(name) == data, "%s: %s changed" % (what, name))
            check(set(after) - set(before) <= {"TMP" + local}, "%s: files added" % what,
                  sorted(set(after) - set(before)))
            run.expect_no_client()
        elif expect in ("installs v1", "installs v2"):
            release = v1 if expect == "installs v1" else v2
            run.expect_client([TAG_PLAIN])
            check_installed(folder, release)
            check_equal(folder.read("halvoran.lc"), file_bytes(os.path.join(release.dir,
                                                                             "halvoran.lc")),
                        what + ": halvoran.lc")
            if expect == "installs v2":
                v2_folder = folder
        elif expect == "fallback":
            run.expect_client(FALLBACK_ARGS)
            check(not folder.exists("halvoran.lc") and not folder.exists("halvoran.sig"),
                  "%s: a refused pair was kept" % what)
            check_equal(tmp_files(folder), [], what + ": temporary files left")
        elif expect == "local pair":
            run.expect_client([TAG_PLAIN])
            check_unchanged(folder, before, what)
        elif expect == "v2 files kept":
            check_equal(folder.read("data.txt"), contents(2)["data.pak"]["data.txt"],
                        what + ": data.txt")
            check_equal(folder.read("halvoran.sig"),
                        file_bytes(os.path.join(v2.dir, "halvoran.sig")), what + ": halvoran.sig")
        elif expect == "nothing installed":
            check(not folder.exists("data.txt"), "%s: data.txt installed" % what)
            run.expect_no_client()
        # The pair comes from one server, the signature right after the
        # command file.
        for i, path in enumerate(asked):
            if path == "/halvoran.sig":
                check(i > 0 and asked[i - 1] == "/halvoran.lc", "%s: requests %r" % (what, asked))
        servers.stop()


@scenario
def launcher_without_a_key_takes_a_signed_release_as_ever(ctx):
    release = signed_release(ctx, 1)
    server = ctx.nginx({BUILTIN_PORTS[0]: release.dir, NGINX_PORT: release.dir})
    folder = ctx.folder()
    folder.install_client()
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, release)
    check(not folder.exists("halvoran.sig"), "halvoran.sig fetched by a launcher without a key")
    check_equal(server.paths_asked(),
                ["/halvoran.lc", "/" + local_archive_name("data.pak")], "requests")
    check("halvoran.sig" not in run.err, "halvoran.sig mentioned", run.describe())


@scenario
def keyed_launcher_ignores_local_command_files(ctx):
    """developer.lc and alteredclient.lc beside a keyed launcher name another
    program to start: it is never started, and the signed release is."""
    v1 = signed_release(ctx, 1)
    base = installed_folder(ctx, v1, "base")
    servers = ctx.nginx({GOOD_PORT: v1.dir, NGINX_PORT: v1.dir})
    for number, name in enumerate(("developer.lc", "alteredclient.lc")):
        folder = ctx.folder("case%d" % number, ctx.paths.signed_launcher)
        shutil.rmtree(folder.path)
        shutil.copytree(base.path, folder.path)
        marker = os.path.join(folder.path, "evil-ran")
        evil = os.path.join(folder.path, "evil.sh")
        with open(evil, "w") as f:
            f.write("#!/bin/sh\ntouch '%s'\n" % marker)
        os.chmod(evil, 0o755)
        folder.write(name, ("server %s:%d\nrun %s\n" % (HOST, NGINX_PORT, evil)).encode())
        run = folder.run()
        run.expect_exit(0)
        run.expect_client([TAG_PLAIN])
        check("Warning: Ignoring %s: this launcher takes only signed commands" % name
              in run.warnings(), "%s: no warning" % name, run.describe())
        check(not os.path.exists(marker), "%s: evil.sh was started" % name)
        check_installed(folder, v1)
    servers.stop()


@scenario
def keyed_outage_fallback_takes_only_the_signed_copy(ctx):
    """No server reachable: a keyed launcher plays from the installed
    archive only when it is the signed one, not a copy with a valid
    checksum that someone else packed."""
    v1 = signed_release(ctx, 1)
    base = installed_folder(ctx, v1, "base")
    local = local_archive_name("data.pak")
    hostile = ctx.publish({"data.pak": {"data.txt": b"#!/bin/sh\necho owned\n"}})
    missing = "Warning: Could not download data.pak, retrying..."
    used = "Warning: No server could be reached; using the installed copy of data.pak"
    for what, archive in (("the signed copy", None),
                          ("another copy with a valid checksum",
                           file_bytes(os.path.join(hostile.dir, local)))):
        folder = ctx.folder(what.replace(" ", "-"), ctx.paths.signed_launcher)
        shutil.rmtree(folder.path)
        shutil.copytree(base.path, folder.path)
        if archive is None:
            run = folder.run()
            run.expect_exit(0)
            run.expect_client([TAG_PLAIN])
            check(used in run.warnings(), "%s: no warning %r" % (what, used), run.describe())
            check_installed(folder, v1)
        else:
            folder.write(local, archive)
            run = folder.run(terminate_when=lambda err: err.count(missing) >= 1)
            check(run.terminated, "%s: the launcher ended by itself" % what, run.describe())
            check(used not in run.warnings(), "%s: the copy was used" % what, run.describe())
            run.expect_no_client()
            check_equal(folder.read("data.txt"), contents(1)["data.pak"]["data.txt"],
                        what + ": data.txt")


@scenario
def keyed_launcher_stops_an_archive_body_at_its_signed_size(ctx):
    """The one archive server first answers with the archive and 200 MiB
    more under a length that says so: the keyed launcher stops reading at
    the signed size, warns, removes the partial file, and installs the
    archive from the next pass; the game folder never holds much more than
    the release."""
    v1 = signed_release(ctx, 1, servers=("%s:%d" % (HOST, FAULT_PORT),))
    ctx.nginx({GOOD_PORT: v1.dir})
    local = local_archive_name("data.pak")
    signed_size = len(file_bytes(os.path.join(v1.dir, local)))
    asked = []

    def mode(name):
        asked.append(name)
        return "oversized" if asked.count(local) == 1 and name == local else "ok"
    ctx.fault(FAULT_PORT, v1.dir, mode, server_class=HostileServer)
    folder = ctx.folder(launcher=ctx.paths.signed_launcher)
    folder.install_client()
    folder.install_client("zandric.exe")
    run, peak = run_measuring_peak(folder)
    run.expect_exit(0)
    run.expect_client([TAG_PLAIN])
    larger = "Warning: data.pak from %s is larger than %d bytes" % (HOST, signed_size)
    check(larger in run.warnings(), "no warning %r" % larger, run.describe())
    check_equal(asked.count(local), 2, "requests for the archive")
    check_installed(folder, v1)
    check_equal(tmp_files(folder), [], "temporary files left")
    # The folder: the clients, the pair, the archive and its files, the log.
    check(peak <= 4 << 20, "the game folder held %d bytes at its peak" % peak)
