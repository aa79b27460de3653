#!/usr/bin/python3
"""Runs the end-to-end scenarios against a build tree.

usage: run.py BUILD-DIR [SCENARIO...]

Prints one line per scenario ("PASS name (1.2s)", "FAIL name (...)" with
the reason below it, or "SKIP name: why" for one that cannot run on this
machine) and closes with the line "N passed, N failed, N skipped". Exit
code 0 only when no scenario failed; under CI=true a skipped one fails the
run too. With QUORVEL_E2E_KEEP=1 the
temporary directory of a failed scenario is kept and named.
"""

import os
import sys
import time
import traceback

# No bytecode caches in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import NGINX, Context, Failure, Paths, Skip  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402
import faults  # noqa: E402,F401 - adds the fault scenarios to SCENARIOS
import hostile  # noqa: E402,F401 - adds the hostile-server scenarios to SCENARIOS
import terminal  # noqa: E402,F401 - adds the terminal panel scenarios to SCENARIOS
import installs  # noqa: E402,F401 - adds the installation scenarios to SCENARIOS
import signed  # noqa: E402,F401 - adds the signed release scenarios to SCENARIOS
import resume  # noqa: E402,F401 - adds the resume scenarios to SCENARIOS
import scale  # noqa: E402,F401 - adds the caching-mirror scenario to SCENARIOS
import small_updates  # noqa: E402,F401 - adds the small-update scenarios to SCENARIOS
import parallel  # noqa: E402,F401 - adds the parallel extraction scenarios to SCENARIOS
import caches  # noqa: E402,F401 - adds the nginx, Varnish and Squid cache scenarios to SCENARIOS
import https  # noqa: E402,F401 - adds the HTTPS, redirect and proxy scenarios to SCENARIOS
import progress  # noqa: E402,F401 - adds the whole-update progress scenarios to SCENARIOS
import publishing  # noqa: E402,F401 - adds the live republish scenario to SCENARIOS
import releases  # noqa: E402,F401 - adds the one-whole-release scenarios to SCENARIOS


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) >= 2 else 2
    paths = Paths(argv[1])
    missing = paths.missing()
    if missing:
        print("missing programs (build quorvel-test, quorvel-test-signed, stub-client, "
              "quorvel-tool and make-test-archive): "
              + " ".join(missing))
        return 2
    if not os.access(NGINX, os.X_OK):
        print("%s is missing (Debian package nginx-light)" % NGINX)
        return 2
    wanted = argv[2:]
    known = [name for name, _ in SCENARIOS]
    unknown = [name for name in wanted if name not in known]
    if unknown:
        print("unknown scenarios: %s\nknown: %s" % (" ".join(unknown), " ".join(known)))
        return 2
    keep = os.environ.get("QUORVEL_E2E_KEEP") == "1"

    passed = failed = skipped = 0
    skip_fails = os.environ.get("CI") == "true"
    suite_start = time.monotonic()
    for name, function in SCENARIOS:
        if wanted and name not in wanted:
            continue
        context = Context(paths, name)
        start = time.monotonic()
        reason = skip = None
        try:
            function(context)
        except Skip as why:
            skip = str(why)
        except Failure as failure:
            reason = str(failure)
        except Exception:  # noqa: BLE001 - a fault of the scenario itself
            reason = traceback.format_exc()
        finally:
            server_errors = context.stop_servers()
        if reason is None and server_errors:
            reason = "fault server errors: %s" % "; ".join(server_errors)
        took = time.monotonic() - start
        if skip is not None and reason is None:
            skipped += 1
            print("SKIP %s: %s%s" % (name, skip, " (a failure under CI=true)" if skip_fails else ""),
                  flush=True)
            context.remove()
        elif reason is None:
            passed += 1
            print("PASS %s (%.1fs)" % (name, took), flush=True)
            context.remove()
        else:
            failed += 1
            print("FAIL %s (%.1fs)" % (name, took))
            for line in reason.rstrip().splitlines():
                print("    " + line)
            if keep:
                print("    kept: " + context.dir)
            else:
                context.remove()
            sys.stdout.flush()
    print("e2e run time %.1fs" % (time.monotonic() - suite_start))
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 0 if failed == 0 and not (skipped and skip_fails) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
