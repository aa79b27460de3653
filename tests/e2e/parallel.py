"""Scenarios of the extraction on worker threads: an archive of thousands
of entries, installed over its old version, is killed (SIGKILL) and
cancelled (SIGTERM, the headless Cancel) while its entries are being
written; a release laid out as a game (folders 3 to 5 deep, new folders in
the new version) is killed at random moments of its extraction. Every file
must be old or new, whole, after each cut, the new ones of an archive
before its old ones, and the next run must install the new version.

They register with scenarios.scenario, after the fault scenarios.
"""

import os
import random
import signal
import time

from harness import (BUILTIN_PORTS, check, check_equal, sample_bytes, wait_until)
from scenarios import check_installed, scenario
from faults import (EXTRACT_SUFFIX, check_old_or_new, kill_at, leftovers, place_release,
                    start_launcher, stderr_line)

ENTRIES = 3000
CUTS = 8


def many_entries_release(version):
    """One archive of ENTRIES entries of 2 to 6 KB and a few of 1 MB that
    compress well; version 2 changes every entry's content."""
    entries = {}
    for e in range(ENTRIES):
        seed = 7000 + e + (ENTRIES if version == 2 else 0)
        size = 1000000 if e % 500 == 0 else 2000 + (e * 37) % 4000
        entries["many-%04d.dat" % e] = (sample_bytes(seed, 1000) * (size // 1000 + 1))[:size]
    return {"many.pak": entries}


def cut_during_extraction(ctx, how):
    old = ctx.publish(many_entries_release(1))
    new = ctx.publish(many_entries_release(2))
    ctx.nginx({BUILTIN_PORTS[0]: new.dir})
    folder = ctx.folder()
    folder.install_client()
    place_release(folder, old)
    chance = random.Random(1234)
    landed = 0  # cuts that came while entries were being written
    for cut in range(1, CUTS + 1):
        process, stderr_path = start_launcher(folder, "%s%d" % (how, cut))
        # Somewhere in the extraction: after a random entry's line.
        moment = stderr_line(stderr_path, "Extracting - many-%04d.dat" %
                             chance.randrange(ENTRIES // 2))
        if how == "kill":
            landed += kill_at(process, moment, chance.uniform(0.0, 0.05))
        else:
            check(wait_until(lambda: process.poll() is not None or moment(), 30, 0.0005),
                  "the moment to cancel never came")
            if process.poll() is None:
                landed += 1
                sent = time.monotonic()
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=10)
                check(time.monotonic() - sent < 1.0, "Cancel did not end the launcher at once")
            check_equal(process.returncode, 0, "exit code after Cancel")
        check_old_or_new(folder, old, new, cut)
    check(landed >= CUTS // 2, "only %d of %d cuts came before the run ended" % (landed, CUTS))
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, new)
    check_equal(leftovers(folder, EXTRACT_SUFFIX), [], "temporary extraction files left")


@scenario
def killed_during_a_parallel_extraction(ctx):
    cut_during_extraction(ctx, "kill")


@scenario
def cancelled_during_a_parallel_extraction(ctx):
    cut_during_extraction(ctx, "cancel")


NESTED_CUTS = 10


def nested_release(version):
    """Two archives of entries 2 to 6 KB (a few of 600 KB) in folders 3 to 5
    deep, one folder to each few entries; version 2 changes every entry
    and adds entries in folders that version 1 does not have."""
    archives = {}
    for a, (archive, top) in enumerate((("world.pak", "world"), ("sound.pak", "sound"))):
        entries = {}
        for e in range(900 if version == 2 else 700):
            depth = 3 + e % 3
            parts = [top] + ["%s%d" % ("new" if e >= 700 else "zone", (e // 7 + d) % 11)
                             for d in range(depth - 1)]
            size = 600000 if e % 300 == 0 else 2000 + (e * 37) % 4000
            seed = 20000 + 1000 * a + e + (5000 if version == 2 else 0)
            data = (sample_bytes(seed, 1000) * (size // 1000 + 1))[:size]
            entries["/".join(parts + ["f%04d.dat" % e])] = data
        archives[archive] = entries
    return archives


def check_new_before_old(folder, old, new, order, cut):
    """In each archive's stream order, no entry holds its new content after
    one that does not: the entries put in place are those before some point."""
    for archive, names in order.items():
        seen_old = None
        for name in names:
            is_new = folder.exists(name) and folder.read(name) == new.archives[archive][name]
            if not is_new:
                seen_old = seen_old or name
            check(not is_new or seen_old is None,
                  "after cut %d: %s of %s is new, but %s before it is not" % (
                      cut, name, archive, seen_old))


@scenario
def killed_at_random_moments_of_a_nested_extraction(ctx):
    seed = int(os.environ.get("QUORVEL_E2E_SEED") or random.SystemRandom().randrange(1 << 32))
    print("    kill seed %d (QUORVEL_E2E_SEED=%d repeats its choices)" % (seed, seed), flush=True)
    chance = random.Random(seed)
    old = ctx.publish(nested_release(1))
    new = ctx.publish(nested_release(2))
    # The stream order of each archive, as the tool lists it.
    order = {}
    for archive in new.archives:
        listed = ctx.tool("list", new.archive_path(archive), archive)
        order[archive] = [line.split("\t")[0].replace("\\", "/")
                          for line in listed.splitlines() if line]
        check_equal(sorted(order[archive]), sorted(new.archives[archive]),
                    "entries listed in %s" % archive)
    ctx.nginx({BUILTIN_PORTS[0]: new.dir})
    folder = ctx.folder()
    folder.install_client()
    place_release(folder, old)
    landed = 0  # kills that came while entries were being written
    for cut in range(1, NESTED_CUTS + 1):
        # Every run extracts again: the kills land in extractions.
        if os.path.exists(folder.file("quorvel.state")):
            os.remove(folder.file("quorvel.state"))
        process, stderr_path = start_launcher(folder, "nested%d" % cut)
        archive = chance.choice(list(new.archives))
        name = chance.choice(order[archive]).replace("/", "\\")
        landed += kill_at(process, stderr_line(stderr_path, "Extracting - " + name),
                          chance.uniform(0.0, 0.02))
        check_old_or_new(folder, old, new, cut)
        check_new_before_old(folder, old, new, order, cut)
    check(landed >= NESTED_CUTS // 2,
          "only %d of %d kills came before the run ended" % (landed, NESTED_CUTS))
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, new)
    check_equal(leftovers(folder, EXTRACT_SUFFIX), [], "temporary extraction files left")
