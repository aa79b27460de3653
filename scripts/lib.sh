# Shared shell helpers of the project's scripts. Source it; do not run it.

# Where set-up steps write their output (QUORVEL_SETUP_LOG overrides it).
QUORVEL_SETUP_LOG=${QUORVEL_SETUP_LOG:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/setup.log}

# logged_step WHAT COMMAND...: runs the command with its output appended to
# the set-up log and prints one line: what it did and how long it took; on
# failure the tail of the log as well.
logged_step() {
  local what=$1 start=$SECONDS status=0
  shift
  mkdir -p "$(dirname "$QUORVEL_SETUP_LOG")"
  printf '\n=== %s: %s\n' "$(date -u '+%H:%M:%S')" "$what" >>"$QUORVEL_SETUP_LOG"
  "$@" >>"$QUORVEL_SETUP_LOG" 2>&1 || status=$?
  if [ $status -eq 0 ]; then
    echo "set-up: $what ($((SECONDS - start))s)"
  else
    echo "set-up: $what FAILED with exit code $status ($((SECONDS - start))s); the log ends:" >&2
    tail -n 25 "$QUORVEL_SETUP_LOG" | sed 's/^/    /' >&2
    echo "set-up: full log: $QUORVEL_SETUP_LOG" >&2
  fi
  return $status
}

# ensure_packages PACKAGE...: installs the Debian packages that are missing.
# As root it runs apt-get (updating the package lists once), quietly: one
# line per step, the output in the set-up log. Otherwise it names what is
# missing and fails.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages (install them as root): ${missing[*]}" >&2
    return 1
  fi
  if [ -z "${QUORVEL_APT_UPDATED:-}" ]; then
    logged_step "apt-get update" apt-get update || return 1
    export QUORVEL_APT_UPDATED=1
  fi
  logged_step "installing ${missing[*]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
}

# The packages every build and test of the launcher needs on Linux, and the
# programs the tests run (openssl signs a release as another party would;
# mount makes the end-to-end tests' small full disks; strace kills a publish
# at each of its renames).
QUORVEL_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config zlib1g-dev libssl-dev libgtest-dev
                        googletest nginx-light python3 python3-pyte python3-cryptography
                        iproute2 util-linux mount curl openssl strace)
# The end-to-end tests' caches and proxy (each started from a generated
# configuration, never as the system's service).
QUORVEL_E2E_PACKAGES=(varnish squid)
