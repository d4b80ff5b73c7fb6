#!/usr/bin/env bash
# The long fuzzing run of the readers and of the host contract:
#  1. the property tests of both readers (tests/reliability/test_reader_fuzz.py) with many new
#     examples (QUORVANE_FUZZ_EXAMPLES, default 5000 per test), and the hostile host broken at
#     every site's last call in every way too;
#  2. atheris (libFuzzer, coverage-guided) over the module built by clang with ASan + UBSan and
#     coverage of our own code (build-fuzz/), each input checked against the model of the readers,
#     for FUZZ_SECONDS (default 600). Inputs that ended in a crash or a disagreement are kept as
#     build-fuzz/crash-*; the corpus grows in build-fuzz/corpus.
# Usage: scripts/fuzz.sh [extra libFuzzer arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/envs.sh dev
bash scripts/build.sh
.venv/dev/bin/python -m pip install -q -r requirements/fuzz.txt 2> >(grep -v "is ignored: it is neither a file nor a directory" >&2)

examples=${QUORVANE_FUZZ_EXAMPLES:-5000}
echo "== property tests of the readers: $examples new examples per test; the hostile host at every call site's first and last call"
mkdir -p build-fuzz
set +e
QUORVANE_FUZZ_EXAMPLES=$examples QUORVANE_FUZZ_RANDOM=1 QUORVANE_HOSTILE_ALL=1 \
  .venv/dev/bin/python -m pytest -q -p no:cacheprovider --hypothesis-show-statistics \
  tests/reliability/test_reader_fuzz.py tests/reliability/test_hostile_host.py >build-fuzz/properties.log 2>&1
tests=$?
set -e
grep -E "^tests/.*:$|passing|^FAILED|passed|failed" build-fuzz/properties.log || true
if [ $tests -ne 0 ]; then echo "fuzz: the property tests failed (pytest exit $tests): build-fuzz/properties.log"; exit 1; fi

echo "== atheris over the clang sanitizer build"
clangxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$clangxx" ] && [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 >/dev/null
  clangxx=$(command -v clang++-14 || true)
fi
if [ -z "$clangxx" ]; then
  echo "fuzz: cannot run atheris: no clang++ to build the module with libFuzzer coverage (apt-get install clang-14 as root)"
  exit 2
fi
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j"$(nproc)" >build-fuzz/build.log 2>&1 || { cat build-fuzz/build.log >&2; exit 1; }
mkdir -p build-fuzz/corpus
.venv/dev/bin/python tests/reliability/fuzz_seeds.py build-fuzz/corpus
runtime=$(.venv/dev/bin/python -c "import atheris; print(atheris.path())")/asan_with_fuzzer.so
set +e
LD_PRELOAD="$runtime" ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
QUORVANE_BUILD="$root/build-fuzz" \
  .venv/dev/bin/python tests/reliability/fuzz_readers.py -max_total_time="${FUZZ_SECONDS:-600}" \
  -artifact_prefix=build-fuzz/crash- -print_final_stats=1 "$@" build-fuzz/corpus >build-fuzz/atheris.log 2>&1
status=$?
set -e
grep -v "^INFO: Instrumenting" build-fuzz/atheris.log \
  | grep -E "^#[0-9]+ +(DONE|INITED)|^Done|stat::|ERROR|Traceback|Error|crash-|Loaded" || true
if [ "$status" -ne 0 ]; then echo "fuzz: atheris stopped on a failing input (exit $status): build-fuzz/atheris.log, build-fuzz/crash-*"; exit 1; fi
echo "fuzz: no crash, no sanitizer report, no disagreement with the model"
