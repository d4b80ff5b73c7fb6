"""The judge of the sanitizer run (scripts/sanitizer_report.py): what fails the run and what does not."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "sanitizer_report.py")

INTERPRETER_LEAK = """
=================================================================
==101==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 51545 byte(s) in 797 object(s) allocated from:
    #0 0x7f5785cb78d5 in __interceptor_realloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:85
    #1 0x7f5784fd39f6 in resize_compact Objects/unicodeobject.c:1060
    #2 0x7f5784fd39f6 in PyUnicode_Append Objects/unicodeobject.c:11500

SUMMARY: AddressSanitizer: 51545 byte(s) leaked in 797 allocation(s).
"""
MODULE_LEAK = """
==102==ERROR: LeakSanitizer: detected memory leaks

Indirect leak of 24 byte(s) in 1 object(s) allocated from:
    #0 0x7f8205eb89cf in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69
    #1 0x7f8205176c89 in PyFloat_FromDouble Objects/floatobject.c:149
    #2 0x7f81f0a01234 in qv::Value::Value(double) {root}/src/common/value.cpp:9
    #3 0x7f81f0a05678 in qv::doOne (/x/build-asan/quorvane.abi3.so+0x5678)

SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s).
"""
UNSYMBOLISED_MODULE_LEAK = """
Direct leak of 64 byte(s) in 1 object(s) allocated from:
    #0 0x7f8205eb89cf in operator new(unsigned long) (/usr/lib/x86_64-linux-gnu/libasan.so.8+0xdb89cf)
    #1 0x7f81f0a05678  (/x/build-asan/quorvane.abi3.so+0x5678)
"""
HEAP_OVERFLOW = """
==103==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000015 at pc 0x55 bp 0x7ff sp 0x7ff
WRITE of size 1 at 0x602000000015 thread T0
"""
UB = "{root}/src/common/value.cpp:40:12: runtime error: signed integer overflow: 9223372036854775807 + 1\n"

CASES = [
    ("no logs at all", [], 0),
    ("the interpreter's own leaks", [INTERPRETER_LEAK, INTERPRETER_LEAK], 0),
    ("a leak with a frame of the module", [INTERPRETER_LEAK, MODULE_LEAK], 1),
    ("an unsymbolised frame of the module", [UNSYMBOLISED_MODULE_LEAK], 1),
    ("a heap overflow", [HEAP_OVERFLOW], 1),
    ("undefined behaviour", [UB], 1),
]


@pytest.mark.parametrize("logs, status", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_what_fails_the_sanitizer_run(tmp_path, logs, status):
    for i, text in enumerate(logs):
        (tmp_path / ("asan.%d" % (100 + i))).write_text(text.replace("{root}", ROOT))
    run = subprocess.run([sys.executable, SCRIPT, str(tmp_path), ROOT], stdout=subprocess.PIPE,
                         universal_newlines=True)
    assert run.returncode == status, run.stdout
    assert "leak reports at exit: %d" % sum(t.count(" leak of ") for t in logs) in run.stdout
