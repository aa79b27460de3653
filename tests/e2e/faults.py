"""Fault-injection scenarios: a full disk during a download and during an
extraction, the launcher killed at random moments of an update, and servers
that send endless headers, an endless body or garbage.

They register with scenarios.scenario, after the scenarios of scenarios.py.
The full-disk scenarios need root in a private mount namespace (scripts/e2e
as root gives one): they mount a small tmpfs for the game folder. Without
one they are left out, and a line says so.

The kill scenario prints its random seed; QUORVEL_E2E_SEED=N makes the same
random choices again (where the kills land still varies with timing).
"""

import hashlib
import os
import random
import shutil
import subprocess
import time

from harness import (BUILTIN_PORTS, Failure, Skip, check, check_equal, file_bytes,
                     local_archive_name, sample_bytes, wait_until)
from scenarios import (FAULT_PORT, HOST, archive_fault_case, check_installed,
                       command_file_case, scenario, stub_bytes, tmp_files)

EXTRACT_SUFFIX = ".quorvel-tmp"  # an entry's file while it is being written


def extract_warning(entry, archive, error):
    """The warning of an entry that could not be extracted; `error` is the
    extractor's reason ("Unable to write file")."""
    return "Warning: Could not extract %s from %s: %s" % (entry, archive, error)


def place_release(folder, release):
    """The game folder as a finished install of `release` leaves it: the
    command file, every local archive copy and every entry's file."""
    folder.write("halvoran.lc", release.commands)
    for archive in release.archives:
        shutil.copy(release.archive_path(archive), folder.path)
    for name, data in release.files().items():
        os.makedirs(os.path.dirname(folder.file(name)), exist_ok=True)
        folder.write(name, data)


def check_holds(folder, name, release, what):
    check(folder.exists(name), "%s is missing; it should hold %s" % (name, what))
    check(folder.read(name) == release.files()[name], "%s does not hold %s" % (name, what))


def leftovers(folder, suffix):
    return sorted(name for name in os.listdir(folder.path) if name.endswith(suffix))


# --- A full disk. The game folder is on a tmpfs of its own, filled up to
# the point where the download or the extraction runs out of space.

def small_disk_unavailable():
    if os.geteuid() != 0:
        return "need root (to mount a small tmpfs)"
    if os.environ.get("QUORVEL_E2E_MOUNTNS") != "1":
        return "need the private mount namespace that scripts/e2e makes (scripts/isolated)"
    return None


SMALL_DISK_UNAVAILABLE = small_disk_unavailable()


class SmallDisk:
    """A tmpfs of `size_kib` KiB mounted at `path` until close()."""

    def __init__(self, path, size_kib):
        self.path = path
        os.makedirs(path)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk,mode=0755" % size_kib, "tmpfs",
                        path], check=True, timeout=10)

    def free(self):
        status = os.statvfs(self.path)
        return status.f_bavail * status.f_frsize

    def fill(self, leave):
        """Fills the file system so that `leave` bytes stay free."""
        with open(os.path.join(self.path, "filler"), "wb") as f:
            f.write(b"\0" * (self.free() - leave))
        check_equal(self.free(), leave, "free bytes on the small disk")

    def close(self):
        subprocess.run(["umount", self.path], check=True, timeout=10)


def small_disk_scenario(function):
    """Registers function(ctx, disk), run with a 1 MiB tmpfs under the
    scenario's directory, when such a file system can be mounted."""
    def case(ctx):
        if SMALL_DISK_UNAVAILABLE is not None:
            raise Skip("the full-disk scenarios " + SMALL_DISK_UNAVAILABLE)
        disk = SmallDisk(os.path.join(ctx.dir, "disk"), 1024)
        try:
            function(ctx, disk)
        finally:
            disk.close()
    case.__name__ = function.__name__
    scenario(case)
    return case


@small_disk_scenario
def full_disk_during_a_download(ctx, disk):
    old = ctx.publish({"data.pak": {"data.dat": sample_bytes(51, 30000), "notes.txt": b"v1\n"}})
    new = ctx.publish({"data.pak": {"data.dat": sample_bytes(52, 400000), "notes.txt": b"v2\n"}})
    ctx.nginx({BUILTIN_PORTS[0]: new.dir})
    folder = ctx.folder("disk/game")
    folder.install_client()
    place_release(folder, old)
    local = local_archive_name("data.pak")
    disk.fill(100 * 1024)
    before = folder.files()

    run = folder.run()
    run.expect_exit(2)
    # The body would not fit: the stop comes before it is written.
    run.expect_in_err("Fatal: Not enough free space in the game folder: 1 MiB needed, 0 MiB free")
    run.expect_no_client()
    check("Extracting - " not in run.err, "extracted after a failed download", run.describe())
    after = folder.files()
    for name in ("data.dat", "notes.txt", local, "client.bin"):
        check(after.get(name) == before[name], "%s changed" % name)
    # The fatal stop removes the temporary file: the disk is not left full.
    check(set(after) - set(before) <= {"quorvel.bug"}, "unexpected files",
          sorted(set(after) - set(before)))

    # With room again, the next run starts that download afresh.
    os.remove(os.path.join(disk.path, "filler"))
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, new)


@small_disk_scenario
def full_disk_during_an_extraction(ctx, disk):
    # The entries are packed in name order: the big one in the middle.
    old = ctx.publish({"data.pak": {"a-first.txt": b"first v1\n",
                                    "b-big.dat": sample_bytes(53, 20000),
                                    "c-last.txt": b"last v1\n"},
                       "more.pak": {"more.txt": b"more v1\n"}})
    new = ctx.publish({"data.pak": {"a-first.txt": b"first v2\n",
                                    "b-big.dat": sample_bytes(54, 300000),
                                    "c-last.txt": b"last v2\n"},
                       "more.pak": {"more.txt": b"more v2\n"}})
    ctx.nginx({BUILTIN_PORTS[0]: new.dir})
    folder = ctx.folder("disk/game")
    folder.install_client()
    place_release(folder, old)
    # An earlier run fetched the new archives; this one only extracts.
    for archive in new.archives:
        shutil.copy(new.archive_path(archive), folder.path)
    disk.fill(100 * 1024)

    run = folder.run()
    # Not every entry installed: a fatal stop, without the client, once the
    # remaining archives are in.
    run.expect_exit(2)
    run.expect_no_client()
    # The next archive's extraction may run beside the big entry's, while
    # its temporary file still fills the disk: then more.txt fails too and
    # keeps its old content. Either way the stop names the first failure.
    big = extract_warning("b-big.dat", "data.pak", "Unable to write file")
    more = extract_warning("more.txt", "more.pak", "Unable to write file")
    more_failed = more in run.warnings()
    run.expect_warnings([big, more] if more_failed else [big])
    run.expect_in_err("Fatal: Update incomplete: could not install b-big.dat from data.pak")
    for archive in new.archives:
        run.expect_in_err("Existing file matches download.  Skipping " + archive)
        check(folder.read(local_archive_name(archive)) == new.archive_bytes(archive),
              "the local copy of %s changed" % archive)
    check_holds(folder, "b-big.dat", old, "its old content")
    check_holds(folder, "a-first.txt", new, "its new content (extracted before)")
    check_holds(folder, "c-last.txt", old, "its old content (an entry after the failed one)")
    check_holds(folder, "more.txt", old if more_failed else new,
                "its old content (its write failed too)" if more_failed
                else "its new content (the next archive)")
    check_equal(leftovers(folder, EXTRACT_SUFFIX), [], "temporary extraction files left")
    check_equal(tmp_files(folder), [], "temporary download files left")

    # With room again, the next run completes the update.
    os.remove(os.path.join(disk.path, "filler"))
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, new)


# --- Killed at random moments of a full update.

KILLS = 20


def digest(data):
    return hashlib.sha256(data).hexdigest()


def kill_release(version):
    """Four archives of 100000-byte entries that do not compress (they make
    the downloads long) and one of 4 MB entries that do (they make the
    extraction long). Version 2 keeps each archive's first entry, changes
    the others (80000 bytes in the first four archives of version 1) and
    adds a fifth."""
    archives = {}
    for a, archive in enumerate(("base.pak", "maps.pak", "sound.pak", "video.pak", "bulk.pak")):
        stem = archive[:-len(".pak")]
        entries = {}
        for e in range(5 if version == 2 else 4):
            seed = 1000 + 10 * a + e + (500 if version == 2 and e > 0 else 0)
            size = 80000 if version == 1 and e > 0 else 100000
            if archive == "bulk.pak":
                entries["%s-%d.dat" % (stem, e)] = sample_bytes(seed, 1000) * 4000
            else:
                entries["%s-%d.dat" % (stem, e)] = sample_bytes(seed, size)
        archives[archive] = entries
    return archives


def landing(log, archives):
    """Where the launcher was when it was killed, from its last log line."""
    lines = log.splitlines()
    last = lines[-1] if lines else ""
    # A skipped download goes straight on to the archive's extraction.
    if last.startswith("Extracting - ") or last.startswith("Existing file matches download."):
        return "extraction"
    if any(last.startswith("Downloading %s from" % archive) for archive in archives):
        return "download"
    if last.startswith("Downloads Complete."):
        return "client"
    return "start"


def check_old_or_new(folder, old, new, kill):
    """Every installed file, local archive and command file holds its old
    or its new content, whole; nothing old is missing."""
    allowed = {}
    for release in (old, new):
        for name, data in release.files().items():
            allowed.setdefault(name, set()).add(digest(data))
        for archive in release.archives:
            allowed.setdefault(local_archive_name(archive), set()).add(
                digest(release.archive_bytes(archive)))
        allowed.setdefault("halvoran.lc", set()).add(digest(release.commands.encode()))
    there_before = set(old.files()) | {local_archive_name(a) for a in old.archives}
    present = folder.files()
    for name in allowed:
        if name not in present:
            check(name not in there_before and name != "halvoran.lc",
                  "after kill %d: %s is missing" % (kill, name))
            continue
        check(digest(present[name]) in allowed[name],
              "after kill %d: %s is neither its old nor its new content (%d bytes)"
              % (kill, name, len(present[name])))
    check(present.get("client.bin") == stub_bytes(folder.context),
          "after kill %d: the client program changed" % kill)
    known = set(allowed) | {"client.bin", "quorvel.bug", "quorvel.state"}
    unexpected = [name for name in present if name not in known and not name.startswith("TMP")
                  and not name.endswith(EXTRACT_SUFFIX)]
    check_equal(unexpected, [], "after kill %d: unexpected files" % kill)


def file_state(path):
    """What tells one version of a file from another, or None when there is
    no such file."""
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return None
    return status.st_ino, status.st_size, status.st_mtime_ns


def leftover_states(folder):
    """The temporary download and extraction files, with their states."""
    names = tmp_files(folder) + leftovers(folder, EXTRACT_SUFFIX)
    return {name: file_state(folder.file(name)) for name in names}


def start_launcher(folder, label):
    stem = os.path.join(folder.context.dir, label)
    env = dict(os.environ, STUB_CLIENT_RECORD=stem + "-client.txt")
    with open(stem + "-stderr.txt", "wb") as err:
        process = subprocess.Popen([folder.context.paths.launcher], cwd=folder.path,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=err, env=env, start_new_session=True)
    return process, stem + "-stderr.txt"


def stderr_line(stderr_path, begin):
    """A moment: the launcher has reported a line that begins with `begin`."""
    return lambda: any(line.startswith(begin)
                       for line in file_bytes(stderr_path).decode("latin-1").splitlines())


def file_changed(path):
    """A moment: the file `path` has been created or changed since now."""
    before = file_state(path)

    def moment():
        now = file_state(path)
        return now is not None and now != before
    return moment


def kill_at(process, moment, delay, timeout=20.0):
    """SIGKILL `delay` seconds after `moment` (a predicate) has come true,
    or after now without one. Gives false when the launcher ended before."""
    if moment is not None and not wait_until(lambda: process.poll() is not None or moment(),
                                             timeout, 0.0002):
        raise Failure("the moment to kill never came")
    start = time.monotonic()
    while process.poll() is None and time.monotonic() - start < delay:
        time.sleep(0.0002)
    ended = process.poll() is not None
    if not ended:
        process.kill()
    process.wait(timeout=5)
    return not ended


@scenario
def killed_at_random_moments_of_an_update(ctx):
    seed = int(os.environ.get("QUORVEL_E2E_SEED") or random.SystemRandom().randrange(1 << 32))
    print("    kill seed %d (QUORVEL_E2E_SEED=%d repeats its choices)" % (seed, seed), flush=True)
    chance = random.Random(seed)
    old = ctx.publish(kill_release(1))
    new = ctx.publish(kill_release(2))
    # About four seconds for all the archives, one for each of the first four.
    ctx.nginx({BUILTIN_PORTS[0]: new.dir}, rate_limit={BUILTIN_PORTS[0]: "512k"})
    folder = ctx.folder()
    folder.install_client()
    place_release(folder, old)
    check_old_or_new(folder, old, new, 0)

    archives = list(new.archives)  # in the order of the updates
    entries = sorted(new.files())
    # The longest random delay: about a download and a half, so that the
    # downloads take several kills; less once a whole run is seen to end.
    run_time = 1.5
    landed = {"start": 0, "download": 0, "extraction": 0, "client": 0, "ended": 0,
              "cut_downloads": 0, "cut_entries": 0}
    for kill in range(1, KILLS + 1):
        # A random moment of the run, of the first download still to do, or
        # of an entry's extraction from the creation of its temporary file
        # on. The first kill falls inside the first download.
        pending = [a for a in archives
                   if folder.read(local_archive_name(a)) != new.archive_bytes(a)]
        kinds = ("time", "download", "entry") if pending else ("time", "entry")
        kind = "time" if kill == 1 else chance.choice(kinds)
        entry_moment = file_changed(folder.file(chance.choice(entries) + EXTRACT_SUFFIX))
        before = leftover_states(folder)
        # Without the install state every run extracts again, so that kills
        # can land in extractions after a run has gone through.
        if os.path.exists(folder.file("quorvel.state")):
            os.remove(folder.file("quorvel.state"))
        process, stderr_path = start_launcher(folder, "kill%d" % kill)
        started = time.monotonic()
        if kind == "time":
            moment = None
            delay = chance.uniform(0.1, 0.9) if kill == 1 else chance.uniform(0.0, run_time)
        elif kind == "download":
            # The next download of the run; it takes about a second.
            moment = stderr_line(stderr_path, "Downloading %s from" % pending[0])
            delay = chance.uniform(0.05, 1.2)
        else:
            moment, delay = entry_moment, chance.uniform(0.0, 0.002)
        if kill_at(process, moment, delay):
            log = file_bytes(folder.file("quorvel.bug")).decode("latin-1")
            landed[landing(log, new.archives)] += 1
            # What the kill cut short: a download or an entry that this run
            # was writing (earlier kills may have left theirs).
            cut = {name: state for name, state in leftover_states(folder).items()
                   if before.get(name) != state}
            landed["cut_downloads"] += any(name.startswith("TMP") and state[1] > 0
                                           for name, state in cut.items())
            landed["cut_entries"] += any(name.endswith(EXTRACT_SUFFIX) for name in cut)
        else:
            check_equal(process.returncode, 0, "exit code of a run that ended before its kill")
            run_time = min(run_time, time.monotonic() - started)
            landed["ended"] += 1
        check_old_or_new(folder, old, new, kill)
    print("    kills: %(start)d before the archives, %(download)d in downloads, %(extraction)d "
          "in extractions, %(client)d at the client's start, %(ended)d after the end; "
          "%(cut_downloads)d cut a download, %(cut_entries)d an entry" % landed, flush=True)
    check(landed["cut_downloads"] > 0 and landed["cut_entries"] > 0,
          "no kill cut a download or an entry short: %r" % landed)

    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, new)
    check_equal(leftovers(folder, EXTRACT_SUFFIX), [], "temporary extraction files left")


# --- Servers that do not stop, or do not speak HTTP.

def launcher_pid(folder):
    """The process id of the launcher running in `folder`, or None."""
    cwd = os.path.realpath(folder.path)
    launcher = os.path.realpath(folder.context.paths.launcher)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if (os.readlink("/proc/%s/cwd" % entry) == cwd
                    and os.readlink("/proc/%s/exe" % entry) == launcher):
                return int(entry)
        except OSError:
            continue
    return None


def resident_kib(pid):
    """VmRSS of a process in KiB, or None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


ENDLESS_MIB = 256  # streamed before Cancel
RSS_LIMIT_KIB = 20 * 1024
RSS_GROWTH_LIMIT_KIB = 2 * 1024


@scenario
def endless_body_is_streamed_to_disk_until_cancel(ctx):
    old = ctx.publish({"data.pak": {"data.dat": sample_bytes(61, 20000)}})
    new = ctx.publish({"data.pak": {"data.dat": sample_bytes(62, 20000)}},
                      servers=["%s:%d" % (HOST, FAULT_PORT)])
    local = local_archive_name("data.pak")
    ctx.nginx({BUILTIN_PORTS[0]: new.dir})
    ctx.fault(FAULT_PORT, new.dir, lambda name: "endless-body" if name == local else "ok")
    folder = ctx.folder()
    folder.install_client()
    place_release(folder, old)
    before = folder.files()
    temporary = folder.file("TMP" + local)
    samples = []  # (MiB in the temporary file, VmRSS KiB)
    pid = []

    def streamed_enough(_err):
        if not pid:
            found = launcher_pid(folder)
            if found is None:
                return False
            pid.append(found)
        size = os.path.getsize(temporary) if os.path.exists(temporary) else 0
        rss = resident_kib(pid[0])
        if rss is not None:
            samples.append((size >> 20, rss))
        return size >= ENDLESS_MIB << 20

    run = folder.run(terminate_when=streamed_enough, terminate_timeout=40.0)
    run.expect_exit(0)
    check(run.terminated, "the launcher ended before Cancel", run.describe())
    run.expect_no_client()
    run.expect_warnings([])
    streaming = [rss for mib, rss in samples if mib >= 16]
    check(len(streaming) >= 5, "too few memory samples while the body streamed", samples)
    peak = max(rss for _, rss in samples)
    print("    VmRSS %d KiB at 16 MiB, %d KiB at %d MiB, peak %d KiB"
          % (streaming[0], streaming[-1], samples[-1][0], peak), flush=True)
    check(peak < RSS_LIMIT_KIB, "the launcher's memory grew to %d KiB" % peak, samples)
    check(streaming[-1] - streaming[0] < RSS_GROWTH_LIMIT_KIB,
          "the launcher's memory grew with the body", samples)
    for name, data in before.items():
        if name != "halvoran.lc":
            check(folder.exists(name) and folder.read(name) == data, "%s changed" % name)
    # Not read back whole: the temporary file holds what was streamed.
    check_equal(sorted(set(os.listdir(folder.path)) - set(before)), ["TMP" + local, "quorvel.bug"],
                "files left by the run")


def unending_or_garbage(stage, mode, warnings):
    """The command file (stage "command_file") or an archive (stage
    "archive") from a fault server in `mode`: the next server serves it."""
    def case(ctx):
        if stage == "command_file":
            run = command_file_case(ctx, mode, rescue=True)
        else:
            run, asked, _ = archive_fault_case(ctx, mode)
            # The skip check of the old copy, then the download.
            check_equal(asked, 2, "requests for second.pak at the next server")
        run.expect_warnings(warnings)
    case.__name__ = "%s_%s_server" % (stage, mode.replace("-", "_"))
    return case


for _stage in ("command_file", "archive"):
    for _mode, _warnings in (("endless-headers", ["Warning: Bad HTTP headers from " + HOST]),
                             ("garbage", [])):
        scenario(unending_or_garbage(_stage, _mode, _warnings))
