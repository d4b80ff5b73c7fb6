#!/usr/bin/env bash
# Crash safety of the saves, the long run: SIGKILL at random instants while the strategy saves
# (default 1200 kills, in both modes, 1 to 200 securities per save), each file checked to hold
# one complete save afterwards and the next start to read both; then the full-disk (tmpfs, as
# root), failing-write and left-over part file tests of tests/reliability/saves/.
# Usage: scripts/crash.sh [KILLS] [SEED]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
kills=${1:-1200}
seed=${2:-$(date +%s)}
bash scripts/envs.sh dev
[ -f build/quorvane.abi3.so ] || bash scripts/build.sh
echo "== $kills kills while saving (seed $seed)"
.venv/dev/bin/python tests/reliability/saves/kill_harness.py --kills "$kills" --seed "$seed"
echo "== full disk, failing write, part files left behind"
QUORVANE_KILLS=0 .venv/dev/bin/python -m pytest -q -p no:cacheprovider tests/reliability/saves \
  -k "not killed_saves" -rs
