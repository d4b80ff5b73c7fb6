"""The report's figures on the demo's back-test (the three bundled ETFs, 2021-04-22 to 2023-04-28,
examples/backtest_config.txt, 1,000,000 CNY): the ratios against empyrical-reloaded on its daily equity,
the returns by month against a direct computation, the bridge, and the figures that were there before."""
import decimal
import io
import os

import numpy as np
import pandas as pd
import pytest

import quorvane
import quorvane_sim as qs
from quorvane_sim import report
from quorvane_sim.report import risk, summary_shape

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CODES = ["512880.SH", "510300.SH", "510880.SH"]
EMPYRICAL = "empyrical-reloaded needs CPython 3.11 or later: the development environment checks the ratios with it"


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("demo"))
    with io.open(os.path.join(ROOT, "examples", "backtest_config.txt"), encoding="utf-8") as handle:
        config = handle.read()
    with io.open(os.path.join(folder, "test_quorvane_config.txt"), "w", encoding="utf-8") as handle:
        handle.write(config)
    market = qs.Market.bundled(CODES, period="5min")
    with io.open(os.devnull, "w", encoding="utf-8") as sink:
        result = qs.Runner(quorvane, market, mode="backtest", cash=1000000.0, workdir=folder, console=sink,
                           market_data="plain", record_calls=False).run()
    built = report.build(result, market, codes=CODES, risk_free=0.02)
    return result, built


def _series(demo):
    result, built = demo
    return {"grid": result.equity["equity"], "buy_and_hold": built.buy_and_hold,
            "buy_and_hold_capital_used": built.buy_and_hold_capital_used}


def test_the_ratios_are_those_of_empyrical(demo):
    empyrical = pytest.importorskip("empyrical", reason=EMPYRICAL)
    _, built = demo
    rf = risk.daily_rate(0.02)
    for name, equity in _series(demo).items():
        closes = risk.daily_closes(equity)
        returns = risk.daily_returns(closes, 1000000.0)
        assert len(returns) == 491 and returns.index[0] == pd.Timestamp("2021-04-22")
        pairs = [
            (risk.annual_return(returns), empyrical.annual_return(returns)),
            (risk.annual_volatility(returns), empyrical.annual_volatility(returns)),
            (risk.sharpe(returns, rf), empyrical.sharpe_ratio(returns, risk_free=rf)),
            (risk.sharpe(returns), empyrical.sharpe_ratio(returns)),
            (risk.sortino(returns, rf), empyrical.sortino_ratio(returns, required_return=rf)),
            (risk.downside_deviation(returns, rf), empyrical.downside_risk(returns, required_return=rf)),
            (risk.max_drawdown(returns), empyrical.max_drawdown(returns)),
            (risk.calmar(returns), empyrical.calmar_ratio(returns)),
        ]
        for ours, theirs in pairs:
            assert ours == pytest.approx(float(theirs), rel=1e-9, abs=1e-12), name
        # What summary.json holds is the same, rounded.
        f = summary_shape.view(built.summary).risk[name]
        assert f.sharpe == pytest.approx(float(empyrical.sharpe_ratio(returns, risk_free=rf)), abs=5e-5)
        assert f.sortino == pytest.approx(float(empyrical.sortino_ratio(returns, required_return=rf)), abs=5e-5)
        assert f.calmar == pytest.approx(float(empyrical.calmar_ratio(returns)), abs=5e-5)
        assert f.annualised_volatility == pytest.approx(float(empyrical.annual_volatility(returns)), abs=5e-7)
        assert f.max_drawdown == pytest.approx(float(empyrical.max_drawdown(returns)), abs=5e-7)
        assert f.worst_day["return"] == pytest.approx(float(returns.min()), abs=5e-7)


def test_the_months_are_the_equity_at_each_month_end(demo):
    _, built = demo
    for name, equity in _series(demo).items():
        ends = {}
        for moment, value in equity.items():  # the last bar of every month, read directly
            ends[(moment.year, moment.month)] = float(value)
        keys = sorted(ends)
        before = 1000000.0
        expected = {}
        for key in keys:
            expected[key] = ends[key] / before - 1.0
            before = ends[key]
        rows = summary_shape.view(built.summary).monthly_returns[name]
        assert [r.year for r in rows] == [2021, 2022, 2023]
        for row in rows:
            for month in range(1, 13):
                want = expected.get((row.year, month))
                got = row.months[month - 1]
                assert (got is None) == (want is None), (name, row.year, month)
                if want is not None:
                    assert got == pytest.approx(want, abs=5e-7)
            year_end = ends[max(k for k in keys if k[0] == row.year)]
            year_start = ends[max(k for k in keys if k[0] == row.year - 1)] if row.year > 2021 else 1000000.0
            assert row.year_total == pytest.approx(year_end / year_start - 1.0, abs=5e-6)
        assert rows[0].months[:3] == [None, None, None]  # before 2021-04-22


def test_the_bridge_explains_the_round_trips_against_the_total_gain(demo):
    _, built = demo
    s = summary_shape.view(built.summary)
    b = s.bridge
    assert b.total_gain == s.result.profit
    assert b.residual == 0.0
    assert round(b.round_trips_before_fees + b.holdings_still_held + b.dividends + b.fees, 2) == \
        b.total_gain
    assert b.round_trip_profit == s.round_trips.profit
    assert round(b.round_trips_before_fees - b.round_trip_fees + b.dividends_in_round_trips, 2) == \
        b.round_trip_profit
    assert b.held_value == s.result.final_market_value


def test_capital_used_is_at_most_the_cash_and_its_benchmark_invests_it(demo):
    result, built = demo
    s = summary_shape.view(built.summary)
    peak = s.capital.peak_capital
    assert 0 < peak <= 1000000.0
    assert built.capital["capital"].max() == pytest.approx(peak, abs=0.005)
    used = s.buy_and_hold_capital_used
    first = dict((c, float(result.closes[c].dropna().iloc[0])) for c in CODES)
    invested = sum(n * first[c] for c, n in used.shares.items())
    lots = sum(100 * price for price in first.values())  # each part falls short of its share by less than a lot
    assert peak - lots <= invested + used.fees <= peak
    exposure = (result.equity["market_value"] / result.equity["equity"]).values
    assert s.capital.average_exposure == pytest.approx(float(np.mean(exposure)), abs=5e-7)
    assert s.capital.largest_exposure == pytest.approx(float(np.max(exposure)), abs=5e-7)


def _half_up(value, rate, minimum):
    """The commission worked out in decimals: the value in fen times the rate, at least the minimum, to the fen,
    half up."""
    exact = decimal.Decimal(repr(value)).quantize(decimal.Decimal("0.01")) * decimal.Decimal(repr(rate))
    return float(max(exact, decimal.Decimal(repr(minimum))).quantize(decimal.Decimal("0.01"),
                                                                     rounding=decimal.ROUND_HALF_UP))


def test_every_fee_is_half_up_to_the_fen(demo):
    result, built = demo
    fills = result.fills
    assert all(f["fee"] == _half_up(f["value"], 0.0001, 0.1) for f in fills)
    # where the binary float's round() gave a fen less: two sales of 7,000 at 2.95 (2.065 CNY)
    low = [(f["time"], f["code"], f["side"], f["value"]) for f in fills
           if round(max(f["value"] * 0.0001, 0.1), 2) != f["fee"]]
    assert low == [("2022-06-09 10:25:00", "510880.SH", "sell", 20650.0),
                   ("2022-11-28 10:35:00", "510880.SH", "sell", 20650.0)]
    s = summary_shape.view(built.summary)
    assert s.trades.fees == 411.31 == round(sum(f["fee"] for f in fills), 2)


def test_the_round_trips_are_the_grids_own_pairing(demo):
    _, built = demo
    trips = summary_shape.view(built.summary).round_trips
    # each sale against the buy it follows: every one of the 70 made money
    assert (trips.matching, trips.count, trips.wins, trips.profit) == ("lifo", 70, 70, 75768.26)
    fifo = summary_shape.view(report.build(demo[0], qs.Market.bundled(CODES, period="5min"), codes=CODES,
                                           matching="fifo").summary).round_trips
    # the oldest shares held instead: the first buys' lots, bought high, make losers of the same sales
    assert (fifo.matching, fifo.count, fifo.profit) == ("fifo", 70, 31329.21) and fifo.wins < 70
