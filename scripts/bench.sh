#!/usr/bin/env bash
# The benchmarks: back-test throughput against the floor, scaling with the number of securities,
# the cost of one save with and without the flush to disk, instruction counts by callgrind.
# Prints the tables and writes docs/performance.md.
# Usage: scripts/bench.sh [--before REV] [--quick]
#   --before REV: the module of commit REV too (built into build-before/ from `git archive`),
#   each measurement of it right before the same measurement of build/.
#   Other arguments go to bench/run.py (--quick: a short try, not figures).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/envs.sh all
bash scripts/build.sh
before=""; args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
if [ -n "$before" ]; then
  rev=$(git rev-parse --short "$before")
  cmake_bin=$(command -v cmake || echo .venv/dev/bin/cmake)
  rm -rf build-before
  mkdir -p build-before/src
  git archive "$rev" | tar -x -C build-before/src
  "$cmake_bin" -S build-before/src -B build-before >/dev/null
  if ! "$cmake_bin" --build build-before -j"$(nproc)" >build-before/build.log 2>&1; then
    cat build-before/build.log >&2
    exit 1
  fi
  args+=(--before build-before --before-label "$rev")
fi
after=$(git rev-parse --short HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then after="$after with changes"; fi
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
.venv/dev/bin/python bench/run.py --after-label "$after" ${args[@]+"${args[@]}"}
