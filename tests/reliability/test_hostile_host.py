"""Every call the module makes on the host, made to fail in every way, in both modes.

The table is generated: a clean run of the scenario (hostile.run: two days around an ex-dividend
date, restarts, trades, saves, live fills) lists every call site and how often it is reached;
each case then breaks one site at its first or its last call with one kind of failure. Each
case must end in one of two ways: the run goes on (the documented message, or a default, or a
value the strategy does not look at), or a Python exception reaches the host (never a crash,
never a SystemError, which would mean a fault of ours). When the exception is the one the host
raised, the files are byte for byte what they were when the host failed; after any other
exception only the log may have grown by whole lines. Afterwards no partial
file is left and the next start reads both files.

Two more kinds for every call: the host's function empties every map and list of the state
before it answers, or calls the module again (reads both files, which replaces the state's maps
under the caller, and saves). The module holds its own references across every such call, so
these end in an exception or go on, like the others (and under the sanitizers, scripts/asan.sh,
without a use after free).

QUORVANE_HOSTILE_ALL=1 breaks every site at its last call with every kind too (scripts/fuzz.sh).
"""
import contextlib
import io
import os
import shutil
import tempfile

import pytest

import quorvane
from tests.support import ROOT, SIM
from tests.support.host import Host, adopt, make_g
from tests.reliability.hostile import KINDS, REENTRANT, Injector, run, snapshot

MODES = ("backtest", "paper")
ALL = bool(os.environ.get("QUORVANE_HOSTILE_ALL"))
_clean = {}


def clean(mode):
    """Call sites and their counts in a run without faults."""
    if mode not in _clean:
        inj = Injector()
        folder = tempfile.mkdtemp(prefix="qv-hostile-")
        try:
            assert run(mode, inj, folder) is None
        finally:
            shutil.rmtree(folder)
        _clean[mode] = inj
    return _clean[mode]


def kinds_at(site, inj):
    if site in ("open", "console"):
        return ("raises",) if site == "open" else KINDS
    if site.endswith(")") or site == "timetag_to_datetime" or site == "passorder" or site == "get_trade_detail_data":
        # a call: it raises, answers None or the wrong kind, or runs code of its own first
        return KINDS[:3] + REENTRANT
    if site.startswith("ContextInfo.") and site + "()" in inj.counts or any(
            s.startswith(site + "(") for s in inj.counts):
        return ("raises", "missing")  # a method that cannot be looked up
    return KINDS


def cases():
    for mode in MODES:
        inj = clean(mode)
        for site in sorted(inj.counts):
            if site == "open":
                occurrences = sorted({1, inj.writing_calls[0], inj.writing_calls[-1]})
            else:
                occurrences = sorted({1, inj.counts[site]})
            for kind in kinds_at(site, inj):
                for n in occurrences:
                    if n != 1 and not ALL and kind != "raises":
                        continue
                    yield pytest.param(mode, site, kind, n, id="%s-%s-%s-%d" % (mode, site, kind, n))


def readable_after(mode, folder):
    """The next start reads what the broken run left."""
    here = os.getcwd()
    os.chdir(folder)
    try:
        assert not [n for n in os.listdir(".") if n.endswith(".part")]
        g = make_g()
        adopt(g)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            quorvane.read_param_file(Host(back_test=mode == "backtest"))
        lines = out.getvalue().split("\n")
        assert lines[0] == "用户参数读取成功" or lines[0].startswith("('计划全部完成或者参数错误，"), lines
        if lines[0] == "用户参数读取成功":
            assert lines[1] in ("系统参数读取成功", "系统参数读取错误，采用初始值！"), lines
    finally:
        os.chdir(here)


@pytest.mark.parametrize("mode, site, kind, occurrence", list(cases()))
def test_broken_host(mode, site, kind, occurrence):
    folder = tempfile.mkdtemp(prefix="qv-hostile-")
    try:
        inj = Injector(site, occurrence, kind)
        error = run(mode, inj, folder)
        assert inj.fired is not None, "the scenario never reached the site"
        files_then, raised = inj.fired
        if error is not None and kind in REENTRANT:  # the module's own saves may have run
            assert isinstance(error, Exception) and not isinstance(error, SystemError), repr(error)
        elif error is not None:
            assert isinstance(error, Exception) and not isinstance(error, SystemError), repr(error)
            here = os.getcwd()
            os.chdir(folder)
            try:
                files_now = snapshot()
            finally:
                os.chdir(here)
            if error is raised:
                assert files_now == files_then  # nothing written after the host failed
            else:
                # An error the strategy turned into a message may have logged it before the next
                # failure: the log only grows by whole lines; the other files are untouched.
                for name in set(files_then) | set(files_now):
                    before, after = files_then.get(name, b""), files_now.get(name, b"")
                    if name.endswith("quorvane_log.log"):
                        assert after.startswith(before) and after.endswith(b"\n")
                    else:
                        assert after == before, name
        readable_after(mode, folder)
    finally:
        shutil.rmtree(folder)


PRINT_REPLACED = r"""
import builtins, sys, tempfile
sys.path[:0] = sys.argv[2:]
kind = sys.argv[1]
real = builtins.print
def raising(*args, **kwargs):
    raise RuntimeError("print is broken")
def wrong_kind(*args, **kwargs):
    return 42
builtins.print = {"raises": raising, "returns the wrong kind": wrong_kind, "returns None": lambda *a, **k: None}[kind]
from tests.reliability import hostile  # imports the module, which takes up the print of this moment
error = hostile.run("paper", hostile.Injector(), tempfile.mkdtemp())
real(type(error).__name__ if error is not None else "went on")
"""


@pytest.mark.parametrize("kind, outcome", [("raises", "RuntimeError"), ("returns the wrong kind", "went on"),
                                           ("returns None", "went on")])
def test_print_replaced_before_the_module_loads(kind, outcome):
    """The terminal's own print, whatever it does, is the module's console; its error reaches the host."""
    import subprocess
    import sys
    paths = [ROOT, SIM, os.path.dirname(quorvane.__file__)]
    child = subprocess.run([sys.executable, "-c", PRINT_REPLACED, kind] + paths, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
    assert child.returncode == 0, child.stderr.decode()[-2000:]
    assert child.stdout.decode().strip() == outcome
