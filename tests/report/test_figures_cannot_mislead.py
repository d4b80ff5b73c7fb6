"""Figures that cannot mislead: buy-and-hold of the capital used never borrows, the cards' ratio can be worked
out from the cards as shown, time under water is a figure of its own, fees and turnover are apart and each
named, the round trips are the grid's own pairing by default, and every cost of the shares held names its
base."""
import io
import os
import re

import numpy as np
import pytest

import quorvane_sim as qs
from quorvane_sim import app, report
from quorvane_sim.pages import esc
from quorvane_sim.report import summary_shape

from tests.support import BUILD
from tests.support.report_runs import example_members
from tests.support.simfakes import Script


def cards(page):
    """{card title: (value, detail)} of the page's cards, their texts without the markup."""
    found = {}
    for key, value, detail in re.findall(r'<div class="card"><div class="k">(.*?)</div><div class="v[^"]*">(.*?)'
                                         r'</div><div class="d">(.*?)</div></div>', page):
        found[key] = (value, re.sub(r"<[^>]+>", " ", detail))
    return found


def percent(text):
    return float(text.rstrip("%")) / 100.0


def test_the_calmar_ratio_is_the_cards_annualised_return_over_their_drawdown(demo_run):
    shown = cards(demo_run.page)
    annualised = re.search(r"annualised ([+-]\d+\.\d\d)% \(daily closes, 252 trading days a year\)",
                           shown["total return"][1]).group(1)
    depth, detail = shown["max drawdown (daily closes)"]
    calmar = re.search(r"Calmar ratio (-?\d+\.\d{4}): the annualised return over this drawdown", detail).group(1)
    # worked out from the figures as the page rounds them: each within half of its last digit
    a, d, c = float(annualised) / 100, abs(percent(depth)), float(calmar)
    low, high = (a - 0.00005) / (d + 0.00005), (a + 0.00005) / (d - 0.00005)
    assert low <= c <= high and high - low < 0.001
    # and they are the risk table's, of the daily closes
    grid = demo_run.summary.risk.grid
    assert (annualised, depth, calmar) == ("%+.2f" % (100 * grid.annualised_return), "%.2f%%" % (
        100 * grid.max_drawdown), "%.4f" % grid.calmar)
    # the deepest fall between bars is there under its own name, not as the drawdown of the card
    between = demo_run.summary.result.max_drawdown.depth
    assert between < grid.max_drawdown and ("between bars %.2f%%" % (100 * between)) in detail
    assert "Calmar %.4f" % grid.calmar in "\n".join(demo_run.headline)


def test_time_under_water_is_a_figure_of_its_own(demo_run):
    page = demo_run.page
    rows = dict(re.findall(r'<tr><td class="t">(max drawdown of the daily closes|time under water)</td><td>(.*?)'
                           r'</td>', page))
    assert set(rows) == {"max drawdown of the daily closes", "time under water"}
    assert rows["max drawdown of the daily closes"] != rows["time under water"]
    grid = demo_run.summary.risk.grid
    longest = grid.longest_under_water
    assert ("longest: %d trading days" % longest.trading_days) in rows["time under water"]
    assert ("in all %d of %d trading days" % (grid.days_under_water, grid.trading_days)) in rows["time under water"]
    assert longest.trading_days <= grid.days_under_water <= grid.trading_days


def test_fees_and_turnover_are_apart(demo_run):
    shown = cards(demo_run.page)
    t = demo_run.summary.trades
    assert shown["fees"][0] == "{:,.2f} CNY".format(t.fees)
    assert "on the buys {:,.2f} · on the sales {:,.2f} CNY".format(t.buy_fees, t.sell_fees) in shown["fees"][1]
    assert round(t.buy_fees + t.sell_fees, 2) == t.fees
    assert shown["turnover"] == ("{:,.2f} CNY".format(t.turnover),
                                 "bought {:,.2f} · sold {:,.2f} CNY".format(t.buy_amount, t.sell_amount))
    assert round(t.buy_amount + t.sell_amount, 2) == t.turnover
    assert "fees {:,.2f} CNY on a turnover of {:,.2f} CNY".format(t.fees, t.turnover) in "\n".join(
        demo_run.headline)


def test_the_grid_profit_and_the_bridge_are_each_named(demo_run):
    s, headline = demo_run.summary, demo_run.headline
    trips, bridge = s.round_trips, s.bridge
    assert (trips.matching, trips.name, trips.win_rate) == ("lifo", "grid profit", 1.0)
    grid_line = [line for line in headline if "grid profit (网格利润)" in line]
    bridge_line = [line for line in headline if line.startswith("  total gain ")]
    assert grid_line == ["  grid profit (网格利润) {:+,.2f} CNY after fees: {} sales, each against the buy it follows, "
                         "win rate 100.00%".format(trips.profit, trips.count)]
    assert "sales less the prices paid for the shares sold {:+,.2f} (before fees)".format(
        bridge.round_trips_before_fees) in bridge_line[0]
    assert "round trips" not in bridge_line[0] and "往返交易" not in "\n".join(headline)
    # the grid profit reconciles with the bridge's first line
    assert round(bridge.round_trips_before_fees - bridge.round_trip_fees + bridge.dividends_in_round_trips, 2) \
        == bridge.round_trip_profit == trips.profit


def test_every_cost_of_the_shares_held_names_its_base(demo_run):
    s = demo_run.summary
    held = s.holdings
    assert held
    for h in held:
        assert h.floating_pnl == round(h.market_value - h.shares * h.average_cost, 2)
        assert h.against_prices_paid == round(h.market_value - h.cost_at_prices_paid, 2)
        assert h.unrealised == round(h.market_value - h.cost, 2)
    # the bridge's holdings line is the holdings' figure against the prices paid, to the fen
    assert round(sum(h.against_prices_paid for h in held), 2) == s.bridge.holdings_still_held
    assert round(sum(h.cost_at_prices_paid for h in held), 2) == s.bridge.held_cost
    # the figures differ, so the page gives each its own name and base
    assert len(set(round(sum(getattr(h, key) for h in held), 2)
                   for key in ("floating_pnl", "against_prices_paid", "unrealised"))) == 3
    page = demo_run.page
    for title in ("average cost (the account's average buy price, fees left out)",
                  "持仓浮动盈亏: the value less the shares at the average cost", "lots still held at the prices paid",
                  "总购买成本 (the trade table's: those lots at buy prices adjusted for dividends, fees included)"):
        assert esc(title) in page, title
    assert "holdings still held: their value at the last close less the prices paid for their lots" in page


@pytest.fixture(scope="module")
def reinvested(tmp_path_factory):
    """510880.SH on its 1-minute bars with 800,000 CNY and portions of 25,000 shares: the first buy takes nearly
    all the cash, and with the gains and dividends put back the grid has more than the cash in the market."""
    folder = tmp_path_factory.mktemp("reinvested")
    config = folder / "grid.txt"
    config.write_text(example_members("510880.SH", **{"510880_SH": {"oneGridAmount": "25000"}}), encoding="utf-8")
    spec = app.RunSpec(mode="backtest", config=app.read_config(str(config)), market=app.MarketChoice(period="1min"),
                       cash=800000.0, module=BUILD, out=str(folder / "run"),
                       report=app.ReportOptions(charts=False))
    return app.run_backtest(spec)


def test_buy_and_hold_of_the_capital_used_never_borrows(reinvested):
    built, result = reinvested.report, reinvested.result
    s = summary_shape.view(built.summary)
    assert s.capital.peak_capital > 800000.0  # the case: more in the market than the cash
    used = s.buy_and_hold_capital_used
    assert (used.capital, used.capped, used.peak_capital) == (800000.0, True, s.capital.peak_capital)
    # its cash at every bar: the equity less the shares it holds at the close; never below nothing
    closes = result.closes.ffill()
    held = sum(n * closes[code].values for code, n in used.shares.items())
    cash = built.buy_and_hold_capital_used.values - held
    assert np.min(cash) >= 0
    assert used.shares.raw == s.buy_and_hold.shares.raw  # all of the cash: the same as buy-and-hold of it
    page = io.open(os.path.join(reinvested.out, "report.html"), encoding="utf-8").read()
    assert esc("capped at the starting cash: the grid's peak capital of {:,.2f} CNY".format(s.capital.peak_capital)) \
        in page


def test_the_headline_says_when_the_benchmark_was_capped(reinvested, capsys):
    from quorvane_sim import cli
    cli._headline(reinvested.report, "report.html")
    out = capsys.readouterr().out
    peak = summary_shape.view(reinvested.report.summary).capital.peak_capital
    assert ("buy and hold of the capital used, capped at the starting cash (800,000.00 CNY; the peak {:,.2f} CNY is "
            "more)".format(peak)) in out


@pytest.mark.parametrize("value, rate, minimum, fee", [
    (20650.0, 0.0001, 0.1, 2.07),                # 2.065: the binary float is 2.0649999..., half up is 2.07
    (145550.0, 0.0001, 0.1, 14.56),              # 14.555
    (20649.0, 0.0001, 0.1, 2.06),                # 2.0649
    (41300.000000000004, 0.0001, 0.1, 4.13),     # a sum of fen with a binary residue is its fen
    (16850.0, 0.0003, 5.0, 5.06),                # 5.055, above the minimum
    (100.0, 0.0001, 0.1, 0.1),                   # the minimum
    (0.0, 0.0001, 0.1, 0.0),                     # nothing traded, nothing paid
])
def test_the_commission_is_half_up_to_the_fen(value, rate, minimum, fee):
    assert qs.Fees(rate=rate, minimum=minimum).commission(value) == fee


def test_the_stamp_duty_is_half_up_to_the_fen():
    fees = qs.Fees(rate=0.0001, minimum=0.1, stamp_duty=0.001)
    assert (fees.tax(14555.0, True), fees.tax(14555.0, False)) == (14.56, 0.0)


def test_a_fill_pays_the_fee_half_up_and_the_account_books_it():
    code = "510880.SH"
    bars = [("2023-03-0%d 09:31" % day, 2.95, 2.95, 2.95, 2.95, 1000) for day in (1, 2)]
    market = qs.Market.from_frames({code: bars})
    orders = {"2023-03-01 09:31:00": (23, code, 7000, "Velmora首次买入"),
              "2023-03-02 09:31:00": (24, code, 7000, "Velmora回落卖出")}
    result = qs.Runner(Script(orders), market, cash=100000.0).run()
    assert [(f["value"], f["fee"]) for f in result.fills] == [(20650.0, 2.07), (20650.0, 2.07)]
    assert result.cash == pytest.approx(100000.0 - 4.14, abs=1e-9)
    s = summary_shape.view(report.build(result, market).summary)
    assert (s.trades.fees, s.trades.buy_fees, s.trades.sell_fees) == (4.14, 2.07, 2.07)
