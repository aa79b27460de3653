"""A republish into the very folder that nginx serves, while players launch.

Five launches start around the publish (three before it, two while or after
it runs), each downloading slowly enough that the publish lands in the
middle of some of them. Each must end on one whole release: the command file
it installed and every archive it names are those of release 1 or those of
release 2, never a mix, because publish writes a changed archive under a new
name, leaves the files of the release it replaces in place and puts the
command file in place last.
"""

import concurrent.futures
import os
import shutil
import time

from harness import BUILTIN_PORTS, check, file_bytes, sample_bytes
from scenarios import HOST, NGINX_PORT, scenario
from small_updates import check_content, queued

# Release 2 changes Maps.pak and keeps Core.pak.
V1 = {
    "Core.pak": {"core.dat": sample_bytes(61, 400000), "readme.txt": b"Zandric 1\n"},
    "Maps.pak": {"town.map": sample_bytes(62, 500000)},
}
V2 = {
    "Core.pak": V1["Core.pak"],
    "Maps.pak": {"town.map": sample_bytes(63, 500000), "cave.map": b"a new cave\n"},
}
LAUNCH_STARTS = (0.0, 0.3, 0.6, 0.9, 1.2)  # seconds after the first launch
PUBLISH_AT = 0.7


def write_sources(ctx, name, archives):
    """The arguments ARCHIVE=PATH for the release's content under ctx.dir."""
    args = []
    for number, (archive, entries) in enumerate(archives.items()):
        source = os.path.join(ctx.dir, "%s-src%d" % (name, number))
        os.makedirs(source)
        for entry, data in entries.items():
            with open(os.path.join(source, entry), "wb") as f:
                f.write(data)
        args.append("%s=%s" % (archive, source))
    return args


def publish_into(ctx, served, sources):
    return ctx.tool("publish", "--out", served, "--server", "%s:%d" % (HOST, NGINX_PORT),
                    "--run", "client.bin", "--run-outside", *sources)


@scenario
def launches_around_a_live_republish_each_end_on_one_release(ctx):
    served = os.path.join(ctx.dir, "served")
    sources1 = write_sources(ctx, "v1", V1)
    sources2 = write_sources(ctx, "v2", V2)
    publish_into(ctx, served, sources1)
    # What each release is, to compare the game folders with.
    snapshot1 = os.path.join(ctx.dir, "release-1")
    shutil.copytree(served, snapshot1)
    # 1 MB/s per connection: a launch takes about a second.
    ctx.nginx({BUILTIN_PORTS[0]: served, NGINX_PORT: served}, rate_limit={NGINX_PORT: "1m"})
    folders = [ctx.folder("player%d" % k) for k in range(len(LAUNCH_STARTS))]
    for folder in folders:
        folder.install_client()

    begin = time.monotonic()

    def launch(k):
        time.sleep(max(0.0, begin + LAUNCH_STARTS[k] - time.monotonic()))
        run = folders[k].run()
        run.expect_clean_start()
        return time.monotonic() - begin

    with concurrent.futures.ThreadPoolExecutor(len(folders)) as pool:
        runs = [pool.submit(launch, k) for k in range(len(folders))]
        time.sleep(max(0.0, begin + PUBLISH_AT - time.monotonic()))
        published_at = time.monotonic() - begin
        publish_into(ctx, served, sources2)
        published_by = time.monotonic() - begin
        ends = [run.result() for run in runs]
    snapshot2 = os.path.join(ctx.dir, "release-2")
    shutil.copytree(served, snapshot2)
    check(queued(snapshot2) != queued(snapshot1), "release 2 queues the same archives")

    endings = []
    for k, folder in enumerate(folders):
        installed = folder.read("halvoran.lc")
        if installed == file_bytes(os.path.join(snapshot1, "halvoran.lc")):
            check_content(folder, snapshot1, V1)
            endings.append(1)
        else:
            check(installed == file_bytes(os.path.join(snapshot2, "halvoran.lc")),
                  "player%d installed a command file of neither release" % k)
            check_content(folder, snapshot2, V2, earlier=[snapshot1])
            endings.append(2)
    overlapping = sum(1 for k in range(len(folders))
                      if LAUNCH_STARTS[k] < published_by and ends[k] > published_at)
    check(overlapping > 0, "no launch was running while the publish ran", ends)
    print("    publish from %.2fs to %.2fs; launches ended on releases %s at %s s (%d running "
          "across the publish)" % (published_at, published_by, endings,
                                   ", ".join("%.2f" % e for e in ends), overlapping), flush=True)
