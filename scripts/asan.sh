#!/usr/bin/env bash
# The whole test suite (development environment, CPython 3.11) against the module built with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), with leak detection.
#
# - UBSan halts on the first report; ASan aborts on the first error.
# - PYTHONMALLOC=malloc: every Python object is its own malloc block, so ASan sees object
#   overflows and uses after free, and a leaked reference shows as a leaked block with the
#   stack that allocated it (full unwinding: the interpreter is built without frame pointers).
# - CPython does not free its heap at exit, so LeakSanitizer always reports the interpreter's
#   and its packages' own blocks. Nothing is suppressed: scripts/sanitizer_report.py reads every
#   report and fails the run on any leak with a frame in quorvane.abi3.so (or one of our
#   sources), on any ASan error and on any UBSan report.
# Extra arguments go to pytest (default: the whole tests/ folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

asan=$(gcc -print-file-name=libasan.so); ubsan=$(gcc -print-file-name=libubsan.so)
if [ ! -e "$asan" ] || [ ! -e "$ubsan" ]; then
  echo "asan: cannot run: gcc has no sanitizer runtime here (libasan.so / libubsan.so not found;" \
       "Debian: apt-get install libasan8 libubsan1)" >&2
  exit 2
fi
bash scripts/envs.sh dev
bash scripts/build.sh --sanitize

logs=$root/build-asan/logs
rm -rf "$logs"
py=$(.venv/dev/bin/python -c 'import sys; print(sys.version.split()[0])')
status=0

# One pytest run under the sanitizers; its logs go to $logs/$1, judged by sanitizer_report.py.
# $2: extra ASAN_OPTIONS; the rest: pytest arguments.
# LeakSanitizer's own stop-the-world tracer now and then crashes at a process's exit ("Tracer
# caught signal 11 ... LeakSanitizer has encountered a fatal error"), with no report: a known
# intermittent fault of the runtime. A pass whose tests failed with that in a log runs again, up to
# twice (logs in $logs/$1-again2, $logs/$1-again3); the logs of every run are judged, and the last
# run's tests decide.
under_sanitizers() {
  local name=$1 extra=$2; shift 2
  local dir=$logs/$name tests attempt
  for attempt in 1 2 3; do
    mkdir -p "$dir"
    set +e
    PYTHONMALLOC=malloc \
    LD_PRELOAD="$asan $ubsan" \
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$dir/asan:strict_string_checks=1:check_initialization_order=1$extra" \
    LSAN_OPTIONS="exitcode=0" \
    UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$dir/ubsan" \
    QUORVANE_BUILD="$root/build-asan" \
    QUORVANE_FUZZ_EXAMPLES="${QUORVANE_FUZZ_EXAMPLES:-50}" \
      .venv/dev/bin/python -m pytest -q -p no:cacheprovider --junitxml="$dir.xml" "$@"
    tests=$?
    set -e
    .venv/dev/bin/python scripts/sanitizer_report.py "$dir" "$root" || status=1
    local crashed
    crashed=$(grep -ls "LeakSanitizer has encountered a fatal error" "$dir"/asan.* 2>/dev/null | xargs -r -n1 basename | tr '\n' ' ' || true)
    if [ $tests -ne 0 ] && [ $attempt -lt 3 ] && [ -n "$crashed" ]; then
      echo "asan: LeakSanitizer's tracer crashed at the exit of ${crashed}(no report; a fault of the runtime): this pass runs again"
      dir=$logs/$name-again$((attempt + 1))
      continue
    fi
    break
  done
  if [ $tests -ne 0 ]; then echo "asan: the tests failed under the sanitizers (pytest exit $tests)"; status=1; fi
}

if [ $# -gt 0 ]; then
  echo "== $* under ASan + UBSan + LSan ($py)"
  under_sanitizers chosen "" "$@"
else
  # 1. Every test, fast unwinding: memory errors, undefined behaviour, and leaks whose stack
  #    shows one of our frames.
  echo "== the whole suite under ASan + UBSan + LSan ($py)"
  # The sweep runs are left out: they drive the same module through the same runner as the back-test
  # tests that run here, in Dask worker processes that would each inherit the preloaded runtimes; so are
  # the sweeps into folders of the user's files, the anchored sweeps, the sweeps whose odds are recomputed
  # from their files and the private cluster's tests, whose workers are the same.
  # Not tests/windows: wine under the sanitizers' LD_PRELOAD judges nothing of the Linux module.
  under_sanitizers all "" tests --ignore=tests/sweep/test_sweep_runs.py --ignore=tests/sweep/test_sweep_folders.py \
    --ignore=tests/sweep/test_private_cluster.py --ignore=tests/sweep/test_sweep_odds_files.py \
    --ignore=tests/sweep/test_sweep_anchoring.py --ignore=tests/windows
  # 2. The behaviour tests of the module again with full stacks on every allocation (the
  #    interpreter has no frame pointers, so only the slow unwinder reaches our frames above an
  #    interpreter call): every leaked block is traced to whoever allocated it. Left to pass 1:
  #    the simulated terminal's own tests (sim/, app/, cli/, report/, the sweep runs), the long
  #    back-tests (test_e2e.py) and the other interpreters (test_versions.py), which together take
  #    over ten minutes under full unwinding (the behaviour tests take about one); the rest of
  #    reliability/ (fuzzers, hostile host, memory, number text, the kill harness); and the kill
  #    test of test_crash_safety.py, whose fixed sleeps are shorter than one save under full unwinding.
  echo "== the module's behaviour tests with full allocation stacks ($py)"
  under_sanitizers deep ":fast_unwind_on_malloc=0:malloc_context_size=12" tests/module tests/status tests/tools \
    tests/test_layers.py tests/sweep/test_overfit.py tests/reliability/saves/test_crash_safety.py \
    --ignore=tests/module/module/test_e2e.py --ignore=tests/module/module/test_versions.py \
    --deselect tests/reliability/saves/test_crash_safety.py::test_killed_saves_leave_complete_files
fi
[ $status -eq 0 ] && echo "asan: zero sanitizer reports of the module"
exit $status
