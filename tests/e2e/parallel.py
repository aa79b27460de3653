"""Scenarios of the extraction on worker threads: an archive of thousands
of entries, installed over its old version, is killed (SIGKILL) and
cancelled (SIGTERM, the headless Cancel) while its entries are being
written. Every file must be old or new, whole, after each cut, and the next
run must install the new version.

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
