"""The figures a trader decides on, worked out by hand on a paper run of three days of three 1-minute
bars: A bought twice and sold once, B bought, paid a dividend and sold at a loss, orders filling on the
bar after they were placed (so buys wait for their fill), commission 0.1 % with 5 CNY at least.

    day 1  09:31 buy A 10,000 (fills 09:32 at 1.00)   09:32 buy B 5,000 (fills 09:33 at 2.00)
    day 2  09:31 buy A 10,000 (fills 09:32 at 0.95)   09:33 sell A 10,000 (fills day 3 09:31 at 1.20)
    day 3  B pays 0.10 a unit                         09:32 sell B 5,000 (fills 09:33 at 1.90)
"""
import math

import pytest

import quorvane_sim as qs
from quorvane_sim import report
from quorvane_sim.report import summary_shape

from tests.support.simfakes import Script

A, B = "510880.SH", "510300.SH"
FEES = qs.Fees(rate=0.001, minimum=5.0)
DAYS = ("2023-03-01", "2023-03-02", "2023-03-03")
CLOSES = {A: [(1.00, 1.00, 1.00), (0.90, 0.95, 1.10), (1.20, 1.20, 1.20)],
          B: [(2.00, 2.00, 2.00), (2.00, 2.00, 2.00), (2.00, 1.90, 1.90)]}
ORDERS = {"2023-03-01 09:31:00": (23, A, 10000, "Velmora首次买入"),
          "2023-03-01 09:32:00": (23, B, 5000, "Velmora首次买入"),
          "2023-03-02 09:31:00": (23, A, 10000, "Velmora反弹买入"),
          "2023-03-02 09:33:00": (24, A, 10000, "Velmora回落卖出"),
          "2023-03-03 09:32:00": (24, B, 5000, "Velmora回落卖出")}
# The account after each bar, worked out from the fills: (cash, market value).
ACCOUNT = [(100000.00, 0.0), (89990.00, 10000.0), (79980.00, 20000.0),
           (79980.00, 19000.0), (70470.50, 29000.0), (70470.50, 32000.0),
           (82958.50, 22000.0), (82958.50, 21500.0), (92449.00, 12000.0)]
# Holdings at the prices paid plus buys waiting for their fill, after each bar. A's sale on day 3 closes the
# buy it follows (the 0.95 of day 2) by default, the oldest shares held (the 1.00 of day 1) with fifo.
CAPITAL = {"lifo": [10000.0, 20000.0, 20000.0, 29000.0, 29500.0, 29500.0, 20000.0, 20000.0, 10000.0],
           "fifo": [10000.0, 20000.0, 20000.0, 29000.0, 29500.0, 29500.0, 19500.0, 19500.0, 9500.0]}


def market():
    bars = {}
    for code, days in CLOSES.items():
        bars[code] = [("%s 09:3%d" % (day, n + 1), c, c, c, c, 1000)
                      for day, closes in zip(DAYS, days) for n, c in enumerate(closes)]
    return qs.Market.from_frames(bars, dividends=[(B, "2023-03-03", 0.1)], names={A: "红利ETF", B: "沪深300ETF"})


@pytest.fixture(scope="module")
def paper_run():
    live = qs.LiveSettings(expire_at_close=False)
    return qs.Runner(Script(ORDERS), market(), mode="paper", cash=100000.0, fees=FEES, live=live,
                     handlebar_calls_per_bar=1).run()


@pytest.fixture(scope="module")
def run(paper_run):
    """The run's figures with the default pairing: each sale against the buy it follows."""
    return paper_run, report.build(paper_run, market(), FEES, codes=[A, B], risk_free=0.0)


@pytest.fixture(scope="module", params=["lifo", "fifo"])
def paired(request, paper_run):
    """(matching, result, figures) for either pairing of the sales with their buys."""
    matching = request.param
    return matching, paper_run, report.build(paper_run, market(), FEES, codes=[A, B], risk_free=0.0,
                                             matching=matching)


def test_the_run_went_as_worked_out(run):
    result, _ = run
    assert [(round(c, 2), round(v, 2)) for c, v in zip(result.equity["cash"], result.equity["market_value"])] == \
        ACCOUNT
    assert [f["fee"] for f in result.fills] == [10.0, 10.0, 9.5, 12.0, 9.5]


def test_capital_used_and_exposure(paired):
    matching, _, built = paired
    assert list(built.capital["capital"]) == CAPITAL[matching]
    cap = summary_shape.view(built.summary).capital
    assert (cap.peak_capital, cap.peak_time) == (29500.0, "2023-03-02 09:32:00")
    assert cap.return_on_peak_capital == round(4449.00 / 29500.0, 6)
    assert cap.final_capital_in_market == CAPITAL[matching][-1]
    exposures = [value / (cash + value) for cash, value in ACCOUNT]
    assert cap.average_exposure == pytest.approx(sum(exposures) / 9, abs=1e-6)
    # Weights: a minute between the bars of a day, 86,280 s from a day's last bar to the next day's
    # first, the last bar the median of these (a minute).
    weights = [60, 60, 86280, 60, 60, 86280, 60, 60, 60]
    assert cap.time_weighted_exposure == pytest.approx(
        sum(w * e for w, e in zip(weights, exposures)) / sum(weights), abs=1e-6)
    assert cap.largest_exposure == pytest.approx(32000.0 / 102470.50, abs=1e-6)


def test_both_benchmarks(run):
    _, built = run
    s = summary_shape.view(built.summary)
    # The whole cash: 50,000 for each at the first close, in lots the commission included:
    # A 49,900 at 1.00 (+49.90), B 24,900 at 2.00 (+49.80), 200.30 left; B's dividend 2,490.
    whole = s.buy_and_hold
    assert whole.shares.raw == {A: 49900, B: 24900}
    assert whole.final_equity == round(200.30 + 2490.0 + 49900 * 1.20 + 24900 * 1.90, 2) == 109880.30
    # The capital used: 29,500, 14,750 for each: A 14,700 (+14.70), B 7,300 (+14.60), 170.70 left,
    # 70,500 idle; B's dividend 730.
    used = s.buy_and_hold_capital_used
    assert (used.capital, used.shares.raw, used.fees) == (29500.0, {A: 14700, B: 7300}, 29.30)
    assert used.final_equity == round(70500 + 170.70 + 730.0 + 14700 * 1.20 + 7300 * 1.90, 2) == 102910.70
    assert used.total_return == round(102910.70 / 100000 - 1, 6)
    assert used.return_on_capital == round(2910.70 / 29500.0, 6)
    assert used.excess_profit == round(104449.00 - 102910.70, 2) == 1538.30
    assert used.excess_return == pytest.approx(0.04449 - 0.029107, abs=1e-6)
    named = s.benchmarks
    assert [named[k].name for k in named] == ["buy-and-hold of the whole cash", "buy-and-hold of the capital used"]
    assert named.buy_and_hold.excess_profit == round(104449.00 - 109880.30, 2)
    assert named.buy_and_hold.excess_return == whole.excess_return


# What the pairing changes, by hand. A's sale of 10,000 at 1.20 (fee 12) closes the 0.95 lot of day 2 (fee 9.50)
# by default, the 1.00 lot of day 1 (fee 10) with fifo; B's sale of 5,000 at 1.90 (fee 9.50) closes its one buy
# at 2.00 (fee 10), adjusted for the 0.10 dividend to 1.90: -19.50 after fees either way.
PAIRED = {
    # sales less the sold lots at the prices paid, the held lot's gain at 1.20, the round trips' profit, fees and
    # the dividend in them; A's round trip, the expectancy, the profit factor, A's holding in days
    "lifo": {"bridge": (2000.00, 2000.00), "trips": (2459.00, 41.00, 500.0), "a": 2478.50, "expectancy": 1229.50,
             "factor": round(2478.50 / 19.5, 4), "held": round((86400 - 60) / 86400.0, 4),
             "page": ("+2,000.00", "127.10", "1,229.50")},
    "fifo": {"bridge": (1500.00, 2500.00), "trips": (1958.50, 41.50, 500.0), "a": 1978.00, "expectancy": 979.25,
             "factor": round(1978.0 / 19.5, 4), "held": round((2 * 86400 - 60) / 86400.0, 4),
             "page": ("+1,500.00", "+2,500.00", "101.44", "979.25")},
}


def test_the_bridge_adds_up_to_the_total_gain_to_the_fen(paired):
    matching, _, built = paired
    s = summary_shape.view(built.summary)
    b = s.bridge
    # Sales 12,000 + 9,500 less the sold shares' cost; A's 10,000 held at 1.20 less their lot's cost; B paid 500;
    # fees 10 + 10 + 9.50 + 12 + 9.50.
    assert (b.round_trips_before_fees, b.holdings_still_held, b.dividends, b.fees) == \
        PAIRED[matching]["bridge"] + (500.00, -51.00)
    assert b.total_gain == 4449.00 == s.result.profit
    assert b.residual == 0.0
    # The round trips' profit at the adjusted buy prices: the first line less the round trips' fees plus B's
    # dividend.
    assert (b.round_trip_profit, b.round_trip_fees, b.dividends_in_round_trips) == PAIRED[matching]["trips"]
    assert b.round_trip_profit == s.round_trips.profit
    # A's 10,000 still held, against three costs, each named: the lot the pairing leaves at its price paid (the
    # bridge's), the account's average buy price (10,000 at 1.00 and 10,000 at 0.95: 0.975, kept on the sale)
    # whatever the pairing, and the trade table's 总购买成本 of the lot (fees included)
    (held,) = s.holdings
    assert (held.code, held.shares, held.market_value) == (A, 10000, 12000.0)
    assert held.against_prices_paid == b.holdings_still_held == 12000.0 - held.cost_at_prices_paid
    assert held.cost_at_prices_paid == {"lifo": 10000.0, "fifo": 9500.0}[matching]
    assert (held.average_cost, held.floating_pnl) == (0.975, 2250.0)
    assert (held.cost, held.unrealised) == {"lifo": (10010.0, 1990.0), "fifo": (9509.5, 2490.5)}[matching]


def test_round_trip_statistics(paired):
    matching, _, built = paired
    expected = PAIRED[matching]
    t = summary_shape.view(built.summary).trade_statistics
    all_, a, b = t.all, t.per_security[A], t.per_security[B]
    assert (all_.round_trips, all_.wins, all_.losses, all_.win_rate) == (2, 1, 1, 0.5)
    assert (all_.average_win, all_.average_loss, all_.expectancy) == (expected["a"], -19.50, expected["expectancy"])
    assert all_.profit_factor == expected["factor"]
    assert all_.longest_losing_streak == 1
    # A's shares from their buy to day 3 09:31, B's from day 1 09:33 to day 3 09:33.
    assert a.average_holding_days == expected["held"]
    assert all_.longest_holding_days == 2.0
    assert (a.fees, b.fees, all_.fees) == (31.50, 19.50, 51.00)
    assert (a.profit_factor, a.reasons["profit_factor"]) == (None, "no round trip lost money")
    assert (b.average_win, b.reasons["average_win"]) == (None, "no round trip made money")


@pytest.mark.parametrize("matching", ["lifo", "fifo"])
def test_the_page_shows_them(paper_run, tmp_path, matching):
    written = report.write_report(paper_run, str(tmp_path), market=market(), fees=FEES, codes=[A, B], charts=False,
                                  matching=matching)
    html = (tmp_path / "report.html").read_text(encoding="utf-8")
    for text in ("capital used (peak)", "29,500.00", "+15.08%", "buy-and-hold of the capital used",
                 "grid minus buy-and-hold of the whole cash", "+500.00", "-51.00", "+4,449.00",
                 "Charts were switched off") + PAIRED[matching]["page"]:
        assert text in html, text
    assert "nan" not in html.lower().replace("nanoseconds", "")
    assert summary_shape.view(written.summary).capital.peak_capital == 29500.0


# ---- the ratios, by hand, on three days -------------------------------------------------------

def test_risk_figures_of_three_days():
    """Daily closes 103, 101.97, 102.9897 after a start at 100: returns +3 %, -1 %, +1 %."""
    import pandas as pd
    from quorvane_sim.report import risk
    equity = pd.Series([103.0, 101.97, 102.9897],
                       index=pd.to_datetime(["2023-01-30 15:00", "2023-01-31 15:00", "2023-02-01 15:00"]))
    f = risk.figures(equity, 100.0, risk_free=0.0)
    # mean 0.01, standard deviation 0.02 (deviations +0.02, -0.02, 0)
    assert f["annualised_volatility"] == pytest.approx(0.02 * math.sqrt(252), abs=1e-6)
    assert f["sharpe"] == pytest.approx(0.01 / 0.02 * math.sqrt(252), abs=1e-4)
    # downside deviation: sqrt((0 + 0.0001 + 0) / 3) * sqrt(252)
    assert f["sortino"] == pytest.approx(0.01 * 252 / (math.sqrt(0.0001 / 3) * math.sqrt(252)), abs=1e-4)
    assert f["max_drawdown"] == pytest.approx(-0.01, abs=1e-9)
    yearly = 1.029897 ** (252 / 3.0) - 1
    assert f["annualised_return"] == pytest.approx(yearly, rel=1e-6)
    assert f["calmar"] == pytest.approx(yearly / 0.01, rel=1e-4)
    assert f["worst_day"] == {"date": "2023-01-31", "return": -0.01}
    # January +1.97 %, February 102.9897 / 101.97 - 1 = +1 %
    assert f["worst_month"] == {"month": "2023-02", "return": 0.01}
    assert f["longest_under_water"] == {
        "peak": "2023-01-30", "first_day": "2023-01-31", "trough": "2023-01-31", "last_day": "2023-02-01",
        "recovered": None, "depth": -0.01, "trading_days": 2, "calendar_days": 2}
    assert f["days_under_water"] == 2  # the last two closes, below the first
    # A risk-free rate of 2 % a year: 1.02 ** (1 / 252) - 1 a day off every return.
    daily = 1.02 ** (1 / 252.0) - 1
    g = risk.figures(equity, 100.0, risk_free=0.02)
    assert g["sharpe"] == pytest.approx((0.01 - daily) / 0.02 * math.sqrt(252), abs=1e-4)
    assert g["reasons"] == {}


@pytest.mark.parametrize("closes, missing", [
    ([101.0], {"annualised_volatility", "sharpe", "sortino", "calmar", "max_drawdown_period",
               "longest_under_water"}),
    ([100.0, 100.0], {"sharpe", "sortino", "calmar", "max_drawdown_period", "longest_under_water"}),
    ([101.0, 102.0, 103.0], {"sortino", "calmar", "max_drawdown_period", "longest_under_water"}),
], ids=["one-day", "flat", "only-gains"])
def test_a_figure_that_cannot_be_computed_says_why(closes, missing):
    import pandas as pd
    from quorvane_sim.report import risk
    index = pd.date_range("2023-03-01 15:00", periods=len(closes), freq="D")
    f = risk.figures(pd.Series(closes, index=index), 100.0)
    assert set(f["reasons"]) == missing
    for key in missing:
        assert f[key] is None and f["reasons"][key]
    assert all(v is None or v == v for v in f.values() if not isinstance(v, dict))  # no NaN anywhere
