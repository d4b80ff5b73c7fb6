#!/usr/bin/env bash
# The benchmarks: back-test throughput against the floor, scaling with the number of securities,
# the cost of one save with and without the flush to disk. Prints the tables and writes
# docs/performance.md. Extra arguments go to bench/run.py (--quick: a short try, not figures).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/envs.sh all
bash scripts/build.sh
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
.venv/dev/bin/python bench/run.py "$@"
