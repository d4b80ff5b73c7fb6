#!/usr/bin/env bash
# Builds the module and runs the whole test suite in both environments:
# the development one (CPython 3.11) and the terminal's (CPython 3.6.15); then the
# Windows leg (scripts/windows.sh test): the Windows module in the Windows CPython
# under wine, skipped with its reason where this machine cannot run it.
# Extra arguments go to pytest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/envs.sh all
bash scripts/build.sh
# Chromium for the report page's browser tests, the Chinese fonts of the PNG charts (Debian's, as root).
bash scripts/report_tools.sh
python3 tools/check-abi3 build/quorvane.abi3.so

# `pip install .` builds the same module as a cp36-abi3 wheel.
rm -rf build/wheel
.venv/dev/bin/python -m pip wheel -q --no-deps -w build/wheel . 2> >(grep -v "is ignored: it is neither a file nor a directory" >&2)
wheel=$(ls build/wheel/quorvane-*-cp36-abi3-*.whl)
.venv/dev/bin/python -m zipfile -e "$wheel" build/wheel/unpacked
python3 tools/check-abi3 build/wheel/unpacked/quorvane.abi3.so
echo "wheel: $(basename "$wheel")"
status=0
for env in dev py36; do
  echo "== tests in .venv/$env ($(.venv/$env/bin/python -c 'import sys; print(sys.version.split()[0])'))"
  .venv/$env/bin/python -m pytest -q -p no:cacheprovider tests --ignore=tests/windows "$@" || status=1
done
echo "== the Windows leg"
bash scripts/windows.sh test "$@" || status=1
exit $status
