"""The one abi3 binary loads into every CPython from 3.7 to 3.13 and behaves alike."""
import glob
import os
import subprocess
import sys

import pytest

from tests.support import BUILD, ROOT

SCENARIO = os.path.join(ROOT, "tests", "support", "version_scenario.py")
STANDINS = os.path.join(ROOT, "tests", "standins")
VERSIONS = ["3.7", "3.8", "3.9", "3.10", "3.12", "3.13"]


def find_python(version):
    roots = [os.environ.get("PYENV_ROOT", ""), os.path.expanduser("~/.pyenv")]
    for root in roots:
        found = sorted(glob.glob(os.path.join(root, "versions", version + ".*", "bin", "python" + version)))
        if found:
            return found[-1]
    return None


def has_packages(python):
    check = "import pandas, numpy, scipy.stats"
    return subprocess.call([python, "-c", check], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0


def scenario(python, workdir):
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    if not has_packages(python):
        env["PYTHONPATH"] = STANDINS
    os.makedirs(str(workdir))
    return subprocess.check_output([python, SCENARIO, BUILD, str(workdir)],
                                   env=env, universal_newlines=True)


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    dev = os.path.join(ROOT, ".venv", "dev", "bin", "python")
    python = dev if os.path.exists(dev) else sys.executable
    out = scenario(python, tmp_path_factory.mktemp("ref") / "run")
    assert "计划完成" in out and "休眠：所有计划完成" in out  # the scenario reaches its end
    return out


@pytest.mark.parametrize("version", VERSIONS)
def test_same_console_and_files(version, reference, tmp_path):
    python = find_python(version)
    if python is None:
        pytest.skip("no CPython %s on this machine" % version)
    assert scenario(python, tmp_path / "run") == reference
