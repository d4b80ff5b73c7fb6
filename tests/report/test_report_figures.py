"""The report's figures on a run small enough to work out by hand: two securities over two days
of three 1-minute bars, one buy and one sale of A, a dividend of B that only buy-and-hold receives."""
import io
import json
import os

import pytest

import quorvane_sim as qs
from quorvane_sim import report
from quorvane_sim.report import summary_shape

from tests.support.cli import RECORD_TITLES, have_matplotlib, have_plotly, read_csv, without_scripts
from tests.support.simfakes import Script

A, B = "510880.SH", "510300.SH"
FEES = qs.Fees(rate=0.001, minimum=5.0)


def _bars(day, closes):
    return [("%s 09:3%d" % (day, n + 1), c, c, c, c, 1000) for n, c in enumerate(closes)]


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    market = qs.Market.from_frames(
        {A: _bars("2023-03-01", [1.000, 1.000, 0.950]) + _bars("2023-03-02", [0.900, 1.040, 1.000]),
         B: _bars("2023-03-01", [2.000, 2.000, 2.000]) + _bars("2023-03-02", [2.000, 2.000, 2.000])},
        dividends=[(B, "2023-03-02", 0.1)], names={A: "红利ETF", B: "沪深300ETF"})
    strategy = Script({"2023-03-01 09:32:00": (23, A, 10000, "Velmora首次买入"),
                       "2023-03-02 09:32:00": (24, A, 10000, "Velmora回落卖出")})
    result = qs.Runner(strategy, market, mode="backtest", cash=100000.0, fees=FEES).run()
    out = str(tmp_path_factory.mktemp("report"))
    written = report.write_report(result, out, market=market, fees=FEES, codes=[A, B])
    return written, out


def test_the_equity_and_its_drawdown(made):
    s = summary_shape.view(made[0].summary)
    # Buy 10000 at 1.000 for 10000 + 10 fee; the low is 0.900 (equity 89990 + 9000); sell at 1.040
    # for 10400 - 10.40 fee.
    assert s.result.final_cash == pytest.approx(100379.60, abs=1e-6)
    assert s.result.final_equity == pytest.approx(100379.60, abs=1e-6)
    assert s.result.total_return == pytest.approx(0.003796, abs=1e-9)
    assert s.run.calendar_days == 2 and s.run.trading_days == 2 and s.run.bars == 6
    assert s.result.annualised_return == pytest.approx(1.003796 ** (365 / 2.0) - 1, rel=1e-5)
    assert s.result.max_drawdown.raw == {
        "depth": -0.0101, "peak_time": "2023-03-01 09:31:00", "trough_time": "2023-03-02 09:31:00",
        "recovery_time": "2023-03-02 09:32:00", "peak_equity": 100000.0, "trough_equity": 98990.0}


def test_trades_fees_and_the_round_trip(made):
    s = summary_shape.view(made[0].summary)
    assert s.trades.by_kind.raw == {"first_buy": 1, "fallback_sell": 1, "rebound_buy": 0, "bottom_buy": 0,
                                      "other": 0}
    assert s.trades.fees == 20.40 and s.trades.dividends == 0.0
    assert (s.trades.buy_amount, s.trades.sell_amount) == (10000.0, 10400.0)
    assert s.round_trips.raw == {"count": 1, "wins": 1, "losses": 0, "win_rate": 1.0, "profit": 379.60,
                                "average_profit": 379.60, "best": 379.60, "worst": 379.60, "matching": "lifo",
                                "name": "grid profit", "buy_prices": "adjusted for dividends and splits",
                                "profit_at_prices_paid": 379.60}
    assert s.holdings == []


def test_buy_and_hold_takes_equal_parts_in_whole_lots_and_gets_the_dividend(made):
    bh = summary_shape.view(made[0].summary).buy_and_hold
    # 50000 each: A 49900 shares at 1.000 (+49.90 fee), B 24900 at 2.000 (+49.80): 200.30 left;
    # B pays 0.1 a unit on the second day.
    assert bh.shares.raw == {A: 49900, B: 24900}
    assert bh.fees == pytest.approx(99.70, abs=1e-9)
    assert bh.final_equity == pytest.approx(200.30 + 49900 * 1.000 + 24900 * 2.000 + 2490.0, abs=1e-6)
    assert bh.total_return == pytest.approx(0.023903, abs=1e-9)
    assert bh.excess_return == pytest.approx(0.003796 - 0.023903, abs=1e-9)
    # Its low: A at 0.900 on the second morning, the dividend already paid: 200.30 + 44910 + 49800 + 2490.
    assert bh.max_drawdown.depth == pytest.approx(97400.30 / 100000 - 1, abs=1e-6)
    assert bh.max_drawdown.trough_time == "2023-03-02 09:31:00"


def test_the_trade_table(made):
    rows = read_csv(os.path.join(made[1], "trades.csv"))
    assert rows[0][:15] == RECORD_TITLES
    buy, sale = (dict(zip(rows[0], r)) for r in rows[1:])
    assert [buy[t] for t in RECORD_TITLES] == [
        A, "红利ETF", "2023-03-01 09:32:00", "买入", "1.0", "10000", "10000.0", "10010.0", "10000", "10000.0",
        "-10.0", "", "", "", ""]
    assert [sale[t] for t in RECORD_TITLES] == [
        A, "红利ETF", "2023-03-02 09:32:00", "卖出", "1.04", "10000", "10400.0", "0.0", "0", "0.0", "379.6", "",
        "2023-03-01 09:32:00", "10000.0", "1.0"]
    assert (sale["交易类别"], sale["手续费（元）"], sale["本笔盈亏"]) == ("回落卖出", "10.4", "379.6")


def test_summary_json_holds_the_summary(made):
    with io.open(os.path.join(made[1], "summary.json"), encoding="utf-8") as handle:
        assert json.load(handle) == json.loads(json.dumps(made[0].summary))


def test_the_page_shows_the_figures(made):
    with io.open(os.path.join(made[1], "report.html"), encoding="utf-8") as handle:
        html = handle.read()
    # the drawdown card: the daily closes' (the first day's close 99,490 against the starting cash, back the
    # next day), and the deepest fall between bars under its own name
    for text in ("+0.38%", "-0.51%", "the start → 2023-03-01", "recovered 2023-03-02",
                 "between bars -1.01% (2023-03-01 09:31 → 2023-03-02 09:31)", "+2.39%", "379.60", "20.40", "红利ETF"):
        assert text in html, text
    shown = without_scripts(html)
    if have_matplotlib():
        assert sorted(f for f in os.listdir(made[1]) if f.endswith(".png")) == [
            "equity.png", "price_510300_SH.png", "price_510880_SH.png"]
    else:
        assert "no matplotlib" in html and not [f for f in os.listdir(made[1]) if f.endswith(".png")]
    if have_plotly():
        assert shown.count('class="qv-chart"') == 4 and "data:image/png" not in shown
    elif have_matplotlib():
        assert shown.count('src="data:image/png;base64,') == 3
    else:
        assert "No charts" in html
