#!/usr/bin/env bash
# Builds the module and runs the whole test suite in both environments:
# the development one (CPython 3.11) and the terminal's (CPython 3.6.15).
# Extra arguments go to pytest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/envs.sh all
bash scripts/build.sh
python3 tools/check-abi3 build/quorvane.abi3.so
status=0
for env in dev py36; do
  echo "== tests in .venv/$env ($(.venv/$env/bin/python -c 'import sys; print(sys.version.split()[0])'))"
  .venv/$env/bin/python -m pytest -q -p no:cacheprovider tests "$@" || status=1
done
exit $status
