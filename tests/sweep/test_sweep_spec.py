"""A sweep described by a SweepSpec, as the command line builds it and as Python code does: the command
line's options reach the SweepSpec whole; a bad SweepSpec gets the one line the command line prints for the
same input, before anything runs or any folder is made. (A whole sweep run from a SweepSpec: test_sweep_runs.)"""
import os

import pytest

from quorvane_sim import app, cli, sweep

from tests.support.cli import write_config
from tests.support.sweep import NO_DASK, have_dask

TRAIN, TEST = "2022-03-01..2022-03-18", "2022-03-21..2022-04-08"
VARY = ("upGridRate=0.006,0.01",)


def test_the_command_line_gives_every_option_to_the_spec():
    argv = ["sweep", "--config", "grid.txt", "--encoding", "gbk", "--vary", "upGridRate=0.01,0.02", "--vary",
            "firstBuyGrids=5,10", "--train", TRAIN, "--test", TEST, "--rank-by", "sharpe", "--ranking", "raw",
            "--require", "round_trips>=2", "--require", "max_drawdown>=-0.1", "--blocks", "8", "--search", "nsga2",
            "--trials", "12", "--seed", "7", "--batch", "3", "--objectives", "calmar,max_drawdown", "--max-runs", "90",
            "--bars", "510880.SH=a.csv", "--daily", "510880.SH=b.csv", "--dividends", "none", "--period", "1min",
            "--cash", "500000", "--fee-rate", "0.0003", "--fee-min", "5", "--stamp-duty", "0.001", "--lot-size", "200",
            "--no-t-plus-one", "--price-limit", "0.05", "--allow-short", "--no-cash-check", "--no-dividends",
            "--no-rules", "--scheduler", "tcp://127.0.0.1:8786", "--keep-console", "--out", "there", "--matching",
            "lifo", "--no-charts", "--risk-free", "0.02", "--quiet", "--module", "build"]
    spec = cli.sweep_spec(cli.build_parser().parse_args(argv))
    assert spec == sweep.SweepSpec(
        config="grid.txt", vary=("upGridRate=0.01,0.02", "firstBuyGrids=5,10"), encoding="gbk",
        run=app.RunOptions(money=app.Money(cash=500000.0, fee_rate=0.0003, fee_min=5.0, stamp_duty=0.001,
                                           lot_size=200),
                           rules=app.RuleOptions(no_t_plus_one=True, price_limit=0.05, allow_short=True,
                                                 no_cash_check=True, no_dividends=True, no_rules=True),
                           market=app.MarketOptions(period="1min", bars=("510880.SH=a.csv",),
                                                    daily=("510880.SH=b.csv",), dividends="none"),
                           risk_free=0.02),
        ranges=sweep.RangeOptions(train=TRAIN, test=TEST),
        ranking=sweep.RankOptions(rank_by="sharpe", ranking="raw", require=("round_trips>=2", "max_drawdown>=-0.1")),
        search=sweep.SearchOptions(sampler="nsga2", trials=12, seed=7, batch=3, objectives="calmar,max_drawdown"),
        cluster=sweep.ClusterOptions(scheduler="tcp://127.0.0.1:8786"), blocks=8, max_runs=90, matching="lifo",
        charts=False, keep_console=True, quiet=True, module="build", out="there")


def test_the_defaults_of_a_spec_are_the_command_lines():
    argv = ["sweep", "--config", "grid.txt", "--vary", "upGridRate=0.01,0.02"]
    assert cli.sweep_spec(cli.build_parser().parse_args(argv)) == sweep.SweepSpec(config="grid.txt",
                                                                                  vary=("upGridRate=0.01,0.02",))


# (case id, the command line after "sweep --config FILE" (and --vary upGridRate=0.006,0.01 unless it varies keys
# of its own), the same as the SweepSpec's fields)
SPECS = [
    ("unknown-key", ["--vary", "upGridRat=0.01,0.02"], {"vary": ("upGridRat=0.01,0.02",)}),
    ("text-for-a-step", ["--vary", "upGridRate=0.01,abc"], {"vary": ("upGridRate=0.01,abc",)}),
    ("no-vary", [], {"vary": ()}),
    ("train-overlaps-test", ["--train", "2022-03-01..2022-03-21", "--test", "2022-03-21..2022-04-08"],
     {"ranges": sweep.RangeOptions(train="2022-03-01..2022-03-21", test="2022-03-21..2022-04-08")}),
    ("walk-forward-windows-without-bars", ["--start", "2022-03-14", "--end", "2022-03-16", "--walk-forward", "3"],
     {"run": app.RunOptions(start="2022-03-14", end="2022-03-16"), "ranges": sweep.RangeOptions(walk_forward=3)}),
    ("grid-over-a-lower-limit", ["--vary", VARY[0], "--vary", "firstBuyGrids=5,10", "--max-runs", "3"],
     {"vary": VARY + ("firstBuyGrids=5,10",), "max_runs": 3}),
    ("no-workers", ["--workers", "0"], {"cluster": sweep.ClusterOptions(workers=0)}),
    ("require-names-no-figure", ["--require", "drawdown>=-0.1"],
     {"ranking": sweep.RankOptions(require=("drawdown>=-0.1",))}),
    ("seed-out-of-range", ["--search", "random", "--seed", "-1"],
     {"search": sweep.SearchOptions(sampler="random", seed=-1)}),
    ("nsga2-one-objective", ["--search", "nsga2"], {"search": sweep.SearchOptions(sampler="nsga2")}),
    ("trials-of-the-grid", ["--trials", "10"], {"search": sweep.SearchOptions(trials=10)}),
    ("odd-blocks", ["--blocks", "15"], {"blocks": 15}),
    ("negative-cash", ["--cash", "-1"], {"run": app.RunOptions(money=app.Money(cash=-1.0))}),
    ("no-rules-negative-lot", ["--no-rules", "--lot-size", "-1"],
     {"run": app.RunOptions(money=app.Money(lot_size=-1), rules=app.RuleOptions(no_rules=True))}),
    ("bars-not-a-pair", ["--bars", "bad"], {"run": app.RunOptions(market=app.MarketOptions(bars=("bad",)))}),
    ("out-is-a-file", ["--out", "grid.txt"], {"out": "grid.txt"}),
]


def _must_not_run(monkeypatch):
    from quorvane_sim.sweep import cluster

    def must_not_run(*args, **kwargs):
        raise AssertionError("a sweep with bad input ran")

    monkeypatch.setattr(cluster, "execute", must_not_run)
    monkeypatch.setattr(cluster, "connect", must_not_run)


@pytest.mark.skipif(not have_dask(), reason=NO_DASK)
@pytest.mark.parametrize("argv, fields", [c[1:] for c in SPECS], ids=[c[0] for c in SPECS])
def test_a_bad_spec_gets_the_command_lines_one_line_and_nothing_runs(argv, fields, tmp_path, monkeypatch, capsys):
    _must_not_run(monkeypatch)
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt")
    status = cli.main(["sweep", "--config", config] + (["--vary", VARY[0]] if "vary" not in fields else []) + argv)
    out, err = capsys.readouterr()
    assert (status, out) == (2, "") and len(err.splitlines()) == 1, err
    spec = sweep.SweepSpec(config=config, vary=VARY)._replace(**fields)
    with pytest.raises(app.AppError) as caught:
        sweep.run_sweep(spec)
    assert caught.value.status == 2
    assert err == "python -m quorvane_sim: error: %s\n" % caught.value
    assert sorted(os.listdir(str(tmp_path))) == ["grid.txt"]


@pytest.mark.skipif(not have_dask(), reason=NO_DASK)
@pytest.mark.parametrize("fields, message", [
    ({"ranking": sweep.RankOptions(rank_by="profit")}, "--rank-by 'profit' is not a figure to rank by (the figures: "
                                                       "calmar, total_return, "),
    ({"ranking": sweep.RankOptions(ranking="median")}, "--ranking 'median' is not one of robust, raw"),
    ({"search": sweep.SearchOptions(sampler="bayes")}, "--search 'bayes' is not one of grid, random, tpe, nsga2"),
    ({"matching": "newest"}, "--matching 'newest' is not one of fifo, lifo"),
])
def test_what_the_command_lines_choices_refuse_a_spec_refuses_too(fields, message, tmp_path, monkeypatch):
    _must_not_run(monkeypatch)
    monkeypatch.chdir(tmp_path)
    spec = sweep.SweepSpec(config=write_config(tmp_path / "grid.txt"), vary=VARY)._replace(**fields)
    with pytest.raises(app.UsageError) as caught:
        sweep.run_sweep(spec)
    assert str(caught.value).startswith(message)
    assert sorted(os.listdir(str(tmp_path))) == ["grid.txt"]


@pytest.mark.skipif(have_dask(), reason="this Python has dask: the sweep runs here")
def test_without_dask_a_spec_gets_the_refusal_of_the_command_line(tmp_path):
    spec = sweep.SweepSpec(config=write_config(tmp_path / "grid.txt"), vary=VARY,
                           search=sweep.SearchOptions(sampler="tpe"))
    with pytest.raises(app.UsageError) as caught:
        sweep.run_sweep(spec)
    assert str(caught.value) == sweep.refusal("tpe")
    assert "needs dask, distributed and optuna" in str(caught.value)
