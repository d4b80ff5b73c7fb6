"""A run's module works in a folder in memory and its files are moved into the run's working folder at
the end: the same files, bytes and save times as a run made in the working folder itself; nothing left
in memory, after an interrupted run too; a folder's manifest that lists them as they came out; never a
write through a link."""
import io
import os

import pytest

from quorvane_sim import app, safe_files
from quorvane_sim.app import folders
from quorvane_sim.config import config_file
from quorvane_sim.terminal import scratch as scratch_module
from quorvane_sim.terminal.terminal import Terminal

from tests.support import BUILD
from tests.support.cli import write_config

START, END = "2022-03-14", "2022-03-16"


def spec_of(mode, config, **changes):
    spec = app.RunSpec(mode=mode, config=app.read_config(config), market=app.MarketChoice(), start=START, end=END,
                       module=BUILD, report=app.ReportOptions(charts=False))
    return spec._replace(**changes)


def module_files(folder, mode):
    """{name: bytes} of the module's files in ``folder``."""
    found = {}
    for name in (config_file.FILE_NAMES[mode], config_file.PARAM_FILE_NAMES[mode], config_file.LOG_FILE_NAMES[mode]):
        path = os.path.join(str(folder), name)
        if os.path.isfile(path):
            with io.open(path, "rb") as handle:
                found[name] = handle.read()
    return found


@pytest.fixture
def made(monkeypatch):
    """The folders in memory made by runs, in order."""
    seen = []
    real = scratch_module.scratch_folder

    def recording(prefix):
        seen.append(real(prefix))
        return seen[-1]

    monkeypatch.setattr(scratch_module, "scratch_folder", recording)
    return seen


@pytest.mark.parametrize("mode", ["backtest", "paper"])
def test_the_module_s_files_come_out_of_memory_as_a_run_on_disk_writes_them(tmp_path, scratch, made, monkeypatch,
                                                                            mode):
    config = write_config(tmp_path / "grid.txt")
    memory = app.run(spec_of(mode, config, out=str(tmp_path / "memory")))
    assert len(made) == 1 and not os.path.exists(made[0]) and os.listdir(str(scratch)) == []
    monkeypatch.setattr(scratch_module, "memory_folder", lambda: None)
    disk = app.run(spec_of(mode, config, out=str(tmp_path / "disk")))
    assert len(made) == 1                                                # this one worked in its folder itself
    files = module_files(tmp_path / "memory", mode)
    assert config_file.PARAM_FILE_NAMES[mode] in files and files == module_files(tmp_path / "disk", mode)
    assert memory.result.workdir == memory.workdir == str(tmp_path / "memory")
    for name in ("summary.json", "trades.csv"):
        with io.open(str(tmp_path / "memory" / name), "rb") as one, io.open(str(tmp_path / "disk" / name), "rb") as two:
            assert one.read().replace(b"memory", b"disk") == two.read()
    # the strategy's files keep the time of its last save, before the report was written
    param = os.stat(str(tmp_path / "memory" / config_file.PARAM_FILE_NAMES[mode])).st_mtime_ns
    assert param <= os.stat(str(tmp_path / "memory" / "summary.json")).st_mtime_ns


def test_an_interrupted_run_still_moves_its_files_and_leaves_nothing_in_memory(tmp_path, scratch, made, monkeypatch):
    config = write_config(tmp_path / "grid.txt")
    real_end, bars = Terminal.end_bar, []

    def end_bar(self):
        real_end(self)
        bars.append(1)
        if len(bars) == 40:
            raise KeyboardInterrupt

    monkeypatch.setattr(Terminal, "end_bar", end_bar)
    with pytest.raises(app.Interrupted):
        app.run(spec_of("backtest", config, out=str(tmp_path / "out")))
    assert len(bars) == 40 and made and not os.path.exists(made[0])
    assert config_file.PARAM_FILE_NAMES["backtest"] in os.listdir(str(tmp_path / "out"))


def test_a_second_run_into_the_same_folder_finds_the_files_its_manifest_lists(tmp_path, scratch, made):
    # The files come out of memory before the folder's manifest records them: the next run into the folder
    # finds them as recorded, replaces them, and leaves the same files as the first.
    config = write_config(tmp_path / "grid.txt")
    ends = []
    for _time in range(2):
        outcome = app.run(spec_of("backtest", config, out=str(tmp_path / "out")))
        assert outcome.status == app.OK
        ends.append(module_files(tmp_path / "out", "backtest"))
    assert len(made) == 2 and ends[0] == ends[1] and len(ends[0]) == 2
    assert os.listdir(str(scratch)) == []


@pytest.mark.skipif(not hasattr(os, "symlink") or os.name == "nt", reason="symbolic links")
def test_a_link_where_a_file_goes_is_refused_and_its_target_left_alone(tmp_path):
    source, target = tmp_path / "memory", tmp_path / "work"
    source.mkdir()
    target.mkdir()
    (source / "test_quorvane_param.tmp").write_bytes(b"saved")
    elsewhere = tmp_path / "elsewhere.txt"
    elsewhere.write_bytes(b"not ours")
    os.symlink(str(elsewhere), str(target / "test_quorvane_param.tmp"))
    with pytest.raises(safe_files.WriteError, match="test_quorvane_param.tmp"):
        folders._move_files(str(source), str(target))
    assert elsewhere.read_bytes() == b"not ours" and os.path.islink(str(target / "test_quorvane_param.tmp"))
    assert sorted(os.listdir(str(target))) == ["test_quorvane_param.tmp"]        # no part file left either
