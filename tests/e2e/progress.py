"""What the player is told of the whole update and of its end: the total,
rate and time left of a four-archive update in a pseudo-terminal, the bar
across a cut and a resume, the free-space check before a large download,
the launch failure's text and the headless progress lines.

Registers with scenarios.scenario, after the scenarios of scenarios.py.
"""

import os
import re
import time

from harness import BUILTIN_PORTS, Skip, check, check_equal, file_bytes, sample_bytes
from faults import SMALL_DISK_UNAVAILABLE, SmallDisk
from scenarios import scenario
from signed import key_file
from terminal import PanelRun, check_terminal_restored, panel_text

UNITS = {"B": 1, "KiB": 1024, "MiB": 1024 ** 2, "GiB": 1024 ** 3}
WHOLE = re.compile(r"Update: ([\d.]+) (B|KiB|MiB|GiB) of ([\d.]+) (B|KiB|MiB|GiB) - "
                   r"[\d.]+ (?:B|KiB|MiB|GiB)/s - (?:(\d+):)?(\d+):(\d\d) left")
BAR = re.compile(r"\] +(\d+)%")


def bytes_of(number, unit):
    return float(number) * UNITS[unit]


def whole_row(run):
    """(done, total, seconds left) from the panel's whole-update row, or None."""
    for line in panel_text(run):
        m = WHOLE.search(line)
        if m:
            hours = int(m.group(5) or 0)
            left = hours * 3600 + int(m.group(6)) * 60 + int(m.group(7))
            return bytes_of(m.group(1), m.group(2)), bytes_of(m.group(3), m.group(4)), left
    return None


def bar(run):
    for line in panel_text(run):
        m = BAR.search(line)
        if m:
            return int(m.group(1))
    return None


@scenario
def whole_update_total_and_time_left_at_half_way(ctx):
    """A signed release of four 2 MB archives at 512 KiB/s (about sixteen
    seconds): the manifest gives the total from the start; at half-way the
    time left shown is within 20 % of the time the downloads then take."""
    archives = {"a%d.pak" % i: {"a%d.dat" % i: sample_bytes(80 + i, 2000000)} for i in range(4)}
    release = ctx.publish(archives)
    ctx.tool("sign", key_file(ctx), release.dir, "--serial", "100")
    ctx.nginx({BUILTIN_PORTS[0]: release.dir}, rate_limit={BUILTIN_PORTS[0]: "512k"})
    folder = ctx.folder("game", ctx.paths.signed_launcher)
    folder.install_client()
    total = sum(len(release.archive_bytes(name)) for name in archives)
    run = PanelRun(ctx, folder, 80)
    try:
        deadline = time.monotonic() + 90
        first = half = None
        while time.monotonic() < deadline and half is None:
            run.read(0.1)
            row = whole_row(run)
            if row is None:
                continue
            if first is None:
                first = row
            if row[0] >= row[1] / 2:
                half = (time.monotonic(), row)
                screen = [line for line in run.display() if line]
        check(half is not None, "no whole-update row with a time left reached half-way",
              "\n".join(run.display()))
        # The manifest's sizes: the total is the whole release's at once.
        check(abs(first[1] - total) <= 0.06 * 1024 * 1024,
              "the first total shown is %.0f bytes, not the release's %d" % (first[1], total))
        while time.monotonic() < deadline and b"Downloads Complete." not in run.screen:
            run.read(0.1)
        check(b"Downloads Complete." in run.screen, "the update did not end",
              "\n".join(run.display()))
        real = time.monotonic() - half[0]
        shown = half[1][2]
        print("    at half-way: %d s left shown, %.1f s taken; the screen then:\n      %s"
              % (shown, real, "\n      ".join(screen)), flush=True)
        check(abs(shown - real) <= 0.2 * real + 0.5,
              "time left at half-way %d s, the downloads took %.1f s more" % (shown, real))
        check_equal(run.wait_exit(), 0, "exit code")
        check_terminal_restored(run)
    finally:
        run.close()


@scenario
def a_cut_and_a_resume_keep_the_bar(ctx):
    """The archive's body stops at half of it; while the launcher waits to
    retry and then resumes, the bar keeps the half it holds."""
    release = ctx.publish({"big.pak": {"big.dat": sample_bytes(90, 3000000)}})
    local = [name for name in os.listdir(release.dir) if name.endswith(".hva")][0]
    size = os.path.getsize(os.path.join(release.dir, local))
    asked = []

    def mode(name):
        if name == "halvoran.lc":
            return "ok"
        asked.append(name)
        return "ranges-cut" if len(asked) == 1 else "ranges"
    ctx.fault(BUILTIN_PORTS[0], release.dir, mode, cut_at=size // 2)
    folder = ctx.folder()
    folder.install_client()
    run = PanelRun(ctx, folder, 80)
    try:
        deadline = time.monotonic() + 60
        seen = []  # the bar from the retry's pause on
        while time.monotonic() < deadline and b"Downloads Complete." not in run.screen:
            run.read(0.05)
            text = "\n".join(run.display())
            if seen or "Retrying in" in text:
                seen.append(bar(run))
        check(seen, "no retry after the cut", "\n".join(run.display()))
        shown = [value for value in seen if value is not None]
        check(shown and min(shown) >= 49,
              "the bar fell below the half held after the cut: %r" % sorted(set(shown)))
        check_equal(run.wait_exit(), 0, "exit code")
    finally:
        run.close()


@scenario
def free_space_is_checked_before_a_large_download(ctx):
    """A 100 MB archive into a game folder on a 40 MiB disk: the launcher
    stops before 10 MB are fetched, with how much is needed and free."""
    if SMALL_DISK_UNAVAILABLE is not None:
        raise Skip("the free-space scenario " + SMALL_DISK_UNAVAILABLE)
    release = ctx.publish({"huge.pak": {"huge.dat": sample_bytes(91, 100 * 1000 * 1000)}})
    server = ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    disk = SmallDisk(os.path.join(ctx.dir, "disk"), 40 * 1024)
    try:
        folder = ctx.folder("disk/game")
        folder.install_client()
        free = os.statvfs(folder.path).f_bavail * os.statvfs(folder.path).f_frsize
        size = len(release.archive_bytes("huge.pak"))
        run = folder.run()
        run.expect_exit(2)
        run.expect_no_client()
        run.expect_in_err("Fatal: Not enough free space in the game folder: %d MiB needed, "
                          "%d MiB free" % (-(-size // 2 ** 20), free // 2 ** 20))
        sent = 0
        for line in file_bytes(server.access_log).decode("latin-1").splitlines():
            m = re.match(r'\d+ "\S+ (\S+) [^"]*" \d+ (\d+)', line)
            if m and m.group(1).endswith(".hva"):
                sent += int(m.group(2))
        check(sent < 10 * 1000 * 1000, "%d archive bytes sent before the stop" % sent)
        check_equal([name for name in os.listdir(folder.path) if name.startswith("TMP")], [],
                    "temporary files left")
    finally:
        disk.close()


@scenario
def launch_failure_names_the_program_and_the_reason(ctx):
    release = ctx.publish({"one.pak": {"one.txt": b"one\n"}}, run="missing-client.exe")
    ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    folder = ctx.folder()
    run = folder.run()
    run.expect_exit(2)
    run.expect_in_err("Fatal: Launch of Zandric failed: missing-client.exe: "
                      "No such file or directory")


@scenario
def headless_progress_lines_at_most_every_five_seconds(ctx):
    """A download of about twelve seconds without a terminal: a progress
    line now and then, never more than one per five seconds."""
    release = ctx.publish({"slow.pak": {"slow.dat": sample_bytes(92, 3000000)}})
    ctx.nginx({BUILTIN_PORTS[0]: release.dir}, rate_limit={BUILTIN_PORTS[0]: "256k"})
    folder = ctx.folder()
    folder.install_client()
    run = folder.run()
    run.expect_exit(0)
    lines = [line for line in run.err_lines() if line.startswith("Update: ")]
    check(lines, "no progress line during a long download", run.describe())
    check(len(lines) <= run.elapsed / 5 + 1, "%d progress lines in %.1f s" % (
        len(lines), run.elapsed), "\n".join(lines))
    check(all(re.fullmatch(r"Update: [\d.]+ \S+ of [\d.]+ \S+ - [\d.]+ \S+/s - [\d:]+ left",
                           line) for line in lines),
          "a progress line without bytes of the total, rate or time left", "\n".join(lines))


@scenario
def a_write_on_a_full_disk_says_so(ctx):
    """A body of no stated length (so no check before it) on a disk that
    fills up: the stop names the download and says the disk is full."""
    if SMALL_DISK_UNAVAILABLE is not None:
        raise Skip("the full-disk scenario " + SMALL_DISK_UNAVAILABLE)
    release = ctx.publish({"data.pak": {"data.dat": sample_bytes(93, 400000)}})
    ctx.fault(BUILTIN_PORTS[0], release.dir,
              lambda name: "ok" if name == "halvoran.lc" else "no-length")
    disk = SmallDisk(os.path.join(ctx.dir, "disk"), 1024)
    try:
        folder = ctx.folder("disk/game")
        folder.install_client()
        disk.fill(100 * 1024)
        run = folder.run()
        run.expect_exit(2)
        run.expect_no_client()
        run.expect_in_err("Fatal: Cannot write to data.pak: the game folder's disk is full")
    finally:
        disk.close()


@scenario
def cancel_after_a_fatal_stop_says_what_is_installed(ctx):
    """Every archive is installed, then the client cannot start: the bar
    keeps what was done, and Cancel's last line says all are installed."""
    release = ctx.publish({"one.pak": {"one.txt": b"one\n"}, "two.pak": {"two.txt": b"two\n"}},
                          run="missing-client.exe")
    ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    folder = ctx.folder()
    run = PanelRun(ctx, folder, 80)
    try:
        run.wait_on_screen("Fatal: Launch of Zandric failed")
        run.read(0.5)
        run.type(b"\x03")
        check_equal(run.wait_exit(), 0, "exit code")
        run.read(0.2)
        rows = [row for row in run.display() if row]
        bottom = max(i for i, row in enumerate(rows) if row.startswith("+"))
        check_equal(" ".join(rows[bottom + 1:]),
                    "Cancelled after the fatal stop above. Installed: all 2 archives, up to date.",
                    "the lines after the panel")
        check_terminal_restored(run)
    finally:
        run.close()
