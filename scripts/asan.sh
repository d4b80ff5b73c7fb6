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
rm -rf "$logs"; mkdir -p "$logs"
junit=$root/build-asan/junit.xml
args=("$@"); [ ${#args[@]} -eq 0 ] && args=(tests)
echo "== tests under ASan + UBSan + LSan ($(.venv/dev/bin/python -c 'import sys; print(sys.version.split()[0])'))"
set +e
PYTHONMALLOC=malloc \
LD_PRELOAD="$asan $ubsan" \
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0:malloc_context_size=30:log_path=$logs/asan:strict_string_checks=1:check_initialization_order=1" \
LSAN_OPTIONS="exitcode=0" \
UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$logs/ubsan" \
QUORVANE_BUILD="$root/build-asan" \
QUORVANE_FUZZ_EXAMPLES="${QUORVANE_FUZZ_EXAMPLES:-60}" \
  .venv/dev/bin/python -m pytest -q -p no:cacheprovider --junitxml="$junit" "${args[@]}"
tests=$?
set -e
status=0
.venv/dev/bin/python scripts/sanitizer_report.py "$logs" "$root" || status=1
if [ $tests -ne 0 ]; then echo "asan: the tests failed under the sanitizers (pytest exit $tests)"; status=1; fi
[ $status -eq 0 ] && echo "asan: zero sanitizer reports of the module"
exit $status
