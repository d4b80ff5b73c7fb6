"""The application layer on its own, on a few days of the bundled 5-minute bars: a run's figures
alone are the figures of its report, in a temporary folder that is gone afterwards; a
configuration the strategy refuses is the outcome's refusal, in its own words, and ends the run
where it refused; bad input is an error of its kind, with its exit status."""
import io
import json
import os

import pytest

from quorvane_sim import app
from quorvane_sim.report import summary_shape

from tests.support import BUILD
from tests.support.cli import member_line, read_json, write_config

START, END = "2022-03-14", "2022-03-16"



def spec_of(config, **changes):
    spec = app.RunSpec(mode="backtest", config=app.read_config(config), market=app.MarketChoice(),
                       start=START, end=END, module=BUILD, report=app.ReportOptions(charts=False))
    return spec._replace(**changes)


def test_the_figures_alone_are_those_of_the_report_and_leave_nothing_behind(tmp_path, scratch):
    config = write_config(tmp_path / "grid.txt")
    written = app.run_backtest(spec_of(config, out=str(tmp_path / "report")))
    alone = app.run_backtest(spec_of(config, report=app.ReportOptions(files=False)))
    summary = read_json(tmp_path / "report" / "summary.json")
    assert summary_shape.view(summary).trades.orders > 0 and summary.pop("settings")
    # what happened to the grids and what was said before the run are the page's story, not figures
    assert "per_security" in summary.pop("events") and summary.pop("before_run") == []
    figures = json.loads(json.dumps(alone.summary, default=lambda value: value.item()))
    assert dict(figures, warnings=alone.warnings) == summary             # summary.json, less those
    assert (alone.files, alone.out, alone.workdir, alone.console) == ([], None, None, None)
    assert os.listdir(str(scratch)) == []                               # its working folder is gone
    with io.open(written.console, "rb") as handle:
        assert alone.transcript == handle.read()                        # and its transcript came back
    assert written.workdir == written.out == str(tmp_path / "report") and written.transcript is None
    assert {"report.html", "trades.csv", "summary.json", "terminal.log", "console.txt"} <= set(
        os.path.basename(f) for f in written.files)
    assert (written.status, alone.status) == (app.OK, app.OK)


@pytest.mark.parametrize("transcript", [True, False])
def test_a_refused_configuration_is_the_outcome_in_the_strategy_s_words(tmp_path, scratch, transcript):
    # Past the layer's own reading of the file, the module's verdict at its start stops the run.
    config = write_config(tmp_path / "grid.txt", codes=("510880.SH",))
    spec = spec_of(config, transcript=transcript, report=app.ReportOptions(files=False))
    spec = spec._replace(config=app.Configuration(None, member_line("510880.SH", name=None), {"510880.SH": {}}))
    outcome = app.run_backtest(spec)
    assert outcome.refusal is not None and outcome.started and outcome.report is None and outcome.summary is None
    assert "510880.SH参数错误：name不存在，请检查quorvane_config.txt文件" in outcome.refusal.complaint
    assert len(outcome.result.equity) == 1                               # no bar after the one it refused on
    assert (outcome.transcript is not None) == transcript
    assert os.listdir(str(scratch)) == []


@pytest.mark.parametrize("changes, kind, status, words", [
    (dict(market=app.MarketChoice(period="1min")), app.InputError, 1, "unknown security 512880.SH"),
    (dict(start="2024-01-01", end="2024-01-31"), app.InputError, 1, "no bars between 2024-01-01 and 2024-01-31"),
    (dict(start="2022-13-45"), app.UsageError, 2, "--start '2022-13-45' is not a date"),
    (dict(module="no-such-folder"), app.UsageError, 2, "--module no-such-folder is not a folder"),
    (dict(market=app.MarketChoice(bars={"159915.SZ": "x.csv"})), app.UsageError, 2,
     "--bars 159915.SZ: the configuration does not list 159915.SZ"),
])
def test_bad_input_is_an_error_of_its_kind_and_nothing_is_made(tmp_path, scratch, monkeypatch, changes, kind,
                                                                status, words):
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt")
    with pytest.raises(kind) as caught:
        app.run_backtest(spec_of(config, **changes))
    assert caught.value.status == status and words in str(caught.value)
    assert isinstance(caught.value, app.AppError)
    assert sorted(os.listdir(str(tmp_path))) == ["grid.txt", "scratch"] and os.listdir(str(scratch)) == []


def test_a_spec_runs_only_in_its_own_mode(tmp_path):
    spec = spec_of(write_config(tmp_path / "grid.txt"))
    with pytest.raises(ValueError):
        app.run_paper(spec)
