"""Damaged, cut and random configuration and parameter files through read_param_file.

Every example is read twice, by the module and by a plain Python model of the two readers
(reader_model.py), from the same files and the same state; the console, the log, the state
(kinds included) and the files must agree. So each example ends in a documented outcome
(a message and the state it leaves, or the Python exception the model raises too), and in
nothing else. Inputs that could take the process down (deep nesting, huge numbers, invalid
encodings) also run in a child process, whose death by a signal fails the test.

QUORVANE_FUZZ_EXAMPLES sets the number of examples per test (200 by default); the examples are
the same on every run unless QUORVANE_FUZZ_RANDOM is set (scripts/fuzz.sh runs many more, new
ones each time).
"""
import os
import subprocess
import sys

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quorvane
from tests.reliability.reader_check import check_read
from tests.reliability.reader_inputs import clean_file, file_bytes
from tests.support import ROOT, SIM

EXAMPLES = int(os.environ.get("QUORVANE_FUZZ_EXAMPLES", "200"))
RANDOM = bool(os.environ.get("QUORVANE_FUZZ_RANDOM"))
SETTINGS = settings(max_examples=EXAMPLES, deadline=None, derandomize=not RANDOM,
                    suppress_health_check=list(HealthCheck))
starts = st.sampled_from(["first start", "earlier read", "same code"])


@SETTINGS
@given(config=file_bytes(system=False), param=file_bytes(system=True), back_test=st.booleans(), start=starts)
def test_configuration_and_parameter_files(config, param, back_test, start):
    check_read(config, param, back_test, start)


@SETTINGS
@given(config=clean_file(system=False), param=clean_file(system=True), back_test=st.booleans(), start=starts)
def test_every_kind_of_value_for_every_key(config, param, back_test, start):
    check_read(config, param, back_test, start)


GOOD_CONFIG = ('"512880.SH":{"name":"证券ETF","planTotalShares":0,"isAutoParam":"否","basePrice":0.892,"upPrice":1,'
               '"downPrice":0.84,"upGridRate":0.01,"downGridRate":0.008,"oneGridAmount":1000,"firstBuyFlag":"手工填写",'
               '"firstBuyGrids":2,"planPositionAmount":2000},\n').encode("utf-8")


@SETTINGS
@given(param=file_bytes(system=True) | clean_file(system=True), back_test=st.booleans(), start=starts)
def test_parameter_file_behind_a_good_configuration(param, back_test, start):
    check_read(GOOD_CONFIG, param, back_test, start)


@SETTINGS
@given(config=st.binary(max_size=2000), param=st.binary(max_size=2000), back_test=st.booleans())
def test_random_bytes(config, param, back_test):
    check_read(config, param, back_test, "earlier read")


# Run in a child: the largest nesting and numbers, where a fault would overflow a stack.
CHILD = r"""
import sys
sys.path[:0] = sys.argv[1:]
from hypothesis import HealthCheck, given, settings, strategies as st
from tests.reliability.reader_check import check_read
from tests.reliability.reader_inputs import file_bytes, nested

deep = st.integers(500, 200000).flatmap(nested).map(
    lambda v: ('"512880.SH":{"name":' + v + ',"upPrice":' + v + '},').encode("utf-8"))
huge = st.integers(4000, 200000).map(
    lambda n: ('"512880.SH":{"name":"a","upPrice":1' + "0" * n + ',"downPrice":-1' + "9" * n + '},').encode())

@settings(max_examples=%d, deadline=None, suppress_health_check=list(HealthCheck), derandomize=%s)
@given(config=deep | huge | file_bytes(system=False, max_depth=3000), param=deep | file_bytes(system=True, max_depth=3000),
       back_test=st.booleans())
def run(config, param, back_test):
    check_read(config, param, back_test, "earlier read")

run()
print("children done")
"""


def test_deep_nesting_and_huge_numbers_in_a_child_process():
    paths = [ROOT, SIM, os.path.dirname(quorvane.__file__)]
    script = CHILD % (max(20, EXAMPLES // 4), not RANDOM)
    child = subprocess.run([sys.executable, "-c", script] + paths, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=3600)
    assert child.returncode >= 0, "killed by signal %d: %s" % (-child.returncode, child.stderr[-3000:])
    assert child.returncode == 0, child.stderr.decode("utf-8", "replace")[-3000:]
    assert b"children done" in child.stdout
