#!/usr/bin/env bash
# Memory over a long run: one million bars (3 securities, trades and saves) through handlebar
# on the development interpreter with tracemalloc, then on Debian's debug interpreter
# (python3.11-dbg, installed here when running as root) with the module compiled against its
# headers (build-pydebug/), where sys.gettotalrefcount() counts every reference the module takes.
# Each run prints its JSON report (bench/memory.py). Usage: scripts/memory.sh [BARS] [DEBUG_BARS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bars=${1:-1000000}
debug_bars=${2:-$bars}
bash scripts/envs.sh dev
bash scripts/build.sh
echo "== $bars bars, CPython $(.venv/dev/bin/python -c 'import sys; print(sys.version.split()[0])'), tracemalloc on"
.venv/dev/bin/python bench/memory.py --bars "$bars"

dbg=/usr/bin/python3.11d
if [ ! -x $dbg ] && [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3.11-dbg >/dev/null
fi
if [ ! -x $dbg ] || [ ! -d /usr/include/python3.11d ]; then
  echo "memory: no debug interpreter (Debian's python3.11-dbg, as root): total reference count not measured"
  exit 0
fi
# Debian's python3.11d headers take pyconfig.h from the release folder: Py_DEBUG is given here.
cmake -S . -B build-pydebug -DQUORVANE_PYTHON_INCLUDE=/usr/include/python3.11d -DCMAKE_CXX_FLAGS=-DPy_DEBUG \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-pydebug -j"$(nproc)" >build-pydebug/build.log 2>&1 || { cat build-pydebug/build.log >&2; exit 1; }
if ! nm -D build-pydebug/quorvane.abi3.so | grep _Py_RefTotal >/dev/null; then
  echo "memory: build-pydebug does not count references" >&2; exit 1
fi
echo "== $debug_bars bars, $($dbg -c 'import sys; print(sys.version.split()[0])') debug build (stand-ins for pandas, numpy, scipy)"
QUORVANE_BUILD="$root/build-pydebug" $dbg bench/memory.py --bars "$debug_bars" --no-tracemalloc
