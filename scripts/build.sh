#!/usr/bin/env bash
# Builds the module into build/quorvane.abi3.so (or build-asan/ with --sanitize), or the
# Windows x64 module build-win64/quorvane.pyd with --windows (MinGW-w64 cross build; the
# Debian packages are installed as root when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=build; extra=(); out=quorvane.abi3.so
case "${1:-}" in
  --sanitize) dir=build-asan; extra=(-DQUORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  --windows)
    bash scripts/windows.sh tools >&2
    dir=build-win64; out=quorvane.pyd; extra=(-DCMAKE_TOOLCHAIN_FILE="$root/windows/mingw-w64-x86_64.cmake") ;;
esac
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
test -f "$dir/$out"
echo "built $dir/$out"
