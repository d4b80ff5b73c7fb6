"""An index benchmark (--benchmark CODE) beside the grid: 510300.SH's daily bars stand in for the CSI 300 with the
bundled bars. Its return, the grid's excess return over it, alpha and beta, tracking error and the information
ratio in summary.json are empyrical-reloaded's on the same daily returns, to 1e-9 (development environment); the
same figures come out of daily.csv alone; the benchmark is never traded and changes no other figure; its bars come
from the bundled files, --daily or --bars, and a benchmark without bars over the run's days is refused in a line."""
import contextlib
import csv
import io
import math
import os

import numpy as np
import pandas as pd
import pytest

from quorvane_sim import app, cli
from quorvane_sim.report import summary_shape
from quorvane_sim.terminal import bundled

from tests.support.cli import read_json, write_config

BENCHMARK = "510300.SH"
RANGE = ("2021-04-22", "2021-10-29")
CODES = ("512880.SH", "510880.SH")


def _spec(tmp_path, mode="backtest", risk_free=0.0, **market):
    config = app.read_config(write_config(tmp_path / "grid.txt", codes=CODES))
    return app.RunSpec(mode=mode, config=config, market=app.MarketChoice(benchmark=BENCHMARK, **market),
                       start=RANGE[0], end=RANGE[1], report=app.ReportOptions(charts=False, risk_free=risk_free),
                       out=str(tmp_path / "run"), transcript=False)


@pytest.fixture(scope="module", params=[("backtest", 0.0), ("backtest", 0.02), ("paper", 0.0)],
                ids=["backtest", "risk-free-2%", "paper"])
def run(request, tmp_path_factory):
    mode, risk_free = request.param
    outcome = app.run(_spec(tmp_path_factory.mktemp("index"), mode, risk_free))
    assert outcome.status == 0 and outcome.report is not None
    return outcome, risk_free


def _bundled_daily():
    frame = pd.read_csv(bundled.daily_file(BENCHMARK))
    frame.index = pd.to_datetime(frame["date"].astype(str))
    return frame


def _returns(outcome):
    """The grid's and the benchmark's daily returns, made here with pandas from the run's equity by bar and the
    benchmark's bundled daily bars: each day's last equity against the day before (the first against the cash),
    the benchmark's close against the close before (the first day against its open)."""
    equity = outcome.result.equity["equity"]
    closes = equity.groupby(pd.DatetimeIndex(equity.index).normalize()).last()
    grid = closes / closes.shift(1).fillna(outcome.result.initial_cash) - 1
    bars = _bundled_daily().reindex(closes.index)
    assert bars["close"].notna().all()
    bench = bars["close"] / bars["close"].shift(1).fillna(bars["open"].iloc[0]) - 1
    return grid, bench


def test_the_figures_are_empyricals(run):
    empyrical = pytest.importorskip("empyrical", reason="empyrical-reloaded needs CPython 3.8+: the development "
                                                        "environment checks the figures against it")
    outcome, risk_free = run
    index = summary_shape.view(outcome.report.summary).index_benchmark
    grid, bench = _returns(outcome)
    daily_rf = (1 + risk_free) ** (1 / 252.0) - 1
    alpha, beta = empyrical.alpha_beta(grid, bench, risk_free=daily_rf)
    assert index.alpha == pytest.approx(alpha, abs=1e-9) and index.beta == pytest.approx(beta, abs=1e-9)
    ratio = empyrical.excess_sharpe(grid, bench) * math.sqrt(252)
    assert index.information_ratio == pytest.approx(ratio, abs=1e-9)
    assert index.tracking_error == pytest.approx(empyrical.annual_volatility(grid - bench), abs=1e-9)
    assert index.total_return == pytest.approx(empyrical.cum_returns_final(bench), abs=1e-9)
    assert index.annualised_return == pytest.approx(empyrical.annual_return(bench), abs=1e-9)
    s = summary_shape.view(outcome.report.summary)
    assert index.excess_return == pytest.approx(s.result.total_return - index.total_return, abs=1e-9)
    assert (index.code, index.name, index.trading_days, index.days_filled) == (BENCHMARK, "沪深300ETF", len(grid), 0)
    assert 0 < abs(index.beta) < 2 and index.reasons.raw == {}


def test_the_same_figures_come_out_of_daily_csv(run):
    outcome, risk_free = run
    index = summary_shape.view(outcome.report.summary).index_benchmark
    with io.open(os.path.join(outcome.out, "daily.csv"), encoding="utf-8-sig", newline="") as handle:
        rows = list(csv.DictReader(handle))
    equity = np.array([float(r["equity"]) for r in rows])
    levels = np.array([float(r["benchmark_close"]) for r in rows])
    daily = _bundled_daily()
    assert list(levels) == pytest.approx([daily.loc[pd.Timestamp(r["date"]), "close"] for r in rows], abs=1e-9)
    grid = equity / np.concatenate([[outcome.result.initial_cash], equity[:-1]]) - 1
    bench = levels / np.concatenate([[index.start_level], levels[:-1]]) - 1
    assert index.start_level == pytest.approx(daily.loc[pd.Timestamp(rows[0]["date"]), "open"], abs=1e-9)
    f = (1 + risk_free) ** (1 / 252.0) - 1
    x, y = bench - f, grid - f
    beta = np.mean((x - x.mean()) * y) / np.mean((x - x.mean()) ** 2)
    assert index.beta == pytest.approx(beta, abs=1e-6)
    assert index.alpha == pytest.approx((1 + np.mean(y - beta * x)) ** 252 - 1, abs=1e-6)
    active = grid - bench
    assert index.tracking_error == pytest.approx(np.std(active, ddof=1) * math.sqrt(252), abs=1e-6)
    assert index.information_ratio == pytest.approx(np.mean(active) / np.std(active, ddof=1) * math.sqrt(252),
                                                    abs=1e-5)
    assert index.total_return == pytest.approx(levels[-1] / index.start_level - 1, abs=1e-9)


def test_the_benchmark_is_not_traded_and_changes_no_other_figure(tmp_path, run):
    outcome, risk_free = run
    if outcome.spec.mode != "backtest" or risk_free:
        pytest.skip("one run is enough")
    plain = app.run(_spec(tmp_path)._replace(market=app.MarketChoice()))
    with_index, without = dict(outcome.report.summary), dict(plain.report.summary)
    assert "index_benchmark" in with_index and "index_benchmark" not in without
    with_index.pop("index_benchmark")
    named = with_index.pop("settings")
    assert named.pop("index benchmark") == "%s 沪深300ETF (%s)" % (BENCHMARK, bundled.daily_file(BENCHMARK))
    assert list(named) == list(without.pop("settings"))
    assert with_index == without
    assert BENCHMARK not in set(outcome.report.trades["代码"]) and BENCHMARK not in outcome.result.closes


def _cli(tmp_path, *options):
    config = write_config(tmp_path / "grid.txt", codes=CODES)
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = cli.main(["backtest", "--config", config, "--out", str(tmp_path / "run"), "--no-charts",
                           "--start", RANGE[0], "--end", RANGE[1]] + list(options))
    return status, out.getvalue(), err.getvalue()


def _write_daily(path, frame):
    frame[["date", "open", "high", "low", "close", "volume", "amount"]].to_csv(str(path), index=False)
    return str(path)


def test_the_headline_and_the_page_give_the_figures(tmp_path):
    status, out, _err = _cli(tmp_path, "--benchmark", BENCHMARK)
    assert status == 0
    s = summary_shape.view(read_json(tmp_path / "run" / "summary.json"))
    index = s.index_benchmark
    line = [l for l in out.splitlines() if l.startswith("  index benchmark ")]
    assert line == ["  index benchmark 510300.SH 沪深300ETF: %+.2f%% from its level at the start of %s, grid minus it "
                    "%+.2f%%; alpha %+.2f%% a year, beta %.2f, tracking error %.2f%%, information ratio %.2f (daily)"
                    % (100 * index.total_return, RANGE[0], 100 * index.excess_return, 100 * index.alpha, index.beta,
                       100 * index.tracking_error, index.information_ratio)]
    with io.open(str(tmp_path / "run" / "report.html"), encoding="utf-8") as handle:
        page = handle.read()
    assert "index benchmark 510300.SH 沪深300ETF" in page and "%+.2f%%" % (100 * index.total_return) in page
    assert "beta %.2f" % index.beta in page


@pytest.mark.parametrize("how", ["daily", "bars"])
def test_the_benchmarks_bars_given_as_files(tmp_path, how):
    if how == "daily":
        given = ["--daily", "%s=%s" % (BENCHMARK, bundled.daily_file(BENCHMARK))]
    else:
        given = ["--bars", "%s=%s" % (BENCHMARK, bundled.intraday_file(BENCHMARK))]
    status, _out, err = _cli(tmp_path, "--benchmark", BENCHMARK, *given)
    assert status == 0, err
    index = summary_shape.view(read_json(tmp_path / "run" / "summary.json")).index_benchmark
    # the intraday bars' days are the daily bars' days: the same closes, the same figures
    os.makedirs(str(tmp_path / "plain"))
    status, _out, _err = _cli(tmp_path / "plain", "--benchmark", BENCHMARK)
    plain = summary_shape.view(read_json(tmp_path / "plain" / "run" / "summary.json")).index_benchmark
    assert (index.total_return, index.beta) == pytest.approx((plain.total_return, plain.beta), abs=1e-9)


@pytest.mark.parametrize("options, status, says", [
    (["--benchmark", "510300"], 2, "--benchmark '510300': 510300 has no exchange: did you mean 510300.SH?"),
    (["--benchmark", "hs300"], 2, "--benchmark 'hs300': expected a code with its exchange, e.g. 510300.SH or 000300.SH"),
    (["--benchmark", "159915.SZ"], 1, "--benchmark 159915.SZ: no bars of it: give its daily bars with --daily "
                                      "159915.SZ=FILE"),
    (["--benchmark", BENCHMARK, "--daily", "%s={short}" % BENCHMARK], 1,
     "--benchmark 510300.SH: its daily bars run from 2021-06-01 to"),
    (["--benchmark", BENCHMARK, "--daily", "%s={missing}" % BENCHMARK], 1, "daily bars of the benchmark 510300.SH,"),
])
def test_a_benchmark_without_bars_over_the_run_is_refused_in_a_line(tmp_path, options, status, says):
    daily = _bundled_daily()
    short = _write_daily(tmp_path / "short.csv", daily[daily.index >= "2021-06-01"])
    options = [o.format(short=short, missing=str(tmp_path / "nowhere.csv")) for o in options]
    found, out, err = _cli(tmp_path, *options)
    assert found == status and out == ""
    assert len(err.strip().splitlines()) == 1 and says in err, err
    assert not os.path.exists(str(tmp_path / "run" / "summary.json"))
