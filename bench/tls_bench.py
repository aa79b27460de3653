#!/usr/bin/python3
"""Download throughput over TLS: tls_download_bench (DownloadWithRetry over
HTTPS, the launcher's code) beside curl, the same file from the same nginx
on 127.0.0.1, with one cipher suite (TLS 1.3, TLS_AES_128_GCM_SHA256) that
both must use. Each tool runs REPEATS times into a folder where the file is
not yet present; the best run of each counts.

usage: tls_bench.py BUILD-DIR WORK-DIR [SIZE-MB] [REPEATS]

BUILD-DIR is a tree configured with -DQUORVEL_BENCH=ON that has built
tls_download_bench (whose settings trust BUILD-DIR/bench/tls-ca). Prints
key-value lines (launcher_mb_s, curl_mb_s, ratio, and the runs' seconds).
scripts/bench runs it inside its namespaces through report.py; run alone it
needs a free port 18291 on loopback. Python standard library, nginx, curl.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
import tls_certs  # noqa: E402

NGINX = "/usr/sbin/nginx"
PORT = 18291
CIPHER = "TLS_AES_128_GCM_SHA256"
TIMEOUT = 600  # seconds any one run may take


def _nginx(work, root, cert, key):
    prefix = os.path.join(work, "nginx")
    os.makedirs(prefix, exist_ok=True)
    config = os.path.join(prefix, "nginx.conf")
    with open(config, "w") as f:
        f.write("""daemon off;
master_process off;
worker_processes 1;
pid %(p)s/nginx.pid;
error_log %(p)s/error.log;
events { worker_connections 16; }
http {
  access_log off;
  client_body_temp_path %(p)s/body;
  proxy_temp_path %(p)s/proxy;
  fastcgi_temp_path %(p)s/fastcgi;
  uwsgi_temp_path %(p)s/uwsgi;
  scgi_temp_path %(p)s/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:%(port)d ssl;
    ssl_protocols TLSv1.3;
    ssl_conf_command Ciphersuites %(cipher)s;
    ssl_certificate %(cert)s;
    ssl_certificate_key %(key)s;
    root %(root)s;
  }
}
""" % {"p": prefix, "port": PORT, "cipher": CIPHER, "cert": cert, "key": key, "root": root})
    process = subprocess.Popen([NGINX, "-p", prefix + "/", "-c", config, "-e",
                                os.path.join(prefix, "error.log")],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 10
    ca = os.path.join(work, "ca.pem")
    while time.monotonic() < deadline:
        probe = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                "--cacert", ca, "https://127.0.0.1:%d/" % PORT],
                               capture_output=True, timeout=10)
        if probe.stdout == b"404" or process.poll() is not None:
            break
        time.sleep(0.1)
    if process.poll() is not None:
        raise RuntimeError("nginx did not start on port %d" % PORT)
    return process


def measure(build, work, size_mb=512, repeats=3):
    """(launcher MB/s, curl MB/s, launcher seconds, curl seconds)."""
    bench = os.path.join(build, "bench", "tls_download_bench")
    ca_dir = os.path.join(build, "bench", "tls-ca")
    os.makedirs(work, exist_ok=True)
    shutil.copy(os.path.join(ca_dir, "ca.pem"), os.path.join(work, "ca.pem"))
    cert, key = tls_certs.issue(ca_dir, os.path.join(work, "server"), ["localhost"],
                                ["127.0.0.1"])
    root = os.path.join(work, "www")
    os.makedirs(root, exist_ok=True)
    data = os.path.join(root, "tls.hva")
    size = size_mb * 1000 * 1000
    if not os.path.exists(data) or os.path.getsize(data) != size:
        with open(data, "wb") as f:
            for _ in range(size // 1000000):
                f.write(os.urandom(1000000))
    process = _nginx(work, root, cert, key)
    launcher_s, curl_s = [], []
    try:
        for _ in range(repeats):
            target = os.path.join(work, "fetch")
            shutil.rmtree(target, ignore_errors=True)
            os.makedirs(target)
            start = time.monotonic()
            subprocess.run([bench, "https://127.0.0.1:%d" % PORT, "tls.hva"], cwd=target,
                           check=True, capture_output=True, timeout=TIMEOUT)
            launcher_s.append(time.monotonic() - start)
            if os.path.getsize(os.path.join(target, "tls.hva")) != size:
                raise RuntimeError("tls_download_bench fetched a file of another size")
            shutil.rmtree(target)
            os.makedirs(target)
            start = time.monotonic()
            subprocess.run(["curl", "--silent", "--show-error", "--fail", "--tls13-ciphers",
                            CIPHER, "--cacert", os.path.join(work, "ca.pem"), "-o",
                            os.path.join(target, "tls.hva"),
                            "https://127.0.0.1:%d/tls.hva" % PORT],
                           check=True, capture_output=True, timeout=TIMEOUT)
            curl_s.append(time.monotonic() - start)
            shutil.rmtree(target)
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)
    return size / min(launcher_s) / 1e6, size / min(curl_s) / 1e6, launcher_s, curl_s


def main(argv):
    if len(argv) < 3 or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 2
    size_mb = int(argv[3]) if len(argv) > 3 else 512
    repeats = int(argv[4]) if len(argv) > 4 else 3
    launcher, curl, launcher_s, curl_s = measure(argv[1], argv[2], size_mb, repeats)
    print("launcher_mb_s %.1f" % launcher)
    print("curl_mb_s %.1f" % curl)
    print("ratio %.3f" % (launcher / curl))
    print("launcher_seconds %s" % ",".join("%.3f" % s for s in launcher_s))
    print("curl_seconds %s" % ",".join("%.3f" % s for s in curl_s))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
