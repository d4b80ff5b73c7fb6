# Sourced by the set-up scripts: Debian packages installed with apt-get when running as root.
#   apt_install WHO MISSING PACKAGE...   WHO leads its lines, MISSING says what is missing;
#   returns 1, saying why on stderr, where apt-get cannot be run here or fails.
apt_install() {
  local who=$1 missing=$2; shift 2
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "$who: missing $missing, and apt-get cannot install it here (needs root and apt-get)" >&2
    return 1
  fi
  echo "$who: installing $*" >&2
  if ! { DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"; } >&2; then
    echo "$who: apt-get could not install $*" >&2
    return 1
  fi
}
