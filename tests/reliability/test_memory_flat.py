"""A long run leaves no trace: after a warm-up, further bars (with trades and saves) change
neither the number of live objects nor the reference counts of what the module touches;
on a debug interpreter the interpreter's total reference count does not move at all.

The million-bar figures come from bench/memory.py (scripts/bench.sh); this is the same check
over a few thousand bars.
"""
import gc
import io
import contextlib
import json
import os
import subprocess
import sys

import pytest

import quorvane

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from light_host import LightHost, codes, config_text, new_g  # noqa: E402
from memory import refcounts, touched  # noqa: E402

WINDOW = 1500


def test_objects_and_reference_counts_stay_level(workdir):
    cs = codes(3)
    with open("test_quorvane_config.txt", "w") as f:
        f.write(config_text(cs))
    host, g = LightHost(cs), new_g()
    counts, refs, orders, saves = [], [], [], []
    out = io.StringIO()
    for window in range(3):
        with contextlib.redirect_stdout(out):
            for i in range(window * WINDOW, (window + 1) * WINDOW):
                host.bar(quorvane, g, i)
        saves.append(out.getvalue().count("参数保存成功"))
        out.seek(0)
        out.truncate()
        gc.collect()
        counts.append(len(gc.get_objects()))
        refs.append(refcounts(touched(g, host)))
        orders.append(host.orders)
    assert g["param_is_ok"] is True and len(g["security"]) == 3
    assert orders[0] < orders[1] < orders[2] and min(saves) > 100  # the later windows trade and save too
    assert counts[1] == counts[2]
    assert refs[0] == refs[2]


DEBUG_PYTHON = os.environ.get("QUORVANE_DEBUG_PYTHON", "/usr/bin/python3.11d")
DEBUG_BUILD = os.path.join(ROOT, "build-pydebug")


@pytest.mark.skipif(not (os.path.exists(DEBUG_PYTHON) and os.path.exists(os.path.join(DEBUG_BUILD, "quorvane.abi3.so"))),
                    reason="needs a debug interpreter and the module built for it (scripts/bench.sh makes both)")
def test_total_reference_count_stays_level_on_a_debug_interpreter():
    env = dict(os.environ, QUORVANE_BUILD=DEBUG_BUILD)
    run = subprocess.run([DEBUG_PYTHON, os.path.join(ROOT, "bench", "memory.py"), "--bars", "8000", "--window",
                          "2000", "--no-tracemalloc"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                         timeout=600)
    assert run.returncode == 0
    report = json.loads(run.stdout.decode())
    totals = [w["total_refcount"] for w in report["windows"]]
    # After the first window the total does not move by a single reference.
    assert totals[1] == totals[2] == totals[3], totals
    assert report["refcounts_changed"] == {}
