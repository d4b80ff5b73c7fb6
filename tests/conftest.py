import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The module under test: build/ by default, QUORVANE_BUILD for another build (the sanitizer one).
BUILD = os.environ.get("QUORVANE_BUILD", os.path.join(ROOT, "build"))
for path in (os.path.join(ROOT, "tests"), os.path.join(ROOT, "sim"), BUILD):
    if path not in sys.path:
        sys.path.insert(0, path)

# The module loaded as the simulated terminal loads it, before any test imports it plainly: in the runs
# of the tests its log lines then carry the run's time. Without a built module the tests that need it
# fail on their own import.
from quorvane_sim import app  # noqa: E402

try:
    app.load_strategy(BUILD)
except app.AppError:
    pass


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """Each test in its own working directory: the module's files live there."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def console(capsys):
    """The console lines printed since the last call, as a list."""

    def lines():
        return capsys.readouterr().out.splitlines()

    lines()
    return lines
