#!/usr/bin/env bash
# The peer bench: the simulated terminal against backtesting.py, backtrader and vectorbt on the same grid
# rule and bars, side by side in one run; writes the section "## Against other engines" of
# docs/performance.md. Usage: bash bench/peers/bench.sh [--rounds N] [--quick] [--only NAME ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
bash scripts/envs.sh dev
bash scripts/build.sh
bash bench/peers/env.sh
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
.venv/dev/bin/python bench/peers/run.py "$@"
