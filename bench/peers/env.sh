#!/usr/bin/env bash
# Creates (once) .venv/peers: CPython 3.11 with the engines of bench/peers/requirements.txt.
# The project never imports them; only the peer bench's scripts run in this environment.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
req=bench/peers/requirements.txt
dir=.venv/peers
stamp=$dir/.stamp-$(sha256sum "$req" | cut -c1-16)
[ -f "$stamp" ] && exit 0
py=""
if command -v pyenv >/dev/null 2>&1; then
  p=$(pyenv prefix 3.11 2>/dev/null || pyenv versions --bare 2>/dev/null | grep -E '^3\.11(\.|$)' | sort -V | tail -n1 | xargs -r pyenv prefix 2>/dev/null || true)
  [ -n "$p" ] && [ -x "$p/bin/python" ] && py=$p/bin/python
fi
[ -z "$py" ] && py=$(command -v python3.11 || true)
if [ -z "$py" ]; then echo "peers: no CPython 3.11 found (pyenv install 3.11)" >&2; exit 1; fi
echo "peers: creating $dir with $py"
rm -rf "$dir"
"$py" -m venv "$dir"
"$dir/bin/python" -m pip install -q -r "$req" 2> >(grep -v "is ignored: it is neither a file nor a directory" >&2)
touch "$stamp"
