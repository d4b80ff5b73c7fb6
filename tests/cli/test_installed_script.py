"""The wheel's console script quorvane-sim: installed from the wheel that scripts/test.sh builds, it runs
the command line and hands its exit status to the shell."""
import glob
import os
import subprocess
import sys

import pytest

from tests.support import ROOT

WHEELS = sorted(glob.glob(os.path.join(ROOT, "build", "wheel", "quorvane-*.whl")))


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    if not WHEELS:
        pytest.skip("no wheel in build/wheel: scripts/test.sh (make test) builds it before the tests")
    target = tmp_path_factory.mktemp("installed")
    subprocess.check_call([sys.executable, "-m", "pip", "install", "-q", "--no-deps", "--no-index",
                           "--disable-pip-version-check", "--target", str(target), WHEELS[-1]])
    script = os.path.join(str(target), "Scripts" if os.name == "nt" else "bin", "quorvane-sim")
    env = dict(os.environ, PYTHONPATH=str(target))
    env.pop("QUORVANE_BUILD", None)
    return script, env


def run(installed, args, cwd):
    script, env = installed
    child = subprocess.Popen([script] + args, cwd=str(cwd), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.communicate()
    return child.returncode, out.decode("utf-8"), err.decode("utf-8")


def test_the_script_runs_the_command_line(installed, tmp_path):
    status, out, err = run(installed, ["--help"], tmp_path)
    assert (status, err) == (0, "")
    assert out.startswith("usage: quorvane-sim ") and "{backtest,paper," in out and "exit status: 0 done" in out


def test_the_wheel_carries_the_compiled_catalogue(installed, tmp_path):
    script, env = installed
    catalogue = os.path.join("quorvane_sim", "locale", "zh_CN", "LC_MESSAGES", "quorvane_sim.mo")
    with open(os.path.join(env["PYTHONPATH"], catalogue), "rb") as shipped, \
            open(os.path.join(ROOT, "sim", catalogue), "rb") as ours:
        assert shipped.read() == ours.read()
    out = subprocess.check_output([sys.executable, "-c", "from quorvane_sim import i18n; i18n.use('zh'); "
                                   "print(i18n.__file__); print(i18n._('max drawdown'))"], cwd=str(tmp_path), env=env)
    where, text = out.decode("utf-8").splitlines()
    assert where.startswith(env["PYTHONPATH"]) and text == "最大回撤"


def test_the_script_gives_the_exit_status_of_an_error(installed, tmp_path):
    status, out, err = run(installed, ["backtest", "--config", "nope.txt"], tmp_path)
    assert (status, out) == (1, "")
    assert err.strip() == "quorvane-sim: error: configuration nope.txt does not exist"
