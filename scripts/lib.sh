# Shared shell helpers of the project's scripts. Source it; do not run it.

# ensure_packages PACKAGE...: installs the Debian packages that are missing.
# As root it runs apt-get (updating the package lists once); otherwise it
# names what is missing and fails.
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
  echo "installing: ${missing[*]}"
  if [ -z "${QUORVEL_APT_UPDATED:-}" ]; then
    apt-get update -qq || return 1
    export QUORVEL_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The packages every build and test of the launcher needs on Linux.
QUORVEL_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config zlib1g-dev libssl-dev libgtest-dev
                        googletest nginx-light python3 iproute2 util-linux curl)
