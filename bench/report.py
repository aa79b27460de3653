#!/usr/bin/python3
"""Runs the benchmarks of the archive code, the download and the
installation in one go and writes a report of them.

usage: report.py BUILD-DIR OUT-DIR [--keep] [--scale F] [--repeats N]

BUILD-DIR is a Release tree configured with -DQUORVEL_BENCH=ON that has
built archive_bench, signed_verify_bench, download_bench, install_bench, quorvel-bench (the
launcher with the loopback download hosts 127.0.0.1:18281-18283) and
quorvel-tool. OUT-DIR receives report.md, ratios.png (the chart of the
ratios), results.json (every figure) and logs/; the big data lies in
OUT-DIR/work while the run lasts and is removed at the end unless --keep is
given (a later run with --keep reuses a release made with the same sizes).
--scale shrinks every size (0.05 makes a quick smoke run); --repeats sets how
many times each timed run is repeated (the best is taken; default 2, and 3
for the downloads).

What is measured, all in this one run:
  - archive_bench on an archive of 256 MB: VerifyArchiveFile beside the bare
    checksum loop, SecureFile and DecipherSegment beside BF_cfb64_encrypt,
    extraction beside the sum of its parts (stdio reads with
    BF_cfb64_encrypt, uncompress, stdio writes), and their heap and resident
    memory;
  - signed_verify_bench on an archive of 512 MB: VerifyArchiveFile with a
    release key's signed size and SHA-256 (computed in the checksum's read)
    beside VerifyArchiveFile without, run in turn;
  - the download of one 512 MB archive from nginx on 127.0.0.1:18281 by
    download_bench (DownloadWithRetry, the launcher's code), by curl, and by
    the design's bare loop (install_bench fetch: a wait and a 1024-byte
    receive per chunk and nothing else; also with 16 KiB receives, to show
    what the receive size costs), all of the same URL, each into a directory
    where the file is not yet present; and download_bench's peak resident
    memory beside that of an 8 MB download;
  - the same size over TLS (tls_bench.py): tls_download_bench beside curl,
    one cipher suite for both;
  - a release of 20 archives totalling about 1 GB (made by install_bench
    generate and quorvel-tool pack, with a halvoran.lc as quorvel-tool
    publish writes it), and on its archives the parts of an installation
    (install_bench parts: the bare checksum loop, the cipher, zlib's
    uncompress, and stdio writes) and curl's download of all 20 archives;
  - a cold install: a full launcher run in an empty game folder (with only
    the client) that fetches halvoran.lc and all 20 archives, verifies and
    extracts them and starts the client; on 2, 4 and all cores (core_sets:
    the launcher and its reference pinned the same with taskset, nginx on a
    core of its own), beside curl of the same archives and the parallel
    floor (install_bench floor: check, decipher with the library, inflate
    and write every entry on the same cores, a whole process);
  - the same files laid out in folders 3 to 5 deep (nest: hard links,
    FILES_PER_LEAF to a leaf folder, large and small mixed) and packed
    anew: cold installs on each core set beside the flat release's, the
    floor and curl;
  - NESTED_SMALL_FILES small files in folders in 20 archives: a cold install
    on 4 cores beside tar xzf of a tar.gz of the same tree on the same
    cores;
  - a warm launch: the same in the installed folder, where every archive is
    current; beside verify + decipher + inflate + write, and beside a stat
    scan of the installed files with one fetch of halvoran.lc (install_bench
    scan), timed whole as a process as the launcher is;
  - a warm launch that finds one file changed, beside the extraction of that
    file's entry alone (install_bench entry, a whole process);
  - the peak resident memory of those launcher runs beside that of a run on
    a release of one tiny archive plus the largest entry's buffers;
  - a small update: the release's files in 10 archives, installed by the
    launcher; release 2 with 1 % of the files made anew (install_bench
    change), published with quorvel-tool publish --previous and installed
    over it by the launcher: the bytes a player of release 1 downloads
    beside the bytes changed.

Python standard library, nginx, curl, tar, taskset, GNU time and gnuplot. Every server is stopped
and every launcher run is bounded in time.
"""

import json
import tls_bench
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

PORT = 18281  # quorvel-bench's first built-in download host
HOST = "127.0.0.1"
NGINX = "/usr/sbin/nginx"
TIME = "/usr/bin/time"
ARCHIVES = 20
SMALL_UPDATE_ARCHIVES = 10  # the small update's release; the rest of 20 is room for patches
RELEASE_MB = 1000  # the archives' bytes, in 10^6
# Stored bytes per content byte of install_bench's data packed by
# quorvel-tool (zlib's best compression, raw where that is smaller).
PACKED_PER_CONTENT = 0.762
DOWNLOAD_MB = 512
SMALL_DOWNLOAD_MB = 8
ARCHIVE_BENCH_MB = 256
SIGNED_VERIFY_MB = 512
SEED = 5
# Small files of the release (scripts, tables), shared out among the archives.
SMALL_FILES = 10000
# The nested layouts: files per leaf folder (the flat release's 10,000 small
# and 300 large files fill about 616 leaves), and the small files of the
# many-files release (all nested, no large ones).
FILES_PER_LEAF = 17
NESTED_SMALL_FILES = 100000
LAUNCHER_TIMEOUT = 600.0  # seconds for one launcher run
COMMAND_TIMEOUT = 900.0  # seconds for one benchmark program
CLIENT_SCRIPT = "#!/bin/sh\n: > client-started\n"
RUN_DONE = "Downloads Complete.  Running Client = "
SKIPPING = "Existing file matches download.  Skipping "
KEPT = "Installed files match.  Skipping extraction of "
# The tests' release key, which quorvel-bench-signed is built with.
RELEASE_KEY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests",
                           "data", "release-test-key.pem")

START = time.monotonic()


class BenchError(Exception):
    """A step of the benchmark failed; the run stops."""


def say(text):
    print("[%4.0fs] %s" % (time.monotonic() - START, text), flush=True)


def with_peak_rss(args, rss_file):
    """`args` run by /usr/bin/time, which writes the program's peak resident
    set (KiB) to rss_file. A process started by this one would inherit its
    resident set as a floor of its own peak (Linux keeps the peak of the image
    replaced by exec); time is small, so its child's figure is its own."""
    return [TIME, "-f", "%M", "-o", rss_file] + list(args)


def read_peak_rss(rss_file):
    with open(rss_file) as f:
        return int(f.read().split()[-1])


def run(args, cwd=None, timeout=COMMAND_TIMEOUT, rss_file=None):
    """Runs a program to its end; its standard output, or BenchError. With
    rss_file, through with_peak_rss."""
    if rss_file is not None:
        args = with_peak_rss(args, rss_file)
    try:
        result = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=timeout)
    except subprocess.TimeoutExpired:
        raise BenchError("%s did not end within %.0fs" % (args[0], timeout))
    if result.returncode != 0:
        raise BenchError("%s failed (%d):\n%s%s" % (
            " ".join(args), result.returncode, result.stdout.decode("latin-1")[-2000:],
            result.stderr.decode("latin-1")[-2000:]))
    return result.stdout.decode("latin-1")


def key_values(text):
    values = {}
    for line in text.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2:
            try:
                values[parts[0]] = float(parts[1])
            except ValueError:
                values[parts[0]] = parts[1]
    return values


def remove(path):
    if os.path.islink(path) or os.path.isfile(path):
        os.remove(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)


def fresh_dir(path):
    remove(path)
    os.makedirs(path)
    return path


def port_is_open(port):
    try:
        with socket.create_connection((HOST, port), timeout=0.2):
            return True
    except OSError:
        return False


# ----------------------------------------------------------------- nginx

class Nginx:
    """Debian's nginx on 127.0.0.1:PORT in the foreground, in a session of
    its own, serving the directory that the symbolic link `root` points to
    (so that the served release can be switched between runs). sendfile and
    tcp_nopush are on, as in Debian's own configuration."""

    def __init__(self, prefix, root, cores=None):
        self.prefix = prefix
        self.root = root
        self.cores = cores  # taskset's list, or None for all
        self.process = None
        # Served by this nginx only: the start-up check proves whose it is.
        self.token = "quorvel-bench-%d" % os.getpid()

    def serves_token(self):
        try:
            with socket.create_connection((HOST, PORT), timeout=0.5) as connection:
                connection.settimeout(0.5)
                connection.sendall(b"GET /quorvel-bench-token HTTP/1.0\r\n\r\n")
                answer = b""
                while True:
                    data = connection.recv(4096)
                    if not data:
                        break
                    answer += data
        except OSError:
            return False
        return answer.endswith(b"\r\n\r\n" + self.token.encode())

    def start(self):
        if port_is_open(PORT):
            raise BenchError("port %d is already in use" % PORT)
        p = fresh_dir(self.prefix)
        with open(os.path.join(p, "nginx.conf"), "w") as f:
            f.write(
                "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                "pid %(p)s/nginx.pid;\nerror_log %(p)s/error.log;\n"
                "events { worker_connections 64; }\n"
                "http {\n  access_log %(p)s/access.log;\n"
                "  default_type application/octet-stream;\n"
                "  sendfile on;\n  tcp_nopush on;\n"
                "  client_body_temp_path %(p)s/body;\n  proxy_temp_path %(p)s/proxy;\n"
                "  fastcgi_temp_path %(p)s/fastcgi;\n  uwsgi_temp_path %(p)s/uwsgi;\n"
                "  scgi_temp_path %(p)s/scgi;\n"
                "  server {\n    listen %(h)s:%(port)d;\n    root %(root)s;\n"
                "    location = /quorvel-bench-token { access_log off; return 200 %(token)s; }\n"
                "  }\n}\n"
                % {"p": p, "h": HOST, "port": PORT, "root": self.root, "token": self.token})
        out = open(os.path.join(p, "stderr.txt"), "wb")
        self.process = subprocess.Popen(on_cores(self.cores, [
            NGINX, "-p", p + "/", "-c", os.path.join(p, "nginx.conf"), "-e",
            os.path.join(p, "error.log")]),
            stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
        out.close()
        deadline = time.monotonic() + 10
        while not self.serves_token():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise BenchError("nginx did not start, or another server answers on port %d;"
                                 " see %s" % (PORT, p))
            time.sleep(0.05)
        return self

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        os.killpg(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=5)


def serve(link, directory):
    """Points nginx's root at `directory`, in one step."""
    temporary = link + ".new"
    remove(temporary)
    os.symlink(os.path.abspath(directory), temporary)
    os.replace(temporary, link)


def on_cores(cores, args):
    """`args` run on the given cores only (taskset's list), or on all of
    them when cores is None."""
    return list(args) if cores is None else ["taskset", "-c", cores] + list(args)


def core_sets():
    """nginx's core and the launcher's taskset lists. nginx gets the last
    core to itself; the sets of 2 and 4 cores and "all" (every other core)
    are counted down from the core below it, away from cores 0 and 1, where
    the machine's other programs tend to run. A set that the machine cannot
    give beside nginx's core is left out; on two cores or fewer nothing is
    pinned apart."""
    count = os.cpu_count() or 1
    if count <= 2:
        return None, {"all": None}
    rest = list(range(count - 1))
    sets = {str(k): ",".join(str(c) for c in rest[-k:]) for k in (2, 4) if len(rest) >= k}
    sets["all"] = ",".join(str(c) for c in rest)
    return str(count - 1), sets


def timed(args, cwd=None):
    """Wall seconds of one whole process (start and end included), and what
    it printed."""
    start = time.monotonic()
    printed = run(args, cwd=cwd)
    return time.monotonic() - start, printed


def curl(urls, out_dir, cores=None):
    """Fetches the URLs with one curl process into out_dir (fresh, so that
    no file is replaced): seconds of transfer (curl's own total per URL,
    summed) and wall seconds of the process."""
    fresh_dir(out_dir)
    args = on_cores(cores, ["curl", "--silent", "--show-error", "--fail"])
    for url in urls:
        args += ["-o", os.path.join(out_dir, url.rsplit("/", 1)[1]), "-w", "%{time_total}\n",
                 url]
    start = time.monotonic()
    printed = run(args)
    wall = time.monotonic() - start
    return sum(float(line) for line in printed.split()), wall


# --------------------------------------------------------------- launcher

class LauncherRun:
    def __init__(self, seconds, code, max_rss_kib, stderr):
        self.seconds = seconds
        self.code = code
        self.max_rss_kib = max_rss_kib
        self.stderr = stderr

    def lines(self):
        return self.stderr.splitlines()


def run_launcher(launcher, folder, log_path, cores=None):
    """One headless launcher run in `folder` (on `cores`, see on_cores):
    wall seconds, exit code, the launcher's own peak resident set and its
    status lines; the started client must leave its mark."""
    marker = os.path.join(folder, "client-started")
    remove(marker)
    rss_file = log_path + ".rss"
    with open(log_path, "wb") as err:
        start = time.monotonic()
        process = subprocess.Popen(on_cores(cores, with_peak_rss([launcher], rss_file)), cwd=folder,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=err, start_new_session=True)
        timer = threading.Timer(LAUNCHER_TIMEOUT, os.killpg, (process.pid, signal.SIGKILL))
        timer.start()
        try:
            code = process.wait()
        finally:
            timer.cancel()
        seconds = time.monotonic() - start
    with open(log_path, "rb") as f:
        text = f.read().decode("latin-1")
    # time's own line ("Command exited with non-zero status") stays out of
    # the status lines; it writes the figure to rss_file.
    result = LauncherRun(seconds, code, read_peak_rss(rss_file) if code == 0 else 0, text)
    if result.code != 0:
        raise BenchError("the launcher ended with %r after %.1fs; see %s" % (
            result.code, seconds, log_path))
    warnings = [line for line in result.lines() if line.startswith(("Warning: ", "Fatal: "))]
    if warnings or not any(line.startswith(RUN_DONE) for line in result.lines()):
        raise BenchError("the launcher run did not go cleanly (%s); see %s" % (
            "; ".join(warnings[:3]) or "no client start", log_path))
    deadline = time.monotonic() + 10
    while not os.path.exists(marker):
        if time.monotonic() > deadline:
            raise BenchError("the client was not started; see %s" % log_path)
        time.sleep(0.02)
    return result


def run_in_terminal(launcher, folder, log_path):
    """One launcher run in a terminal (a pseudo-terminal that script(1)
    makes and reads), so that the launcher draws its panel: wall seconds.
    Its texts are checked in the log file, which the run writes as well."""
    marker = os.path.join(folder, "client-started")
    remove(marker)
    with open(log_path, "wb") as out:
        start = time.monotonic()
        process = subprocess.Popen(["script", "--quiet", "--return", "--command",
                                    shlex.quote(launcher), "/dev/null"], cwd=folder,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                   start_new_session=True)
        timer = threading.Timer(LAUNCHER_TIMEOUT, os.killpg, (process.pid, signal.SIGKILL))
        timer.start()
        try:
            code = process.wait()
        finally:
            timer.cancel()
        seconds = time.monotonic() - start
    with open(os.path.join(folder, "quorvel.bug"), "rb") as f:
        logged = f.read().decode("latin-1").splitlines()
    if code != 0 or not any(line.startswith(RUN_DONE) for line in logged):
        raise BenchError("the launcher run in a terminal did not go cleanly; see %s" % log_path)
    deadline = time.monotonic() + 10
    while not os.path.exists(marker):
        if time.monotonic() > deadline:
            raise BenchError("the client was not started; see %s" % log_path)
        time.sleep(0.02)
    return seconds


def one_archive_release(directory, archive, local, source):
    """A release of the one archive `archive`, whose file `source` is
    hard-linked (no bytes copied) under its local name `local`."""
    fresh_dir(directory)
    os.link(source, os.path.join(directory, local))
    with open(os.path.join(directory, "halvoran.lc"), "w") as f:
        f.write(command_file([archive]))
    return directory


def game_folder(path):
    fresh_dir(path)
    client = os.path.join(path, "client.sh")
    with open(client, "w") as f:
        f.write(CLIENT_SCRIPT)
    os.chmod(client, 0o755)
    return path


# ---------------------------------------------------------------- release

def archive_name(index):
    return "data\\a%02d.pak" % index


def command_file(names):
    """halvoran.lc as quorvel-tool publish writes it."""
    return ("; written by quorvel-tool publish\nserver %s:%d\n" % (HOST, PORT)
            + "".join("win32-x86-update %s\n" % n for n in names) + "run client.sh\n")


def small_files(scale):
    return max(ARCHIVES, int(SMALL_FILES * scale))



def wait_for_packing(jobs, log):
    """Waits for (name, output file, process) jobs, each within the command
    time-out, and fails naming every one that did not end well."""
    failed = []
    for name, out, process in jobs:
        try:
            code = process.wait(timeout=COMMAND_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            code = process.wait()
        out.close()
        if code != 0:
            failed.append(name)
    if failed:
        raise BenchError("packing failed for %s; see %s" % (", ".join(failed), log))

def kept_facts(stamp_path, stamp, paths):
    """The facts that a run with --keep recorded in stamp_path for data made
    with `stamp`, when every one of `paths` is still there; otherwise None,
    and the record is removed."""
    if os.path.exists(stamp_path):
        with open(stamp_path) as f:
            kept = json.load(f)
        if kept.get("stamp") == stamp and all(os.path.exists(p) for p in paths):
            return kept["facts"]
    remove(stamp_path)
    return None


def make_release(bins, work, scale, log):
    """The release sources, the release (archives packed in parallel) and
    the download archives; reused when --keep left them with the same
    sizes. Gives the generator's and the manifest's facts."""
    stamp = {"version": 2, "archives": ARCHIVES, "small_files": small_files(scale), "release_mb": RELEASE_MB * scale,
             "download_mb": DOWNLOAD_MB * scale, "small_mb": SMALL_DOWNLOAD_MB * scale,
             "seed": SEED}
    stamp_path = os.path.join(work, "release.json")
    release = os.path.join(work, "release")
    sources = os.path.join(work, "sources")
    downloads = os.path.join(work, "download")
    facts = kept_facts(stamp_path, stamp, (
        os.path.join(release, "halvoran.lc"), os.path.join(downloads, "download.hva"),
        os.path.join(downloads, "small.hva"), os.path.join(sources, "manifest.txt")))
    if facts is not None:
        say("reusing the release kept in %s" % release)
        return facts
    fresh_dir(sources)
    fresh_dir(downloads)
    content_mb = RELEASE_MB * scale / PACKED_PER_CONTENT
    say("generating %.0f MB of release content in %d directories" % (content_mb, ARCHIVES))
    facts = key_values(run([bins["install_bench"], "generate", sources, str(ARCHIVES),
                            "%.3f" % content_mb, str(SEED), str(small_files(scale))]))
    fresh_dir(release)
    names = [archive_name(i) for i in range(ARCHIVES)]
    say("packing %d archives with quorvel-tool (in parallel) and the download archives" % ARCHIVES)
    jobs = []
    for i, name in enumerate(names):
        local = run([bins["quorvel-tool"], "name", name]).strip()
        out = open(os.path.join(log, "pack-a%02d.txt" % i), "wb")
        jobs.append((name, out, subprocess.Popen(
            [bins["quorvel-tool"], "pack", "--name", name, "--out",
             os.path.join(release, local), "-C", os.path.join(sources, "a%02d" % i), "."],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)))
    for what, megabytes, seed in (("download", DOWNLOAD_MB, SEED + 1),
                                  ("small", SMALL_DOWNLOAD_MB, SEED + 2)):
        out = open(os.path.join(log, "archive-%s.txt" % what), "wb")
        jobs.append((what, out, subprocess.Popen(
            [bins["install_bench"], "archive", os.path.join(downloads, what + ".hva"),
             "bench\\%s.pak" % what, "%.3f" % (megabytes * scale), str(seed)],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)))
    wait_for_packing(jobs, log)
    with open(os.path.join(release, "halvoran.lc"), "w") as f:
        f.write(command_file(names))
    with open(stamp_path, "w") as f:
        json.dump({"stamp": stamp, "facts": facts}, f)
    return facts


def make_tiny_release(bins, work):
    """A release of one archive holding one small file, written by
    quorvel-tool publish: the launcher's resident set without big entries."""
    source = fresh_dir(os.path.join(work, "tiny-source"))
    with open(os.path.join(source, "readme.txt"), "w") as f:
        f.write("tiny release\n")
    out = os.path.join(work, "tiny-release")
    remove(out)
    run([bins["quorvel-tool"], "publish", "--out", out, "--server", "%s:%d" % (HOST, PORT),
         "--run", "client.sh", "--run-outside", "data\\tiny.pak=" + source])
    return out


def check_installed(folder, sources):
    """Every file of the release is in the folder with its size; the first,
    the largest and the last also byte for byte. `sources` is a generated
    DIR or a nested one (see nest): manifest.txt names each file by its path
    in the game folder, and the file of archive NN is sources/aNN/PATH."""
    entries = []
    with open(os.path.join(sources, "manifest.txt")) as f:
        for line in f:
            name, size = line.split()
            entries.append((name, int(size)))
    for name, size in entries:
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or os.path.getsize(path) != size:
            raise BenchError("the install left %s wrong or missing" % path)
    largest = max(entries, key=lambda e: e[1])
    for name, _ in (entries[0], largest, entries[-1]):
        with open(os.path.join(folder, name), "rb") as a, \
                open(os.path.join(sources, os.path.basename(name).split("-", 1)[0], name),
                     "rb") as b:
            if a.read() != b.read():
                raise BenchError("the install wrote %s with other bytes" % name)
    return len(entries)


def grouped_sources(sources, target):
    """Hard links of the generated files in SMALL_UPDATE_ARCHIVES directories,
    each holding the files of as many of the generated directories; the
    directories' names by archive."""
    fresh_dir(target)
    per = ARCHIVES // SMALL_UPDATE_ARCHIVES
    directories = {}
    for k in range(SMALL_UPDATE_ARCHIVES):
        directory = os.path.join(target, "g%02d" % k)
        os.makedirs(directory)
        for a in range(k * per, (k + 1) * per):
            generated = os.path.join(sources, "a%02d" % a)
            for name in os.listdir(generated):
                os.link(os.path.join(generated, name), os.path.join(directory, name))
        directories["data\\g%02d.pak" % k] = directory
    return directories


def pack_release(bins, release, directories, log, tag="small-update"):
    """A release of the archives (name -> source directory) packed by
    quorvel-tool pack in parallel, with halvoran.lc as publish writes it;
    the logs are pack-TAG-NN.txt."""
    fresh_dir(release)
    jobs = []
    for i, (name, directory) in enumerate(directories.items()):
        out = open(os.path.join(log, "pack-%s-%02d.txt" % (tag, i)), "wb")
        jobs.append((name, out, subprocess.Popen(
            [bins["quorvel-tool"], "pack", "--name", name, "--out",
             os.path.join(release, local_name(bins, name)), "-C", directory, "."],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)))
    wait_for_packing(jobs, log)
    with open(os.path.join(release, "halvoran.lc"), "w") as f:
        f.write(command_file(list(directories)))


def leaf_folders(archive, leaf):
    """The folders of leaf folder `leaf` of archive `archive`: 3 to 5 levels,
    ten leaves to a set."""
    depth = 3 + leaf % 3
    return (["zone%02d" % archive, "set%02d" % (leaf // 10)]
            + ["layer%d" % level for level in range(depth - 3)] + ["leaf%03d" % leaf])


def nest(sources, target):
    """The generated files of `sources` (a generate DIR) laid out as a game,
    as hard links (no bytes copied): archive NN's files in target/aNN, in
    leaf folders 3 to 5 levels deep, FILES_PER_LEAF to a leaf, large and
    small ones mixed; target/manifest.txt names each by its path in the game
    folder. Gives the number of leaf folders."""
    fresh_dir(target)
    by_archive = {}
    with open(os.path.join(sources, "manifest.txt")) as f:
        for line in f:
            name, size = line.split()
            by_archive.setdefault(name.split("-", 1)[0], []).append((name, int(size)))
    leaves = 0
    with open(os.path.join(target, "manifest.txt"), "w") as manifest:
        for archive, files in sorted(by_archive.items()):
            count = max(1, (len(files) + FILES_PER_LEAF - 1) // FILES_PER_LEAF)
            made = set()
            for i, (name, size) in enumerate(files):
                folders = leaf_folders(int(archive[1:]), i % count)
                folder = os.path.join(target, archive, *folders)
                if folder not in made:
                    os.makedirs(folder)
                    made.add(folder)
                os.link(os.path.join(sources, archive, name), os.path.join(folder, name))
                manifest.write("%s %d\n" % ("/".join(folders + [name]), size))
            leaves += count
    return leaves


def nested_archives(nested):
    """Archive name -> source directory of a nested DIR's archives."""
    return {archive_name(int(d[1:])): os.path.join(nested, d) for d in sorted(os.listdir(nested))
            if re.fullmatch(r"a\d\d", d)}


def make_nested_releases(bins, work, scale, log):
    """The nested release (the flat release's files in folders, packed
    anew) and the many-files release (NESTED_SMALL_FILES small files in
    folders, in 20 archives) with a tar.gz of the same tree; reused when
    --keep left them with the same sizes. Gives their facts."""
    small_count = max(ARCHIVES, int(NESTED_SMALL_FILES * scale))
    stamp = {"version": 1, "flat": small_files(scale), "release_mb": RELEASE_MB * scale,
             "small_files": small_count, "per_leaf": FILES_PER_LEAF, "seed": SEED}
    stamp_path = os.path.join(work, "nested.json")
    release = os.path.join(work, "release-nested")
    many = os.path.join(work, "release-many")
    tarball = os.path.join(work, "many.tar.gz")
    facts = kept_facts(stamp_path, stamp, (
        os.path.join(release, "halvoran.lc"), os.path.join(many, "halvoran.lc"), tarball))
    if facts is not None:
        say("reusing the nested releases kept in %s" % work)
        return facts
    facts = {}
    say("laying the release's files out in folders and packing them anew")
    nested = os.path.join(work, "sources-nested")
    facts["nested_leaves"] = nest(os.path.join(work, "sources"), nested)
    pack_release(bins, release, nested_archives(nested), log, "nested")
    say("generating %d small files in folders and packing them" % small_count)
    flat = fresh_dir(os.path.join(work, "sources-many-flat"))
    facts.update({"many_" + k: v for k, v in key_values(run([
        bins["install_bench"], "generate", flat, str(ARCHIVES), "0", str(SEED + 4),
        str(small_count)])).items()})
    many_sources = os.path.join(work, "sources-many")
    facts["many_leaves"] = nest(flat, many_sources)
    remove(flat)
    pack_release(bins, many, nested_archives(many_sources), log, "many")
    args = ["tar", "czf", tarball]
    for directory in nested_archives(many_sources).values():
        args += ["-C", directory, "."]
    run(args)
    with open(stamp_path, "w") as f:
        json.dump({"stamp": stamp, "facts": facts}, f)
    return facts


def small_update(bins, work, log, www, access_log):
    """Release 1: the generated sources in SMALL_UPDATE_ARCHIVES archives,
    installed in an empty game folder by the launcher. Release 2: the same
    sources with 1 % of the files made anew (install_bench change hard-links
    the rest), published with quorvel-tool publish --previous; then the
    launcher updates the game to it. Gives the figures; fails when the game
    does not hold the changed files afterwards or the launcher fetched other
    bytes than the tool says a player of release 1 downloads."""
    sources = os.path.join(work, "sources")
    sources2 = os.path.join(work, "sources-2")
    release1 = os.path.join(work, "small-update-1")
    release2 = os.path.join(work, "small-update-2")
    say("release 1 of the small update: the sources in %d archives" % SMALL_UPDATE_ARCHIVES)
    pack_release(bins, release1, grouped_sources(sources, os.path.join(work, "grouped-1")), log)
    serve(www, release1)
    game = game_folder(os.path.join(work, "game-small-update"))
    run_launcher(bins["launcher"], game, os.path.join(log, "launcher-small-update-1.txt"))
    say("release 2: 1 % of the files changed, published with --previous")
    printed = run([bins["install_bench"], "change", sources, sources2, "10", str(SEED + 3)])
    changed = key_values(printed)
    changed_names = [line.split()[1] for line in printed.splitlines()
                     if line.startswith("changed ")]
    remove(release2)
    args = [bins["quorvel-tool"], "publish", "--out", release2, "--previous", release1,
            "--server", "%s:%d" % (HOST, PORT), "--run", "client.sh", "--run-outside"]
    args += ["%s=%s" % item for item in
             grouped_sources(sources2, os.path.join(work, "grouped-2")).items()]
    start = time.monotonic()
    printed = run(args)
    publish_s = time.monotonic() - start
    with open(os.path.join(log, "publish-previous.txt"), "w") as f:
        f.write(printed)
    figures = {}
    for key, pattern in (("claimed", r"^a player with release 1 downloads (\d+) bytes$"),
                         ("whole", r"^a new player downloads (\d+) bytes$")):
        match = re.search(pattern, printed, re.M)
        if match is None:
            raise BenchError("publish --previous did not say what players download; see %s" % log)
        figures[key] = int(match.group(1))
    serve(www, release2)
    logged_before = os.path.getsize(access_log) if os.path.exists(access_log) else 0
    say("the launcher updates the game to release 2")
    result = run_launcher(bins["launcher"], game, os.path.join(log, "launcher-update.txt"))
    check_installed(game, sources2)
    for name in changed_names:
        with open(os.path.join(game, name), "rb") as a, \
                open(os.path.join(sources2, name.split("-", 1)[0], name), "rb") as b:
            if a.read() != b.read():
                raise BenchError("the update left %s with other bytes than release 2's" % name)
    # The launcher fetches an archive whose local copy's header differs and
    # says so of every other one.
    queued = [line.split()[1] for line in open(os.path.join(release2, "halvoran.lc"))
              if line.startswith("win32-x86-update ")]
    skipped = {line[len(SKIPPING):] for line in result.lines() if line.startswith(SKIPPING)}
    fetched = [name for name in queued if name not in skipped]
    fetched_bytes = os.path.getsize(os.path.join(release2, "halvoran.lc")) + sum(
        os.path.getsize(os.path.join(release2, local_name(bins, name))) for name in fetched)
    if fetched_bytes != figures["claimed"]:
        raise BenchError("the launcher fetched %s, %d bytes with halvoran.lc; the tool said %d; "
                         "see %s" % (", ".join(fetched), fetched_bytes, figures["claimed"], log))
    # What nginx sent, header checks included: a check hangs up after 24
    # bytes, but what the socket buffers took by then has been sent.
    entries = []
    deadline = time.monotonic() + 10
    while len(entries) < 1 + len(queued) and time.monotonic() < deadline:
        time.sleep(0.1)
        with open(access_log, "rb") as f:
            f.seek(logged_before)
            entries = re.findall(r'"GET /[^"]*" \d+ (\d+)', f.read().decode("latin-1"))
    remove(game)
    return {"claimed": figures["claimed"], "whole": figures["whole"], "publish_s": publish_s,
            "changed_bytes": changed["changed_bytes"], "changed_files": changed["changed_files"],
            "files": changed["files"], "run": result, "fetched": fetched,
            "nginx_bytes": sum(int(sent) for sent in entries)}


def local_name(bins, archive):
    return run([bins["quorvel-tool"], "name", archive]).strip()


def publish_previous_row(work, small, repeats):
    """publish --previous of the small update beside cat of what it reads:
    every archive of release 1 and every source file of release 2, in one
    stream into /dev/null (the best of `repeats`, right after the publish,
    so the page cache holds both alike)."""
    release1 = os.path.join(work, "small-update-1")
    archives = [os.path.join(release1, name) for name in sorted(os.listdir(release1))
                if name.endswith(".hva")]
    sources = []
    for top, _, names in os.walk(os.path.join(work, "sources-2")):
        sources += [os.path.join(top, name) for name in sorted(names)]
    files = archives + sources
    listed = b"\0".join(name.encode() for name in files)
    cat_s = []
    for _ in range(repeats):
        start = time.monotonic()
        subprocess.run(["xargs", "-0", "cat"], input=listed, stdout=subprocess.DEVNULL,
                       check=True, timeout=COMMAND_TIMEOUT)
        cat_s.append(time.monotonic() - start)
    return Row("publish_previous", "publish --previous of the small update / cat of the files "
               "it reads", small["publish_s"], min(cat_s), "s", "lower", 2.0, "≤ 2",
               "the previous release's %d archives and the new release's %d files, %.0f MB "
               "in all; publish also checks and digests them, writes the patches and copies "
               "the unchanged archives" % (
                   len(archives), len(sources),
                   sum(os.path.getsize(name) for name in files) / 1e6))


# ---------------------------------------------------------------- figures

class Row:
    """One figure of the table. `better` is "higher" (rates: ratio =
    launcher / reference, target a minimum) or "lower" (times and memory:
    ratio = launcher / reference, target a maximum); limit None means that
    no target is set."""

    def __init__(self, key, figure, launcher, reference, unit, better, limit, target_text,
                 note="", chart=True):
        self.key = key
        self.figure = figure
        self.launcher = launcher
        self.reference = reference
        self.unit = unit
        self.better = better
        self.limit = limit
        self.target_text = target_text
        self.note = note
        self.chart = chart

    @property
    def ratio(self):
        if self.reference == 0:
            return None
        return self.launcher / self.reference

    @property
    def met(self):
        if self.limit is None:
            return None
        if self.ratio is None:
            return self.launcher == self.reference
        return self.ratio >= self.limit if self.better == "higher" else self.ratio <= self.limit

    def cells(self):
        def value(v):
            if self.unit == "":
                return "%d" % v
            if v >= 100:
                return "%.0f %s" % (v, self.unit)
            return "%.2f %s" % (v, self.unit) if v < 10 else "%.1f %s" % (v, self.unit)
        ratio = "—" if self.ratio is None else "%.3f" % self.ratio
        met = {None: "—", True: "yes", False: "**NO**"}[self.met]
        return [self.figure, value(self.launcher), value(self.reference), ratio,
                self.target_text, met]

    def as_json(self):
        return {"key": self.key, "figure": self.figure, "launcher": self.launcher,
                "reference": self.reference, "unit": self.unit, "ratio": self.ratio,
                "target": self.target_text, "limit": self.limit, "better": self.better,
                "met": self.met, "note": self.note}


def archive_bench_rows(text):
    """The rows of archive_bench's table (tab-separated after its header)."""
    table = {}
    started = False
    for line in text.splitlines():
        if line.startswith("figure\t"):
            started = True
            continue
        if started and line and not line.startswith("#"):
            cells = line.split("\t")
            table[cells[0]] = cells
    needed = ("verify_MBps", "securefile_MBps", "decipher_MBps", "extract_MBps", "securefile_heap_allocations",
              "securefile_rss_delta_KiB", "extract_heap_peak_KiB", "extract_rss_delta_KiB")
    missing = [n for n in needed if n not in table]
    if missing:
        raise BenchError("archive_bench gave no %s:\n%s" % (", ".join(missing), text))
    value = {k: float(v[1]) for k, v in table.items()}
    reference = {k: float(v[2]) for k, v in table.items() if v[2] not in ("-", "")}
    page = 4.0
    bound = reference["extract_heap_peak_KiB"]
    return [
        Row("verify", "Verify rate: VerifyArchiveFile / bare checksum loop",
            value["verify_MBps"], reference["verify_MBps"], "MB/s", "higher", 0.90, "≥ 0.90",
            "the bare loop is the benchmark's own plain loop (bench/bare_checksum.h), not "
            "the launcher's ArchiveChecksum"),
        Row("securefile", "SecureFile read rate / BF_cfb64_encrypt per segment",
            value["securefile_MBps"], reference["securefile_MBps"], "MB/s", "higher", None, "—"),
        Row("decipher", "Decipher rate: DecipherSegment / BF_cfb64_encrypt, one core",
            value["decipher_MBps"], reference["decipher_MBps"], "MB/s", "higher", 2.5, "≥ 2.5",
            "every 1024-byte segment of archive_bench's body in memory, the two run in turn; "
            "DecipherSegment makes the block encipherments of a segment eight blocks side by "
            "side on the library's key schedule"),
        Row("extract", "Extraction rate / combined rate of its parts",
            value["extract_MBps"], reference["extract_MBps"], "MB/s", "higher", 0.80, "≥ 0.80",
            "the parts are library calls alone: stdio reads and BF_cfb64_encrypt, uncompress, "
            "stdio writes and rename"),
        Row("securefile_allocations", "SecureFile heap allocations during all reads",
            value["securefile_heap_allocations"], 0.0, "", "lower", 0.0, "= 0", chart=False),
        Row("securefile_rss", "SecureFile resident growth during reads / one segment",
            value["securefile_rss_delta_KiB"], reference["securefile_rss_delta_KiB"], "KiB",
            "lower", page, "≤ one page (4 KiB)",
            "resident memory is counted in pages, so one 1 KiB segment shows as at most 4 KiB",
            chart=False),
        Row("extract_heap", "Extract heap peak / largest entry's buffers",
            value["extract_heap_peak_KiB"], bound, "KiB", "lower", (bound + page) / bound,
            "≤ bound + 4 KiB", "the few bytes over are the entry's two path names"),
        Row("extract_rss", "Extract resident growth / largest entry's buffers",
            value["extract_rss_delta_KiB"], bound, "KiB", "lower", 1.01, "≤ 1.01",
            "zlib's inflate state (about 40 KiB) counts here, and the resident figures of one "
            "program vary by up to about 150 KiB between runs (see the download's), so 1 % "
            "(190 KiB) is allowed over the bound"),
    ]


def signed_verify_row(text, megabytes):
    """The row of signed_verify_bench's table."""
    for line in text.splitlines():
        cells = line.split("\t")
        if cells[0] == "signed_verify_s":
            return Row("signed_verify",
                       "Archive check with a release key / without (%d MB)" % megabytes,
                       float(cells[1]), float(cells[2]), "s", "lower", 1.10, "≤ 1.10",
                       "the SHA-256 rides on the checksum's read: one pass over the file")
    raise BenchError("signed_verify_bench gave no signed_verify_s:\n%s" % text)


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


# ------------------------------------------------------------------ report

def write_chart(rows, out_dir):
    """ratios.png: one bar per figure that has a ratio and a target, green
    when met and red when not, with the target as a black bar across it."""
    shown = [r for r in rows if r.chart and r.ratio is not None and r.limit is not None]
    data = os.path.join(out_dir, "ratios.dat")
    with open(data, "w") as f:
        f.write("# index ratio limit met label\n")
        for i, r in enumerate(shown):
            colour = 0x2E9E4F if r.met else 0xD03A2F
            f.write('%d %.4f %.4f %d "%s" "%s"\n' % (
                i, r.ratio, r.limit, colour, r.key.replace("_", " "),
                ("≥" if r.better == "higher" else "≤") + "%.3g" % r.limit))
    top = max([1.5] + [max(r.ratio, r.limit) * 1.18 for r in shown])
    script = os.path.join(out_dir, "ratios.gp")
    with open(script, "w") as f:
        f.write(
            'set terminal pngcairo size 1400,760 font "DejaVu Sans,12"\n'
            'set output "%(png)s"\n'
            'set title "quorvel benchmarks: launcher / reference (green: target met, red: missed;'
            ' black bar: target)" font ",14"\n'
            'set ylabel "ratio"\n'
            'set yrange [0:%(top).2f]\n'
            'set xrange [-0.6:%(right).1f]\n'
            'set grid ytics lc rgb "#dddddd"\n'
            'set style fill solid 0.85 border lc rgb "#444444"\n'
            'set boxwidth 0.6\n'
            'set xtics rotate by -30 left nomirror font ",11"\n'
            'set bmargin 7\n'
            'set key off\n'
            'plot "%(data)s" using 1:2:4:xtic(5) with boxes lc rgb variable, \\\n'
            '     "" using ($1-0.4):3:(0.8):(0) with vectors nohead lw 4 lc rgb "black", \\\n'
            '     "" using 1:($2/2):(sprintf("%%.3f", $2)) with labels font ",12:Bold" '
            'tc rgb "white", \\\n'
            '     "" using ($1+0.42):3:6 with labels left offset 0,0.6 font ",9" tc rgb "#333333"\n'
            % {"png": os.path.join(out_dir, "ratios.png"), "top": top,
               "right": len(shown) + 0.1, "data": data})
    run(["gnuplot", script])


def write_report(out_dir, rows, info, runs, facts):
    lines = ["# quorvel benchmark report", ""]
    lines.append("Release build, one run of `scripts/bench` on %s (%d cores, load average "
                 "%.1f at the start). Each timing is the best of its repeats; rates are in "
                 "10^6 bytes per second." % (info["host"], info["cores"], info["load"]))
    lines += ["", "| figure | launcher | reference | ratio | target | met? |",
              "|---|---|---|---|---|---|"]
    for r in rows:
        lines.append("| " + " | ".join(r.cells()) + " |")
    missed = [r for r in rows if r.met is False]
    lines += ["", "Targets met: %d of %d." % (
        sum(1 for r in rows if r.met), sum(1 for r in rows if r.met is not None))]
    if missed:
        lines.append("Missed: " + ", ".join(r.figure for r in missed) + ".")
    lines += ["", "![ratios](ratios.png)", "", "## Notes", ""]
    for r in rows:
        if r.note:
            lines.append("- %s: %s." % (r.figure, r.note))
    lines += ["", "## Parts and runs measured in this run", "", "| item | value |", "|---|---|"]
    for name, value in info["details"]:
        lines.append("| %s | %s |" % (name, value))
    lines += ["", "Launcher runs (seconds, peak resident KiB):", ""]
    for name, results in runs.items():
        lines.append("- %s: %s" % (name, ", ".join(
            "%.2f s / %d KiB" % (r.seconds, r.max_rss_kib) for r in results)))
    lines += ["", "Release: %d archives, %.1f MB of archives, %.1f MB of content in %d entries "
              "(%d zlib, %d raw); largest entry %s with %.1f MB of buffers." % (
                  facts["archives"], facts["archive_bytes"] / 1e6, facts["content_bytes"] / 1e6,
                  facts["entries"], facts["zlib_entries"], facts["entries"] - facts["zlib_entries"],
                  facts["largest_entry_name"], facts["largest_entry_buffers"] / 1e6), ""]
    with open(os.path.join(out_dir, "report.md"), "w") as f:
        f.write("\n".join(lines))


# -------------------------------------------------------------------- main

def main(argv):
    args = argv[1:]
    if not args or args[0] in ("-h", "--help") or len(args) < 2:
        print(__doc__.strip())
        return 0 if args and args[0] in ("-h", "--help") else 2
    build, out_dir = (os.path.abspath(a) for a in args[:2])
    keep = False
    scale = 1.0
    repeats = 2
    rest = args[2:]
    while rest:
        option = rest.pop(0)
        if option == "--keep":
            keep = True
        elif option in ("--scale", "--repeats") and rest:
            value = rest.pop(0)
            if option == "--scale":
                scale = float(value)
            else:
                repeats = int(value)
        else:
            print("unknown argument %s (try --help)" % option)
            return 2
    if not 0 < scale <= 1 or repeats < 1:
        print("--scale must be in (0, 1] and --repeats at least 1")
        return 2

    bins = {
        "archive_bench": os.path.join(build, "bench", "archive_bench"),
        "signed_verify_bench": os.path.join(build, "bench", "signed_verify_bench"),
        "download_bench": os.path.join(build, "bench", "download_bench"),
        "install_bench": os.path.join(build, "bench", "install_bench"),
        "launcher": os.path.join(build, "bench", "quorvel-bench"),
        "keyed launcher": os.path.join(build, "bench", "quorvel-bench-signed"),
        "quorvel-tool": os.path.join(build, "quorvel-tool"),
    }
    missing = [p for p in bins.values() if not os.access(p, os.X_OK)]
    missing += [p for p in (NGINX, TIME, shutil.which("curl") or "curl", shutil.which("gnuplot")
                            or "gnuplot") if not os.access(p, os.X_OK)]
    if missing:
        print("missing programs: " + " ".join(missing))
        return 2

    work = os.path.join(out_dir, "work")
    log = fresh_dir(os.path.join(out_dir, "logs"))
    os.makedirs(work, exist_ok=True)
    for stale in ("report.md", "ratios.png", "results.json"):
        remove(os.path.join(out_dir, stale))
    info = {"host": os.uname().nodename, "cores": os.cpu_count(), "load": os.getloadavg()[0],
            "details": []}
    details = info["details"]
    runs = {}
    nginx_core, sets = core_sets()
    two = sets.get("2")
    nginx = Nginx(os.path.join(work, "nginx"), os.path.join(work, "www"), nginx_core)
    details.append(("cores (taskset)", "nginx %s; %s" % (nginx_core or "unpinned", "; ".join(
        "%s: %s" % (k, v or "unpinned") for k, v in sets.items()))))
    try:
        # --- archive code
        megabytes = max(1, int(ARCHIVE_BENCH_MB * scale))
        say("archive_bench on a %d MB archive" % megabytes)
        text = run([bins["archive_bench"], work, str(megabytes), str(repeats)],
                   rss_file=os.path.join(log, "archive_bench.rss"))
        with open(os.path.join(log, "archive_bench.txt"), "w") as f:
            f.write(text)
        rows = archive_bench_rows(text)
        for line in text.splitlines():
            cells = line.split("\t")
            if cells[0].startswith("part_"):
                details.append(("archive_bench %s (%d MB archive)" % (cells[0], megabytes),
                                cells[1]))

        # --- the archive check with a release key and without
        megabytes = max(1, int(SIGNED_VERIFY_MB * scale))
        say("signed_verify_bench on a %d MB archive" % megabytes)
        text = run([bins["signed_verify_bench"], work, str(megabytes), str(max(3, repeats))])
        with open(os.path.join(log, "signed_verify_bench.txt"), "w") as f:
            f.write(text)
        rows.append(signed_verify_row(text, megabytes))

        # --- data
        release = os.path.join(work, "release")
        release_facts = make_release(bins, work, scale, log)
        nested_facts = make_nested_releases(bins, work, scale, log)
        details.append(("layouts", "nested: the release's files in %d leaf folders 3 to 5 "
                        "deep; many small files: %d files of %d bytes in %d leaf folders" % (
                            nested_facts["nested_leaves"], nested_facts["many_files"],
                            nested_facts["many_content_bytes"], nested_facts["many_leaves"])))
        tiny = make_tiny_release(bins, work)
        dl_dir = os.path.join(work, "download")
        www = os.path.join(work, "www")
        serve(www, dl_dir)
        nginx.start()
        say("nginx serving on %s:%d" % (HOST, PORT))

        # --- download: the launcher's code and curl, the same URL, in turn
        size = os.path.getsize(os.path.join(dl_dir, "download.hva"))
        url = "http://%s:%d/download.hva" % (HOST, PORT)
        launcher_s, curl_s, rss = [], [], {"download.hva": [], "small.hva": []}
        bare_s = {1024: [], 16384: []}
        say("downloading %.0f MB: download_bench, the bare loop and curl, %d times each" % (
            size / 1e6, repeats + 1))
        for _ in range(repeats + 1):
            for receive in bare_s:
                target = fresh_dir(os.path.join(work, "fetch"))
                got = key_values(run([bins["install_bench"], "fetch", "%s:%d" % (HOST, PORT),
                                      "download.hva", str(receive)], cwd=target))
                if got.get("bytes") != size:
                    raise BenchError("install_bench fetch got %r bytes" % got.get("bytes"))
                bare_s[receive].append(got["seconds"])
            for name in ("download.hva", "small.hva"):
                target = fresh_dir(os.path.join(work, "fetch"))
                rss_file = os.path.join(log, "download_bench.rss")
                got = key_values(run([bins["download_bench"], "%s:%d" % (HOST, PORT), name],
                                     cwd=target, rss_file=rss_file))
                if got.get("bytes") != os.path.getsize(os.path.join(dl_dir, name)):
                    raise BenchError("download_bench fetched %r bytes of %s" % (
                        got.get("bytes"), name))
                rss[name].append(read_peak_rss(rss_file))
                if name == "download.hva":
                    launcher_s.append(got["seconds"])
            transfer, _ = curl([url], os.path.join(work, "fetch"))
            curl_s.append(transfer)
        remove(os.path.join(work, "fetch"))
        rows.append(Row("download", "Download rate: DownloadWithRetry / curl, same URL",
                        size / min(launcher_s) / 1e6, size / min(curl_s) / 1e6, "MB/s",
                        "higher", 0.90, "≥ 0.90",
                        "both write into a directory where the file is not yet present"))
        rows.append(Row("download_design", "Download rate: DownloadWithRetry / the design's bare "
                        "loop", size / min(launcher_s) / 1e6, size / min(bare_s[1024]) / 1e6,
                        "MB/s", "higher", None, "—",
                        "the bare loop (install_bench fetch) is the design and nothing else: a "
                        "wait and a 1024-byte receive per chunk, each chunk written with stdio, "
                        "through the same socket layer; the same loop with 16 KiB receives ran "
                        "at %.0f MB/s (%.2f of curl)" % (
                            size / min(bare_s[16384]) / 1e6, min(curl_s) / min(bare_s[16384]))))
        tls = tls_bench.measure(build, os.path.join(work, "tls"), max(1, round(size / 1e6)),
                                repeats + 1)
        rows.append(Row("download_tls", "Download rate over TLS: DownloadWithRetry / curl, same "
                        "file and cipher", tls[0], tls[1], "MB/s", "higher", 0.85, "≥ 0.85",
                        "TLS 1.3 with %s only, nginx on loopback" % tls_bench.CIPHER))
        small = os.path.getsize(os.path.join(dl_dir, "small.hva"))
        rows.append(Row("download_rss", "Download peak resident: %.0f MB / %.1f MB file" % (
            size / 1e6, small / 1e6), max(rss["download.hva"]), max(rss["small.hva"]), "KiB",
            "lower", 1.05, "≤ 1.05 (no growth)",
            "the highest of the repeats of each; the resident set varies by about 100 KiB "
            "between runs of the same program"))
        details.append(("download_bench runs of %.0f MB (s)" % (size / 1e6),
                        ", ".join("%.3f" % s for s in launcher_s)))
        details.append(("curl runs of the same URL (s)", ", ".join("%.3f" % s for s in curl_s)))
        for receive, seconds in bare_s.items():
            details.append(("bare loop runs, %d-byte receives (s)" % receive,
                            ", ".join("%.3f" % s for s in seconds)))

        # --- the parts of an installation, on the release itself
        say("measuring the parts of an installation on the release")
        parts = key_values(run([bins["install_bench"], "parts", release,
                                os.path.join(work, "parts"), str(repeats)]))
        remove(os.path.join(work, "parts"))
        body_mb = parts["body_bytes"] / 1e6
        for key, what, amount in (("checksum_s", "bare checksum loop", body_mb),
                                  ("decipher_s", "decipher (BF_cfb64_encrypt)", body_mb),
                                  ("inflate_s", "inflate (uncompress; rate of stored bytes)",
                                   parts["zlib_stored_bytes"] / 1e6),
                                  ("write_s", "write (stdio, rename)",
                                   parts["content_bytes"] / 1e6)):
            details.append(("release part: %s" % what, "%.2f s, %.1f MB/s" % (
                parts[key], amount / parts[key])))

        serve(www, release)
        urls = ["http://%s:%d/%s" % (HOST, PORT, n) for n in sorted(os.listdir(release))
                if n.endswith(".hva")]
        say("curl of the release's %d archives, %d times" % (len(urls), repeats))
        curl_release = [curl(urls, os.path.join(work, "fetch"), sets["all"])[1]
                        for _ in range(repeats)]
        remove(os.path.join(work, "fetch"))
        details.append(("curl of all %d archives, wall (s)" % len(urls),
                        ", ".join("%.3f" % s for s in curl_release)))

        # --- launcher runs: tiny release (memory baseline), cold, warm
        say("launcher run on a release of one tiny archive (memory baseline)")
        serve(www, tiny)
        runs["tiny release, cold"] = [run_launcher(
            bins["launcher"], game_folder(os.path.join(work, "game-tiny")),
            os.path.join(log, "launcher-tiny.txt")) for _ in range(repeats)]
        serve(www, release)
        game = os.path.join(work, "game")
        runs["cold install"] = []
        for i in range(repeats):
            say("cold install %d of %d" % (i + 1, repeats))
            result = run_launcher(bins["launcher"], game_folder(game),
                                  os.path.join(log, "launcher-cold%d.txt" % (i + 1)), sets["all"])
            runs["cold install"].append(result)
        entries = check_installed(game, os.path.join(work, "sources"))
        runs["cold install, 2 cores"] = []
        for i in range(repeats):
            say("cold install on 2 cores %d of %d" % (i + 1, repeats))
            result = run_launcher(bins["launcher"], game_folder(game),
                                  os.path.join(log, "launcher-cold2-%d.txt" % (i + 1)), two)
            runs["cold install, 2 cores"].append(result)
        check_installed(game, os.path.join(work, "sources"))
        curl_release_2 = [curl(urls, os.path.join(work, "fetch"), two)[1]
                          for _ in range(repeats)]
        remove(os.path.join(work, "fetch"))
        details.append(("curl of all %d archives on 2 cores, wall (s)" % len(urls),
                        ", ".join("%.3f" % s for s in curl_release_2)))

        # --- the layouts on 2, 4 and all cores: the flat release (2 and all
        # measured above), the nested one, its parallel floor (install_bench
        # floor, a whole process on the same cores) and curl of it
        if "4" in sets:
            runs["cold install, 4 cores"] = []
            for i in range(repeats):
                say("cold install on 4 cores %d of %d" % (i + 1, repeats))
                runs["cold install, 4 cores"].append(run_launcher(
                    bins["launcher"], game_folder(game),
                    os.path.join(log, "launcher-cold4-%d.txt" % (i + 1)), sets["4"]))
            check_installed(game, os.path.join(work, "sources"))
        nested_release = os.path.join(work, "release-nested")
        nested_sources = os.path.join(work, "sources-nested")
        nested_urls = ["http://%s:%d/%s" % (HOST, PORT, n)
                       for n in sorted(os.listdir(nested_release)) if n.endswith(".hva")]
        nested_game = os.path.join(work, "game-nested")
        floor_out = os.path.join(work, "floor")
        floor_s, nested_curl_s = {}, {}
        serve(www, nested_release)
        for label, cores in sets.items():
            key = "nested cold install, %s cores" % label
            runs[key], floor_s[label], nested_curl_s[label] = [], [], []
            for i in range(repeats):
                say("%s %d of %d" % (key, i + 1, repeats))
                runs[key].append(run_launcher(
                    bins["launcher"], game_folder(nested_game),
                    os.path.join(log, "launcher-nested-%s-%d.txt" % (label, i + 1)), cores))
                fresh_dir(floor_out)
                floor_s[label].append(timed(on_cores(cores, [
                    bins["install_bench"], "floor", nested_release, floor_out,
                    str(len(cores.split(",")) if cores else os.cpu_count())]))[0])
                nested_curl_s[label].append(curl(nested_urls, os.path.join(work, "fetch"),
                                                 cores)[1])
            details.append(("nested release on %s cores: floor, curl (s)" % label, "%s; %s" % (
                ", ".join("%.3f" % t for t in floor_s[label]),
                ", ".join("%.3f" % t for t in nested_curl_s[label]))))
        check_installed(nested_game, nested_sources)
        check_installed(floor_out, nested_sources)
        remove(floor_out)
        remove(nested_game)
        remove(os.path.join(work, "fetch"))
        # The flat release's floor on all cores, in place of a one-core sum.
        fresh_dir(floor_out)
        flat_floor_s = min(timed(on_cores(sets["all"], [
            bins["install_bench"], "floor", release, floor_out,
            str(len(sets["all"].split(",")) if sets["all"] else os.cpu_count())]))[0]
            for _ in range(repeats))
        remove(floor_out)

        # --- many small files in folders: the launcher and tar xzf of the
        # same tree, on 4 cores (all where there are fewer)
        many_cores = sets.get("4", sets["all"])
        many_game = os.path.join(work, "game-many")
        serve(www, os.path.join(work, "release-many"))
        runs["many small files, cold"] = []
        tar_s = []
        for i in range(repeats):
            say("cold install of %d small files in folders, %d of %d" % (
                nested_facts["many_files"], i + 1, repeats))
            runs["many small files, cold"].append(run_launcher(
                bins["launcher"], game_folder(many_game),
                os.path.join(log, "launcher-many-%d.txt" % (i + 1)), many_cores))
            untar = fresh_dir(os.path.join(work, "untar"))
            tar_s.append(timed(on_cores(many_cores, [
                "tar", "xzf", os.path.join(work, "many.tar.gz"), "-C", untar]))[0])
        check_installed(many_game, os.path.join(work, "sources-many"))
        check_installed(os.path.join(work, "untar"), os.path.join(work, "sources-many"))
        remove(many_game)
        remove(os.path.join(work, "untar"))
        details.append(("tar xzf of the %d small files (s)" % nested_facts["many_files"],
                        ", ".join("%.3f" % t for t in tar_s)))
        serve(www, release)
        for cores, key in ((sets["all"], "warm launch"), (two, "warm launch, 2 cores")):
            runs[key] = []
            for i in range(repeats):
                say("%s %d of %d" % (key, i + 1, repeats))
                result = run_launcher(bins["launcher"], game,
                                      os.path.join(log, "launcher-%s%d.txt" % (
                                          key.replace(" ", "").replace(",", "-"), i + 1)), cores)
                skipped = sum(1 for line in result.lines()
                              if line.startswith("Existing file matches download.  Skipping "))
                kept = sum(1 for line in result.lines() if line.startswith(KEPT))
                extracted = sum(1 for line in result.lines() if line.startswith("Extracting - "))
                if skipped != ARCHIVES or kept != ARCHIVES or extracted != 0:
                    raise BenchError("the warm launch skipped the download of %d and the "
                                     "extraction of %d of %d archives and extracted %d entries"
                                     % (skipped, kept, ARCHIVES, extracted))
                runs[key].append(result)
        # --- the keyed warm launch: the release signed with the tests' key
        # (links to the same archives), installed once by the keyed
        # launcher, which records the signed digests it verified.
        keyed = os.path.join(work, "release-keyed")
        remove(keyed)
        shutil.copytree(release, keyed, copy_function=os.link)
        run([bins["quorvel-tool"], "sign", RELEASE_KEY, keyed])
        serve(www, keyed)
        say("keyed launch that records the signed digests")
        run_launcher(bins["keyed launcher"], game, os.path.join(log, "launcher-keyed-first.txt"),
                     sets["all"])
        runs["keyed warm launch"] = []
        for i in range(repeats):
            say("keyed warm launch %d of %d" % (i + 1, repeats))
            result = run_launcher(bins["keyed launcher"], game,
                                  os.path.join(log, "launcher-keyed-warm%d.txt" % (i + 1)),
                                  sets["all"])
            kept = sum(1 for line in result.lines() if line.startswith(KEPT))
            extracted = sum(1 for line in result.lines() if line.startswith("Extracting - "))
            if kept != ARCHIVES or extracted != 0:
                raise BenchError("the keyed warm launch kept %d of %d archives and extracted %d "
                                 "entries" % (kept, ARCHIVES, extracted))
            runs["keyed warm launch"].append(result)
        serve(www, release)
        remove(keyed)
        check_installed(game, os.path.join(work, "sources"))
        manifest = os.path.join(work, "sources", "manifest.txt")
        # The scan is timed whole, as a process, as the launcher is.
        scan_s = {}
        for label, cores in (("all", sets["all"]), ("2", two)):
            scan_dir = fresh_dir(os.path.join(work, "scan"))
            scan_s[label] = min(timed(on_cores(cores, [
                bins["install_bench"], "scan", game, manifest, "%s:%d" % (HOST, PORT)]),
                cwd=scan_dir)[0] for _ in range(repeats))
        remove(os.path.join(work, "scan"))
        details.append(("stat scan of the %d installed files + one fetch of halvoran.lc, "
                        "whole process (s)" % entries, "%.4f all cores, %.4f on 2 cores" % (
                            scan_s["all"], scan_s["2"])))

        # --- one installed file changed: the launcher restores it
        largest = int(parts["largest_entry_name"].split("-", 1)[0][1:])
        with open(manifest) as f:
            changed = [line.split()[0] for line in f
                       if line.startswith("a%02d-small" % largest)][0]
        runs["warm launch, one file changed"] = []
        entry_s = []
        # The files a run replaces are on disk, as for the reference below.
        for i in range(repeats):
            say("warm launch with %s changed, %d of %d" % (changed, i + 1, repeats))
            os.sync()
            with open(os.path.join(game, changed), "ab") as f:
                f.write(b"changed by the player\n")
            result = run_launcher(bins["launcher"], game,
                                  os.path.join(log, "launcher-changed%d.txt" % (i + 1)),
                                  sets["all"])
            kept = sum(1 for line in result.lines() if line.startswith(KEPT))
            restored = ("Extracting - " + changed) in result.lines()
            if kept != ARCHIVES - 1 or not restored:
                raise BenchError("the launch after a change kept %d archives and %s %s" % (
                    kept, "restored" if restored else "did not restore", changed))
            runs["warm launch, one file changed"].append(result)
            # The reference, in turn with the launcher: the same file changed
            # and restored by the extraction of its entry alone.
            os.sync()
            with open(os.path.join(game, changed), "ab") as f:
                f.write(b"changed by the player\n")
            entry_s.append(timed(on_cores(sets["all"], [
                bins["install_bench"], "entry", os.path.join(release, local_name(
                    bins, archive_name(largest))), archive_name(largest), changed,
                os.path.join(game, changed)]))[0])
        check_installed(game, os.path.join(work, "sources"))
        details.append(("extraction of %s's entry alone, whole process (s)" % changed,
                        ", ".join("%.4f" % t for t in entry_s)))

        # --- a small update: the next release with 1 % of its files changed,
        # published against this one, and the installed game updated to it
        small = small_update(bins, work, log, www, os.path.join(work, "nginx", "access.log"))
        runs["small update"] = [small["run"]]
        rows.append(Row("small_update", "Small update, 1 % of the files changed: bytes a "
                        "release-1 player downloads / bytes changed", small["claimed"] / 1e6,
                        small["changed_bytes"] / 1e6, "MB", "lower", 1.20, "≤ 1.20",
                        "release 1 holds the release's files in %d archives (20 would leave "
                        "no room for a patch: the launcher takes at most 20); release 2 keeps "
                        "its sources but for %d of %d files (made anew, same kind and size), "
                        "published with quorvel-tool publish --previous; the bytes are what the tool says a player of release 1 "
                        "downloads (halvoran.lc and every archive whose local copy differs), "
                        "and just what the launcher fetched when it updated the installed game; "
                        "a new player downloads %.1f MB" % (
                            SMALL_UPDATE_ARCHIVES, small["changed_files"], small["files"],
                            small["whole"] / 1e6)))
        rows.append(publish_previous_row(work, small, repeats))
        details.append(("small update: quorvel-tool publish --previous (s)",
                        "%.1f" % small["publish_s"]))
        details.append(("small update: archives the launcher fetched",
                        ", ".join(small["fetched"]) or "none"))
        details.append(("small update: bytes nginx sent, header checks included (MB)",
                        "%.1f" % (small["nginx_bytes"] / 1e6)))

        # --- memory against the release's size: one archive, the one that
        # holds the largest entry
        local = run([bins["quorvel-tool"], "name", archive_name(largest)]).strip()
        serve(www, one_archive_release(os.path.join(work, "subset"), archive_name(largest),
                                       local, os.path.join(release, local)))
        say("cold install of the one archive that holds the largest entry")
        runs["one-archive release, cold"] = [run_launcher(
            bins["launcher"], game_folder(os.path.join(work, "game-subset")),
            os.path.join(log, "launcher-subset%d.txt" % (i + 1))) for i in range(repeats)]
        # The same archive's full path with its local copy in place: verify
        # and extract, what a changed file costs at most. The files it
        # replaces are first written to disk: a file the cold install left
        # only in the page cache is dropped for nothing when replaced, which
        # made the first of these runs 10-20 % faster than the others and than
        # any launch that replaces files written earlier, as the changed
        # file's launch does.
        os.sync()
        runs["one archive, verify and extract"] = []
        for i in range(repeats):
            remove(os.path.join(work, "game-subset", "quorvel.state"))
            result = run_launcher(bins["launcher"], os.path.join(work, "game-subset"),
                                  os.path.join(log, "launcher-subset-again%d.txt" % (i + 1)))
            if not any(line.startswith("Extracting - ") for line in result.lines()):
                raise BenchError("the full path of %s extracted nothing" % archive_name(largest))
            runs["one archive, verify and extract"].append(result)
        remove(os.path.join(work, "game-subset"))

        # --- the panel's cost: the 512 MB archive installed headless and in
        # a terminal, where the launcher draws its panel
        dl_local = run([bins["quorvel-tool"], "name", "bench\\download.pak"]).strip()
        serve(www, one_archive_release(os.path.join(work, "dl-release"), "bench\\download.pak",
                                       dl_local, os.path.join(dl_dir, "download.hva")))
        say("install of the %.0f MB archive headless and in a terminal" % (size / 1e6))
        folder = os.path.join(work, "game-panel")
        panel_headless = run_launcher(bins["launcher"], game_folder(folder),
                                      os.path.join(log, "launcher-headless.txt")).seconds
        panel_terminal = run_in_terminal(bins["launcher"], game_folder(folder),
                                         os.path.join(log, "launcher-terminal.txt"))
        remove(folder)
    finally:
        nginx.stop()
        if not keep:
            remove(work)

    cold = min(r.seconds for r in runs["cold install"])
    warm = min(r.seconds for r in runs["warm launch"])
    download = min(curl_release)
    best = {k: min(r.seconds for r in v) for k, v in runs.items()}
    rows.append(Row("warm_scan", "Warm launch / stat scan of the installed files + one fetch "
                    "of halvoran.lc", warm, scan_s["all"], "s", "lower", 3.0, "≤ 3.0",
                    "%d installed files in 20 archives; the scan is install_bench scan, timed "
                    "whole as a process as the launcher is" % entries))
    rows.append(Row("warm_scan_2", "Warm launch / the same scan, both on 2 cores",
                    best["warm launch, 2 cores"], scan_s["2"], "s", "lower", 3.0, "≤ 3.0",
                    "taskset -c %s" % two))
    rows.append(Row("warm_cold", "Warm launch / cold install", warm, cold, "s", "lower", 0.02,
                    "≤ 0.02"))
    rows.append(Row("keyed_warm", "Keyed warm launch / unsigned warm launch",
                    best["keyed warm launch"], warm, "s", "lower", 1.3, "≤ 1.3",
                    "the same folder and release, signed; no entry extracted"))
    rows.append(Row("changed_file", "Warm launch with one file changed / extraction of that "
                    "file's entry alone", best["warm launch, one file changed"], min(entry_s),
                    "s", "lower", 3.0, "≤ 3",
                    "the reference is install_bench entry, a whole process on the same cores: "
                    "the entry table walked from the segments that hold its headers, the one "
                    "entry deciphered (the library), inflated and written; the launcher's full "
                    "path of that one archive (verify and extract all of it) took %.2f s" % (
                        best["one archive, verify and extract"])))
    rows.append(Row("cold_curl", "Cold install, flat / curl of the same archives, all cores",
                    cold, download, "s", "lower", 2.0 if info["cores"] >= 4 else None,
                    "≤ 2.0 (4 or more cores)", "taskset -c %s, both" % sets["all"]))
    rows.append(Row("cold_curl_2", "Cold install, flat / curl of the same archives, 2 cores",
                    best["cold install, 2 cores"], min(curl_release_2), "s", "lower", None, "—",
                    "taskset -c %s, both; no target" % two))
    rows.append(Row("cold_floor", "Cold install, flat / parallel floor, all cores", cold,
                    flat_floor_s, "s", "lower", None, "—",
                    "the floor (install_bench floor) checks, deciphers with the library, "
                    "inflates and writes every entry on the same cores, from the page cache; "
                    "no download"))
    # The layouts on each core set: nested against its floor, the flat
    # release and curl of it.
    flat_by_set = {"all": runs["cold install"], "2": runs.get("cold install, 2 cores"),
                   "4": runs.get("cold install, 4 cores")}
    curl_targets = {"4": 3.0, "all": 1.5}
    for label, cores in sets.items():
        nested = best["nested cold install, %s cores" % label]
        where = "taskset -c %s, both; nginx on core %s" % (cores, nginx_core)
        rows.append(Row("nested_floor_%s" % label, "Cold install, nested / parallel floor, "
                        "%s cores" % label, nested, min(floor_s[label]), "s", "lower",
                        1.15 if label != "all" else None,
                        "≤ 1.15" if label != "all" else "—", where))
        if flat_by_set.get(label):
            rows.append(Row("nested_flat_%s" % label, "Cold install, nested / flat (same "
                            "bytes), %s cores" % label, nested,
                            min(r.seconds for r in flat_by_set[label]), "s", "lower", 1.1,
                            "≤ 1.1", where))
        limit = curl_targets.get(label)
        rows.append(Row("nested_curl_%s" % label, "Cold install, nested / curl of the same "
                        "archives, %s cores" % label, nested, min(nested_curl_s[label]), "s",
                        "lower", limit, "≤ %.1f" % limit if limit else "—", where))
    rows.append(Row("many_tar", "Cold install, %d small files in folders / tar xzf of the same "
                    "tree" % nested_facts["many_files"], best["many small files, cold"],
                    min(tar_s), "s", "lower", 1.5, "≤ 1.5",
                    "taskset -c %s, both; %d leaf folders in 20 archives" % (
                        many_cores, nested_facts["many_leaves"])))
    rows.append(Row("archive_path", "Install of the %.0f MB archive (download, check, extract) "
                    "/ curl of it" % (size / 1e6), panel_headless, min(curl_s), "s", "lower",
                    None, "—", "the launcher headless, one run, against curl's download of the "
                    "same URL; the download row times the download alone"))
    verify, decipher = parts["checksum_s"], parts["decipher_s"]
    inflate, write = parts["inflate_s"], parts["write_s"]
    rows.append(Row("warm_launch", "Warm launch time / verify + decipher + inflate + write",
                    warm, verify + decipher + inflate + write, "s", "lower", 1.30, "≤ 1.30 *",
                    "* issue 7 sets no target for the warm launch; the cold install's 1.30 is "
                    "applied"))
    baseline = max(r.max_rss_kib for r in runs["tiny release, cold"])
    bound = baseline + parts["largest_entry_buffers"] / 1024.0
    for key, name in (("cold_rss", "cold install"), ("warm_rss", "warm launch")):
        rows.append(Row(key, "Peak resident, %s / tiny-release run + largest entry" % name,
                        max(r.max_rss_kib for r in runs[name]), bound, "KiB", "lower", 1.0,
                        "≤ 1.00",
                        "bound: the launcher's own peak on a release of one tiny archive "
                        "(%d KiB) plus the stored and unpacked size of the largest entry "
                        "(%s, %.0f KiB)" % (baseline, parts["largest_entry_name"],
                                            parts["largest_entry_buffers"] / 1024.0)
                        if key == "cold_rss" else "the same bound"))
    entry_bound = (2 * release_facts["largest_file_bytes"] + 64 * 1024 * 1024) / 1024.0
    rows.append(Row("entry_rss", "Peak resident, cold install / (2 × largest entry + 64 MiB)",
                    max(r.max_rss_kib for r in runs["cold install"]), entry_bound, "KiB",
                    "lower", 1.0, "≤ 1.00", "largest entry %d bytes" % release_facts["largest_file_bytes"]))
    rows.append(Row("growth_rss", "Peak resident, cold install: 20 archives / the one archive "
                    "with the largest entry", max(r.max_rss_kib for r in runs["cold install"]),
                    max(r.max_rss_kib for r in runs["one-archive release, cold"]), "KiB",
                    "lower", 1.05, "≤ 1.05 (no growth)",
                    "the same launcher on a release of only %s, the archive that holds the "
                    "largest entry" % archive_name(largest)))
    rows.append(Row("terminal", "Install of the %.0f MB archive: in a terminal / headless" % (
        size / 1e6), panel_terminal, panel_headless, "s", "lower", None, "—",
        "in a terminal the launcher draws its panel; one run each"))
    details.append(("tiny-release launcher runs, peak resident (KiB)",
                    ", ".join("%d" % r.max_rss_kib for r in runs["tiny release, cold"])))

    write_chart(rows, out_dir)
    write_report(out_dir, rows, info, runs, parts)
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump({"rows": [r.as_json() for r in rows], "parts": parts,
                   "details": details, "scale": scale, "repeats": repeats,
                   "runs": {k: [(r.seconds, r.max_rss_kib) for r in v]
                            for k, v in runs.items()}}, f, indent=1)
    say("wrote %s and %s" % (os.path.join(out_dir, "report.md"),
                             os.path.join(out_dir, "ratios.png")))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except BenchError as error:
        say("FAILED: %s" % error)
        sys.exit(1)
