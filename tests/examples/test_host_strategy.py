"""examples/host_strategy.py loaded as terminals load a strategy script, with __file__, with only its
file name, or from its text alone, and the module put where the install guide says: it finds the
module where it can, says where it looked when it cannot, and with the empty-account sample the
grid makes its first buy on the first bar it trades (tests/examples/terminal_run.py drives it)."""
import json
import os
import shutil
import subprocess
import sys

import pytest

from tests.support import BUILD, ROOT, SIM

sys.path.insert(0, os.path.join(ROOT, "scripts"))
import windows_dist  # noqa: E402

SCRIPT = os.path.join(ROOT, "examples", "host_strategy.py")
RUN = os.path.join(ROOT, "tests", "examples", "terminal_run.py")
MODULE = "quorvane.abi3.so"
FIRST_DAY = windows_dist.SAMPLE_DAYS[0]


@pytest.fixture
def terminal(tmp_path):
    """A terminal's folders: bin.x64 with the empty-account sample as quorvane_config.txt, the script's
    folder with the script, and the sample's bars."""
    for name, data in windows_dist.sample_bars():
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_bytes(data)
    (tmp_path / "bin.x64").mkdir()
    shutil.copy(os.path.join(ROOT, "examples", "windows", "quorvane_config_empty_account.txt"),
                str(tmp_path / "bin.x64" / "quorvane_config.txt"))
    (tmp_path / "strategy").mkdir()
    shutil.copy(SCRIPT, str(tmp_path / "strategy"))
    return tmp_path


def run(terminal, how, last_day=FIRST_DAY):
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)  # the script alone decides where the module comes from
    proc = subprocess.run([sys.executable, RUN, str(terminal / "strategy" / "host_strategy.py"), how,
                           str(terminal / "bin.x64"), SIM, str(terminal / "bars" / "510880.SH_1min.csv"),
                           str(terminal / "bars" / "510880.SH_daily.csv"), last_day],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, universal_newlines=True)
    assert proc.returncode == 0, proc.stdout[-3000:]
    lines = proc.stdout.splitlines()
    assert lines[-1].startswith("RESULT "), proc.stdout[-3000:]
    return lines, json.loads(lines[-1][len("RESULT "):])


@pytest.mark.parametrize("how, where", [
    ("file", "strategy"),      # the terminal defines __file__: the script's folder
    ("compiled", "strategy"),  # only the code knows its file name: the script's folder still
    ("text", "bin.x64"),       # neither: the terminal's working folder
    ("file", "bin.x64"),
])
def test_the_script_finds_the_module_and_the_empty_account_makes_its_first_buy(terminal, how, where):
    shutil.copy(os.path.join(BUILD, MODULE), str(terminal / where))
    lines, result = run(terminal, how)
    assert result["module"] == str(terminal / where / MODULE)
    first = result["orders"][0]
    assert (first["time"], first["remark"], first["volume"], first["status"], first["filled_time"]) == (
        FIRST_DAY + " 09:33:00", "Velmora首次买入", 5000, 56, FIRST_DAY + " 09:34:00")
    assert "红利ETF510880.SH首次买入股数：5000" in lines
    with open(str(terminal / "bin.x64" / "quorvane_config.txt"), encoding="utf-8") as handle:
        saved = handle.read()
    assert '"firstBuyFlag":"手工填写"' in saved and '"planPositionAmount":5000,' in saved


@pytest.mark.parametrize("how, where, looked", [
    # A terminal that names neither the script's file nor its folder: only the working folder is known.
    ("text", "strategy", ["bin.x64"]),
    ("file", None, ["strategy", "bin.x64"]),
    ("compiled", None, ["strategy", "bin.x64"]),
])
def test_without_the_module_the_script_names_the_folders_it_looked_in(terminal, how, where, looked):
    if where:
        shutil.copy(os.path.join(BUILD, MODULE), str(terminal / where))
    lines, result = run(terminal, how)
    folders = [str(terminal / name) for name in looked]
    assert result["name"] == "quorvane"
    assert result["import_error"] == (
        "找不到 quorvane.pyd：它应在终端 Python 的 site-packages 里，或在 %s。quorvane.pyd not found: put it in the "
        "site-packages of the terminal's Python or in %s" % ("、".join(folders), " or ".join(folders)))


def test_a_package_the_module_needs_is_named_as_python_names_it(terminal):
    # A module that is there but cannot load (the terminal's Python lacks pandas) is not "not found".
    (terminal / "bin.x64" / "quorvane.py").write_text(
        "raise ModuleNotFoundError(\"No module named 'pandas'\", name='pandas')\n")
    lines, result = run(terminal, "text")
    assert result == {"import_error": "No module named 'pandas'", "name": "pandas"}


def test_no_file_of_the_working_folder_hides_a_module_of_the_library(terminal):
    # bin.x64 is looked in last: a pandas.py there is not the pandas the module imports when it loads.
    shutil.copy(os.path.join(BUILD, MODULE), str(terminal / "bin.x64"))
    (terminal / "bin.x64" / "pandas.py").write_text("raise SystemExit('the working folder hid pandas')\n")
    lines, result = run(terminal, "text")
    assert result["orders"][0]["remark"] == "Velmora首次买入"
