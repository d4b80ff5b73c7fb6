import os
import sys
import tempfile

import pytest

from tests.support import BUILD, SIM

# The simulated terminal and the module under test; the tests themselves are the package tests.
for path in (SIM, BUILD):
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

from quorvane_sim import i18n  # noqa: E402

# The tests read English whatever the machine's locale (the commands they start inherit it); a test
# that wants Chinese asks for it (the `chinese` fixture, or --lang zh).
os.environ[i18n.ENVIRONMENT] = "en"

# No test meets the store of bars of the machine's user (runs look for their bars there): a test that
# wants a store names its own, with --data or QUORVANE_DATA.
os.environ["QUORVANE_DATA"] = os.path.join(tempfile.gettempdir(), "quorvane-tests-%d" % os.getpid(), "no-store")


@pytest.fixture(autouse=True)
def english():
    """Every test starts in English, whatever the test before it chose."""
    i18n.use("en")
    yield
    i18n.use("en")


@pytest.fixture
def chinese(monkeypatch):
    """The texts in Chinese, in this process and in the commands a test starts."""
    monkeypatch.setenv(i18n.ENVIRONMENT, "zh")
    i18n.use("zh")
    return i18n


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """Each test in its own working directory: the module's files live there."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def scratch(tmp_path, monkeypatch):
    """The in-memory working folders of figures-only and dry runs go to a folder of this test's own
    (other runs on the machine make theirs)."""
    from quorvane_sim.terminal import scratch

    folder = tmp_path / "scratch"
    folder.mkdir()
    monkeypatch.setattr(scratch, "memory_folder", lambda: str(folder))
    return folder


@pytest.fixture
def console(capsys):
    """The console lines printed since the last call, as a list."""

    def lines():
        return capsys.readouterr().out.splitlines()

    lines()
    return lines
