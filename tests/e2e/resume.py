"""Resume scenarios: a download cut at chosen bytes goes on where it
stopped, whatever a server answers to the range; a Cancel and a kill -9 keep
the partial file and its record for the next run; the skip check asks nginx
for the 24-byte checksum text alone and still works with a server that
ignores ranges.

They register with scenarios.scenario, after those of faults.py. Each prints
the bytes the server sent for the file against the file's size.
"""

import os
import re

from faults import check_old_or_new, kill_at, place_release, start_launcher
from harness import (BUILTIN_PORTS, TAG_PLAIN, check, check_equal, file_bytes,
                     local_archive_name, sample_bytes)
from ranges import request_field
from scenarios import (HEADER_RANGE, HOST, RESUME_SUFFIX, check_installed,
                       check_only_the_download_file_added, check_request, closed_early_warning,
                       install, scenario, tmp_files)

BIG = "big.pak"


def big_release(ctx, seed, size=300000):
    """One archive of incompressible bytes (so the archive is as large)."""
    return ctx.publish({BIG: {"big.dat": sample_bytes(seed, size), "notes.txt": b"v%d\n" % seed}})


def unreachable_pass():
    """The warning of a pass over the one server of the release's command
    file that did not serve the archive."""
    return ["Warning: Could not download %s, retrying..." % BIG]


def answers(modes, default="ranges"):
    """A fault server mode for each request of the archive, in order, then
    `default`; the command file is served plainly."""
    asked = []

    def mode(name):
        if name == "halvoran.lc":
            return "ok"
        asked.append(name)
        return modes[len(asked) - 1] if len(asked) <= len(modes) else default
    return mode


def archive_requests(fault, local):
    return [(request_field(r.raw, "Range"), request_field(r.raw, "If-Range"),
             getattr(r, "body_sent", None)) for r in fault.requests_for(local)]


# --- Cuts at chosen bytes, answered with 206.

CUTS = (
    # (body bytes before the cut, with an installed old copy)
    (10, False),  # inside the checksum text: no record yet, the next try starts over
    (24, True),  # exactly the checksum text
    (1000, False),
    (150000, True),
    (-1, False),  # one byte short of the end
)


@scenario
def cut_downloads_resume_where_they_stopped(ctx):
    old = big_release(ctx, 71, 5000)
    new = big_release(ctx, 72)
    local = local_archive_name(BIG)
    size = len(new.archive_bytes(BIG))
    figures = []
    for number, (cut, old_copy) in enumerate(CUTS):
        cut = cut if cut >= 0 else size - 1
        # The skip check (with an old copy) comes before the cut request.
        modes = (["ranges"] if old_copy else []) + ["ranges-cut"]
        fault = ctx.fault(BUILTIN_PORTS[0], new.dir, answers(modes), cut_at=cut)
        folder = ctx.folder("game%d" % number)
        folder.install_client()
        if old_copy:
            place_release(folder, old)
        run = folder.run()
        run.expect_exit(0)
        run.expect_client([TAG_PLAIN])
        run.expect_warnings([closed_early_warning(cut, size)] + unreachable_pass())
        check_installed(folder, new)
        check_equal(tmp_files(folder), [], "partial files left")

        asked = archive_requests(fault, local)
        for request, (range_asked, if_range, _) in zip(fault.requests_for(local), asked):
            check_request(request, "/" + local, range_asked, if_range)
        resumed = cut >= 24
        expected = ([HEADER_RANGE] if old_copy else []) + [None]
        expected += ([HEADER_RANGE] if old_copy else []) + (["bytes=%d-" % cut] if resumed
                                                            else [None])
        check_equal([a[0] for a in asked], expected, "Range lines after a cut at %d" % cut)
        if resumed:
            check(asked[-1][1] is not None and asked[-1][1].startswith('"'),
                  "the resume request names no ETag", asked[-1])
        body_bytes = sum(a[2] for a in asked)
        checks = 48 if old_copy else 0
        limit = 1.05 * size + 65536 + checks
        check(body_bytes <= limit, "%d body bytes sent for a %d-byte file cut once"
              % (body_bytes, size))
        figures.append("cut at %d: %d bytes sent (%.4f x the file)" % (cut, body_bytes,
                                                                       body_bytes / size))
        ctx.stop_servers()
    print("    " + "; ".join(figures), flush=True)


# --- The other answers to a range.

def resume_answer(label, second, warnings, ranges_after, discarded):
    """A cut at 100000 bytes, then the answer `second` to the range request;
    `ranges_after` are the Range lines of the requests from there on."""
    def case(ctx):
        release = big_release(ctx, 73)
        local = local_archive_name(BIG)
        size = len(release.archive_bytes(BIG))
        fault = ctx.fault(BUILTIN_PORTS[0], release.dir, answers(["ranges-cut", second]),
                          cut_at=100000)
        folder = ctx.folder()
        folder.install_client()
        run = folder.run()
        run.expect_exit(0)
        run.expect_client([TAG_PLAIN])
        expected = [closed_early_warning(100000, size)] + unreachable_pass()
        expected += warnings + (unreachable_pass() if discarded else [])
        run.expect_warnings(expected)
        check_installed(folder, release)
        check_equal([a[0] for a in archive_requests(fault, local)], [None] + ranges_after,
                    "Range lines of the requests")
    case.__name__ = "resume_answered_with_" + label
    return case


scenario(resume_answer("200", "ranges-ignored", [], ["bytes=100000-"], False))
scenario(resume_answer("a_changed_etag", "new-etag", [], ["bytes=100000-"], False))
scenario(resume_answer("a_wrong_content_range", "wrong-range",
                       ["Warning: Bad partial response from " + HOST],
                       ["bytes=100000-", None], True))
scenario(resume_answer("416", "not-satisfiable", [], ["bytes=100000-", None], True))


@scenario
def resumed_archive_with_a_bad_checksum_is_discarded(ctx):
    release = big_release(ctx, 74)
    local = local_archive_name(BIG)
    size = len(release.archive_bytes(BIG))
    fault = ctx.fault(BUILTIN_PORTS[0], release.dir, answers(["ranges-cut", "ranges-altered"]),
                      cut_at=100000)
    folder = ctx.folder()
    folder.install_client()
    run = folder.run()
    run.expect_exit(0)
    run.expect_warnings([closed_early_warning(100000, size)] + unreachable_pass()
                        + ["Warning: downloaded file %s has bad checksum" % local]
                        + unreachable_pass())
    check_installed(folder, release)
    # After the bad one the next try asks for the whole file.
    check_equal([a[0] for a in archive_requests(fault, local)],
                [None, "bytes=100000-", None], "Range lines of the requests")


# --- Cancel and kill -9 during a download from nginx.

def mid_download(folder, local, at_least):
    path = folder.file("TMP" + local)
    return lambda *_: os.path.exists(path) and os.path.getsize(path) > at_least


def resumed_from_nginx(ctx, folder, release, partial):
    """The next run against nginx without a rate limit: it asks for the rest
    of the file and installs the release. Gives the body bytes of the
    archive's requests."""
    local = local_archive_name(BIG)
    server = ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    run = folder.run()
    run.expect_clean_start()
    check_installed(folder, release)
    entries = [e for e in server_log(server) if e[1] == "/" + local]
    # The skip check of the old copy (206, 24 bytes), then the rest (206).
    check_equal([e[2] for e in entries], [206, 206], "nginx statuses for the archive")
    size = len(release.archive_bytes(BIG))
    check_equal(entries[1][3], size - partial, "body bytes of the resumed request")
    return sum(e[3] for e in entries)


def server_log(server, requests=3):
    """nginx's access log once it holds `requests` entries: (port, path,
    status, body bytes) each."""
    server.wait_for_requests(requests)
    entries = []
    for line in file_bytes(server.access_log).decode("latin-1").splitlines():
        m = re.match(r'(\d+) "(\S+) (\S+) [^"]*" (\d+) (\d+)', line)
        if m:
            entries.append((int(m.group(1)), m.group(3).split("?", 1)[0], int(m.group(4)),
                            int(m.group(5))))
    return entries


@scenario
def cancel_keeps_the_partial_download_and_the_next_run_resumes(ctx):
    old = big_release(ctx, 75, 5000)
    new = big_release(ctx, 76, 1500000)
    folder = install(ctx, old)
    local = local_archive_name(BIG)
    throttled = ctx.nginx({BUILTIN_PORTS[0]: new.dir}, rate_limit={BUILTIN_PORTS[0]: "256k"})
    before = folder.files()
    run = folder.run(terminate_when=mid_download(folder, local, 300000))
    run.expect_exit(0)
    check(run.terminated, "the download ended before Cancel", run.describe())
    after = check_only_the_download_file_added(folder, before, local)
    check("TMP" + local + RESUME_SUFFIX in after, "no resume record beside the partial file")
    partial = len(after["TMP" + local])
    # The command file, the skip check, the body that was cancelled.
    cancelled = [e for e in server_log(throttled, 3) if e[1] == "/" + local]
    throttled.stop()
    sent = resumed_from_nginx(ctx, folder, new, partial)
    size = len(new.archive_bytes(BIG))
    total = sum(e[3] for e in cancelled if e[3] != 24) + sent - 24
    check(total <= 1.05 * size + 65536, "%d bytes sent for a %d-byte file cancelled once"
          % (total, size))
    print("    cancelled at %d of %d bytes; the next run took %d body bytes; %d bytes sent in "
          "all (%.4f x the file)" % (partial, size, sent, total, total / size), flush=True)


@scenario
def kill_during_a_download_keeps_every_file_old_or_new_and_resumes(ctx):
    old = big_release(ctx, 77, 5000)
    new = big_release(ctx, 78, 1500000)
    folder = ctx.folder()
    folder.install_client()
    place_release(folder, old)
    local = local_archive_name(BIG)
    throttled = ctx.nginx({BUILTIN_PORTS[0]: new.dir}, rate_limit={BUILTIN_PORTS[0]: "512k"})
    partials = []
    for kill in range(1, 4):
        process, _ = start_launcher(folder, "kill%d" % kill)
        # Each kill a little further into the file than the partial one.
        reached = (partials[-1] if partials else 0) + 150000
        check(kill_at(process, mid_download(folder, local, reached), 0.0),
              "the launcher ended before its kill")
        check_old_or_new(folder, old, new, kill)
        partials.append(os.path.getsize(folder.file("TMP" + local)))
        check(os.path.exists(folder.file("TMP" + local + RESUME_SUFFIX)),
              "no resume record after kill %d" % kill)
    check(partials == sorted(partials), "a kill lost what an earlier run fetched: %r" % partials)
    # Three requests a run: the command file, the skip check, the body.
    throttled_entries = [e for e in server_log(throttled, 3 * 3) if e[1] == "/" + local]
    throttled.stop()
    sent = resumed_from_nginx(ctx, folder, new, partials[-1])
    size = len(new.archive_bytes(BIG))
    statuses = [e[2] for e in throttled_entries]
    check(statuses.count(206) >= 3 + 2, "the runs after a kill did not resume: %r" % statuses)
    # Every body byte nginx handed to the kernel for this file, the skip
    # checks' 24 bytes a run left out: what the kills cost is what was on
    # its way (socket buffers) or not yet flushed to the partial file.
    total = sum(e[3] for e in throttled_entries if e[3] != 24) + sent - 24
    limit = 1.05 * size + len(partials) * 65536
    check(total <= limit, "%d bytes sent for a %d-byte file killed %d times"
          % (total, size, len(partials)))
    print("    partial files after each kill: %r of %d bytes; the last run took %d; "
          "%d bytes sent in all (%.4f x the file)" % (partials, size, sent, total, total / size),
          flush=True)


# --- The skip check with a range.

@scenario
def skip_check_asks_nginx_for_the_checksum_text(ctx):
    release = big_release(ctx, 79)
    folder = install(ctx, release)
    server = ctx.nginx({BUILTIN_PORTS[0]: release.dir})
    run = folder.run()
    run.expect_exit(0)
    run.expect_warnings([])
    run.expect_in_err("Existing file matches download.  Skipping " + BIG)
    entries = [e for e in server_log(server, 2) if e[1] == "/" + local_archive_name(BIG)]
    check_equal([(e[2], e[3]) for e in entries], [(206, 24)],
                "status and body bytes of the skip check")


@scenario
def skip_check_with_a_server_that_ignores_ranges(ctx):
    release = big_release(ctx, 80)
    local = local_archive_name(BIG)
    folder = install(ctx, release)
    before = os.stat(folder.file(local))
    fault = ctx.fault(BUILTIN_PORTS[0], release.dir, "ok")
    run = folder.run()
    run.expect_exit(0)
    run.expect_warnings([])
    run.expect_in_err("Existing file matches download.  Skipping " + BIG)
    requests = fault.requests_for(local)
    check_equal(len(requests), 1, "requests for the archive")
    check_request(requests[0], "/" + local, HEADER_RANGE)
    after = os.stat(folder.file(local))
    check_equal((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns),
                "the local copy was touched")
    check_installed(folder, release)
