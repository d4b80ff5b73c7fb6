#!/usr/bin/env bash
# Creates (once) the two virtual environments the project runs in:
#   .venv/dev   CPython 3.11 with current pandas, numpy, scipy
#   .venv/py36  CPython 3.6.15, the terminal's interpreter, with its last releases
# Usage: scripts/envs.sh [dev|py36|all]   (default all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
which_env=${1:-all}

find_python() {  # $1 = version prefix such as 3.11 or 3.6.15
  local v=$1 p
  if command -v pyenv >/dev/null 2>&1; then
    p=$(pyenv prefix "$v" 2>/dev/null || true)
    [ -z "$p" ] && p=$(pyenv versions --bare 2>/dev/null | grep -E "^${v//./\\.}(\.|$)" | sort -V | tail -n1 | xargs -r pyenv prefix 2>/dev/null || true)
    if [ -n "$p" ] && [ -x "$p/bin/python" ]; then echo "$p/bin/python"; return; fi
  fi
  local short=${v%.*}; [[ $v == 3.11 ]] && short=3.11
  command -v "python$short" || command -v "python${v%%.*}.${v#*.}" || true
}

make_env() {  # $1 = name, $2 = python version, $3 = requirements file
  local name=$1 ver=$2 req=$3 dir=.venv/$1
  local stamp=$dir/.stamp-$(sha256sum "$req" | cut -c1-16)
  if [ -f "$stamp" ]; then return; fi
  local py; py=$(find_python "$ver")
  if [ -z "$py" ]; then echo "envs: no CPython $ver found (pyenv install $ver)" >&2; exit 1; fi
  echo "envs: creating $dir with $py"
  rm -rf "$dir"
  "$py" -m venv "$dir"
  # CPython 3.6 ships pip 18, too old for some of the wheels its packages come as.
  if [ "$name" = py36 ]; then "$dir/bin/python" -m pip install -q --upgrade "pip==21.3.1" 2>/dev/null; fi
  "$dir/bin/python" -m pip install -q -r "$req" 2> >(grep -v "is ignored: it is neither a file nor a directory" >&2)
  touch "$stamp"
}

case $which_env in
  dev)  make_env dev 3.11 requirements/dev.txt ;;
  py36) make_env py36 3.6.15 requirements/py36.txt ;;
  all)  make_env dev 3.11 requirements/dev.txt; make_env py36 3.6.15 requirements/py36.txt ;;
  *) echo "usage: $0 [dev|py36|all]" >&2; exit 2 ;;
esac
