#!/usr/bin/env bash
# Builds the module into build/quorvane.abi3.so (or build-asan/ with --sanitize).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=build; extra=()
if [ "${1:-}" = "--sanitize" ]; then dir=build-asan; extra=(-DQUORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo); fi
cmake_bin=$(command -v cmake || true)
if [ -z "$cmake_bin" ]; then
  bash scripts/envs.sh dev >/dev/null
  .venv/dev/bin/python -m pip install -q cmake
  cmake_bin=.venv/dev/bin/cmake
fi
"$cmake_bin" -S . -B "$dir" "${extra[@]}" >/dev/null
if ! "$cmake_bin" --build "$dir" -j"$(nproc)" >"$dir/build.log" 2>&1; then
  cat "$dir/build.log" >&2
  exit 1
fi
test -f "$dir/quorvane.abi3.so"
echo "built $dir/quorvane.abi3.so"
