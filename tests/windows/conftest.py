"""The Windows leg, driven from Linux: the cross-built module in the Windows CPython under wine,
in a Chinese locale. scripts/windows.sh sets it up (.win64/) and runs these tests; where it could
not, QUORVANE_WINDOWS_SKIP holds the reason and every test that needs wine is skipped with it."""
import glob
import io
import json
import os

import pytest

from tests.support import ROOT
from tests.support.windows import BUILD_WIN, run_windows, skip_reason, winpath

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="session")
def windows(tmp_path_factory):
    """Every Windows-side check, run once in one Windows interpreter: (results, their folder)."""
    reason = skip_reason()
    if reason:
        pytest.skip(reason)
    out = tmp_path_factory.mktemp("windows")
    wheels = sorted(glob.glob(os.path.join(ROOT, "dist", "quorvane-*-cp36-abi3-win_amd64.whl")))
    args = [winpath(os.path.join(HERE, "win_checks.py")), winpath(out), winpath(BUILD_WIN)]
    if wheels:
        args.append(winpath(wheels[-1]))
    status, output = run_windows(args, cwd=out)
    results = os.path.join(str(out), "results.json")
    if status != 0 or not os.path.exists(results):
        pytest.fail("the Windows checks did not run (exit %d):\n%s" % (status, output))
    with io.open(results, encoding="utf-8") as f:
        return json.load(f), out
