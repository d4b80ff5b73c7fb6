"""What bad input to a sweep gets: one line on stderr naming the problem, exit status 2, nothing
run and no folder left behind. And in a Python without Dask, one line and status 2 for any sweep."""
import os
import socket
import sys

import pytest

from quorvane_sim import cli

from tests.support.cli import write_config
from tests.support.sweep import NO_DASK, have_dask

TRAIN_TEST = ["--train", "2022-03-01..2022-03-18", "--test", "2022-03-21..2022-04-08"]
GRID = ["--vary", "upGridRate=0.006,0.01"]


def _silent_port():
    """A port on 127.0.0.1 that nothing listens on (taken by the system, then let go)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# (case id, argv after "sweep --config FILE", part of the message)
CASES = [
    ("unknown-key", ["--vary", "upGridRat=0.01,0.02"], "--vary upGridRat=0.01,0.02: unknown key upGridRat"),
    ("misspelt-key", ["--vary", "upGirdRate=0.01,0.02"],
     "--vary upGirdRate=0.01,0.02: unknown key upGirdRate: did you mean upGridRate? (the configuration's keys: "),
    ("code-without-exchange", ["--vary", "510880:upGridRate=0.01"],
     "--vary 510880:upGridRate=0.01: the configuration does not list 510880: did you mean 510880.SH?"),
    ("text-for-a-step", ["--vary", "upGridRate=0.01,abc"],
     '--vary: point 2 (upGridRate=abc) cannot be run: 512880.SH: upGridRate must be a number, not "abc"'),
    ("negative-step", ["--vary", "upGridRate=-0.01:0.01:0.01"],
     "point 1 (upGridRate=-0.01) cannot be run: 512880.SH: upGridRate cannot be negative (-0.01)"),
    ("negative-amount", ["--vary", "510300.SH:oneGridAmount=-1000,1000"],
     "510300.SH: oneGridAmount cannot be negative (-1000)"),
    ("number-for-a-text", ["--vary", "sellOnlyOneAtLoss=是,1"],
     "point 2 (sellOnlyOneAtLoss=1) cannot be run: 512880.SH: sellOnlyOneAtLoss must be a text in double quotes"),
    ("crossed-bounds", ["--vary", "downPrice=0.5,3.0"], "point 2 (downPrice=3.0) cannot be run: 512880.SH: upPrice 1.3 is not above downPrice 3.0"),
    ("empty-range", ["--vary", "upGridRate=0.03:0.01:0.005"], "the range is empty (STOP 0.01 is below START 0.03)"),
    ("step-zero", ["--vary", "upGridRate=0.01:0.03:0"], "the step of a range cannot be 0"),
    ("no-vary", [], "give at least one --vary KEY=VALUES"),
    ("unlisted-code", ["--vary", "600000.SH:upGridRate=0.01"], "the configuration does not list 600000.SH"),
    ("train-overlaps-test", GRID + ["--train", "2022-03-01..2022-03-21", "--test", "2022-03-21..2022-04-08"],
     "the train range 2022-03-01..2022-03-21 overlaps the test range 2022-03-21..2022-04-08"),
    ("train-follows-test", GRID + ["--train", "2022-04-01..2022-04-08", "--test", "2022-03-01..2022-03-18"],
     "the train range 2022-04-01..2022-04-08 follows the test range 2022-03-01..2022-03-18"),
    ("train-without-test", GRID + ["--train", "2022-03-01..2022-03-18"], "--train and --test go together"),
    ("train-not-a-range", GRID + ["--train", "2022-03-01", "--test", "2022-03-21..2022-04-08"],
     "--train '2022-03-01': expected a range of dates START..END"),
    ("test-without-bars", GRID + ["--train", "2022-03-01..2022-03-18", "--test", "2024-01-01..2024-01-31"],
     "the test range: no bars between 2024-01-01 and 2024-01-31"),
    ("walk-forward-windows-without-bars", GRID + ["--start", "2022-03-14", "--end", "2022-03-16",
                                                  "--walk-forward", "3"],
     "--walk-forward 3 needs 4 windows of at least one trading day each, and the range from 2022-03-14 to "
     "2022-03-16 holds 3 trading day(s)"),
    ("walk-forward-and-split", GRID + TRAIN_TEST + ["--walk-forward", "2"], "leave out --train and --test"),
    ("grid-over-the-limit", ["--vary", "upGridRate=0.001:0.1:0.001", "--vary", "firstBuyGrids=1:30:1"] + TRAIN_TEST,
     "the sweep has 3000 points x 2 range(s) = 6000 runs, more than the limit of 5000 (--max-runs N allows more)"),
    ("grid-over-a-lower-limit", GRID + ["--vary", "firstBuyGrids=5,10", "--max-runs", "3"],
     "4 runs, more than the limit of 3"),
    ("workers-and-scheduler", GRID + ["--workers", "2", "--scheduler", "127.0.0.1:1"],
     "--workers sizes the local cluster"),
    ("no-workers", GRID + ["--workers", "0"], "--workers must be at least 1 (got 0)"),
    ("scheduler-does-not-answer", lambda: GRID + ["--scheduler", "127.0.0.1:%d" % _silent_port()],
     "does not answer (within 5 s)"),
    ("unknown-rank-by", GRID + ["--rank-by", "profit"], "argument --rank-by: invalid choice: 'profit'"),
    ("require-does-not-parse", GRID + ["--require", "max_drawdown>="],
     "--require 'max_drawdown>=': expected FIGURE>=NUMBER (or <=, >, <, ==)"),
    ("require-names-no-figure", GRID + ["--require", "drawdown>=-0.1"],
     "--require 'drawdown>=-0.1': drawdown is not a figure of a sweep"),
    ("unknown-search", GRID + ["--search", "bayes"], "argument --search: invalid choice: 'bayes'"),
    ("trials-not-positive", GRID + ["--search", "tpe", "--trials", "0"], "--trials must be at least 1 (got 0)"),
    ("seed-not-an-integer", GRID + ["--search", "tpe", "--seed", "0.5"], "argument --seed: invalid int value: '0.5'"),
    ("seed-out-of-range", GRID + ["--search", "random", "--seed", "-1"],
     "--seed must be an integer from 0 to 4294967295 (got -1)"),
    ("batch-not-positive", GRID + ["--search", "tpe", "--batch", "0"], "--batch must be at least 1 (got 0)"),
    ("nsga2-one-objective", GRID + ["--search", "nsga2"], "--search nsga2 optimises two figures at once"),
    ("nsga2-one-objective-named", GRID + ["--search", "nsga2", "--objectives", "calmar"],
     "--search nsga2 optimises two figures at once"),
    ("unknown-objective", GRID + ["--search", "nsga2", "--objectives", "calmar,drawdown"],
     "--objectives: 'drawdown' is not a figure to optimise"),
    ("objective-twice", GRID + ["--search", "nsga2", "--objectives", "calmar,calmar"],
     "--objectives names a figure twice"),
    ("objectives-without-nsga2", GRID + ["--search", "tpe", "--objectives", "calmar,max_drawdown"],
     "--objectives is for --search nsga2"),
    ("trials-of-the-grid", GRID + ["--trials", "10"], "--trials is for a search (--search random, tpe or nsga2)"),
    ("search-and-walk-forward", GRID + ["--search", "tpe", "--start", "2022-03-01", "--end", "2022-03-18",
                                        "--walk-forward", "2"], "--search tpe chooses on one range"),
    ("odd-blocks", GRID + ["--blocks", "15"], "--blocks: the number of blocks must be even"),
]


@pytest.mark.skipif(not have_dask(), reason=NO_DASK)
@pytest.mark.parametrize("argv, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input_is_one_line_with_status_2_and_nothing_run(argv, message, tmp_path, monkeypatch, capsys):
    from quorvane_sim.sweep import cluster

    def must_not_run(*args, **kwargs):
        raise AssertionError("a sweep with bad input ran")

    monkeypatch.setattr(cluster, "execute", must_not_run)
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt")
    argv = argv() if callable(argv) else argv
    status = cli.main(["sweep", "--config", config] + argv)
    out, err = capsys.readouterr()
    assert status == 2, err
    assert out == ""
    assert len(err.splitlines()) == 1 and err.startswith("python -m quorvane_sim: error: "), err
    assert message in err
    assert sorted(os.listdir(str(tmp_path))) == ["grid.txt"]      # no runs/ folder, nothing half-written


@pytest.mark.skipif(have_dask(), reason="this Python has dask: the sweep runs here")
def test_without_dask_a_sweep_says_so_in_one_line(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt")
    status = cli.main(["sweep", "--config", config, "--vary", "upGridRate=0.006,0.01"] + TRAIN_TEST)
    out, err = capsys.readouterr()
    assert (status, out) == (2, "")
    assert err == ("python -m quorvane_sim: error: sweep needs dask and distributed, which this Python (%s) does not "
                   "have: run it in the development environment (.venv/dev, CPython 3.11)\n"
                   % sys.version.split()[0])
    assert sorted(os.listdir(str(tmp_path))) == ["grid.txt"]


@pytest.mark.skipif(have_dask(), reason="this Python has dask: the sweep runs here")
def test_without_dask_a_search_says_it_needs_the_development_environment(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt")
    status = cli.main(["sweep", "--config", config, "--vary", "upGridRate=0.006,0.01", "--search", "tpe",
                       "--trials", "10"] + TRAIN_TEST)
    out, err = capsys.readouterr()
    assert (status, out) == (2, "")
    assert err == ("python -m quorvane_sim: error: sweep --search tpe needs dask, distributed and optuna, which this "
                   "Python (%s) does not have: run it in the development environment (.venv/dev, CPython 3.11)\n"
                   % sys.version.split()[0])
    assert sorted(os.listdir(str(tmp_path))) == ["grid.txt"]
