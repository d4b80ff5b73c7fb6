"""Matching sales with buys, round trips, the plan state, and the pending record the host side
clears; each on a handful of hand-made fills or order reports."""
import pytest

import quorvane_sim as qs
from quorvane_sim import report
from quorvane_sim.report import summary_shape, trades as trade_table

from tests.support.cli import read_csv, read_summary, read_text

CODE = "510880.SH"


def fill(order_id, time, side, shares, price, fee, remark=None):
    remark = remark or ("Velmora反弹买入" if side == "buy" else "Velmora回落卖出")
    return {"order_id": order_id, "time": time, "code": CODE, "side": side, "shares": shares, "price": price,
            "value": shares * price, "fee": fee, "remark": remark}


TWO_BUYS = [fill(1, "2023-03-01 09:31:00", "buy", 100, 1.0, 1.0, "Velmora首次买入"),
            fill(2, "2023-03-01 09:40:00", "buy", 200, 1.3, 1.0)]


@pytest.mark.parametrize("matching, times, amount, price, profit, cost_left", [
    # 250 sold at 1.5 (fee 2): fifo takes all of the first lot and 150 of the second.
    ("fifo", "2023-03-01 09:31:00;2023-03-01 09:40:00", 100 * 1.0 + 150 * 1.3, 295 / 250.0,
     375 - 2 - 295 - (1.0 + 150 / 200.0), 50 * 1.3 + 50 / 200.0),
    # lifo takes the 200 of the second lot first, then 50 of the first.
    ("lifo", "2023-03-01 09:40:00;2023-03-01 09:31:00", 200 * 1.3 + 50 * 1.0, 310 / 250.0,
     375 - 2 - 310 - (1.0 + 50 / 100.0), 50 * 1.0 + 50 / 100.0),
])
def test_a_sale_across_two_lots(matching, times, amount, price, profit, cost_left):
    sale = fill(3, "2023-03-02 10:00:00", "sell", 250, 1.5, 2.0)
    table, trips = trade_table.build(TWO_BUYS + [sale], {CODE: "红利ETF"}, matching=matching)
    row = table.iloc[-1]
    assert row["对应买入时间"] == times
    assert row["对应买入金额"] == pytest.approx(amount, abs=0.005)
    assert row["对应买入价格"] == pytest.approx(price, abs=5e-5)
    assert row["本笔盈亏"] == pytest.approx(profit, abs=0.005)
    assert row["总购买成本（元）"] == pytest.approx(cost_left, abs=0.005)
    assert (row["持仓总份额"], row["当前市值"]) == (50, 75.0)
    # held 50 at 1.5 + sold 375 - bought 360 - fees 4
    assert row["累计盈亏"] == pytest.approx(75 + 375 - 360 - 4, abs=0.005)
    assert list(trips["profit"]) == [pytest.approx(profit)] and list(trips["shares"]) == [250]


def test_a_sale_filled_in_pieces_is_one_round_trip():
    pieces = [fill(3, "2023-03-02 10:00:00", "sell", 100, 1.5, 1.0), fill(3, "2023-03-02 10:01:00", "sell", 200,
                                                                           1.6, 1.0)]
    table, trips = trade_table.build(TWO_BUYS + pieces, matching="fifo")
    assert len(table) == 4 and len(trips) == 1
    trip = trips.iloc[0]
    assert (trip["shares"], trip["buy_time"], trip["sell_time"]) == (300, "2023-03-01 09:31:00",
                                                                    "2023-03-02 10:01:00")
    assert trip["profit"] == pytest.approx(150 + 320 - 2 - 100 - 260 - 2, abs=1e-9)
    assert trip["sell_price"] == pytest.approx(470 / 300.0)


def test_a_sale_beyond_the_bought_shares_matches_only_those():
    table, trips = trade_table.build([TWO_BUYS[0], fill(2, "2023-03-02 10:00:00", "sell", 150, 1.2, 1.0)])
    assert trips.iloc[0]["shares"] == 100
    assert table.iloc[-1]["本笔盈亏"] == pytest.approx(120 - 1 * 100 / 150.0 - 100 - 1, abs=0.005)
    assert table.iloc[-1]["持仓总份额"] == -50


@pytest.mark.parametrize("factor, price", [
    (0.9 / 2, 0.45),   # the terminal's factor: previous close 1.0, so the same as taking the cash off
    (None, 0.45),      # no previous close known: the lot's own price stands for it
    (0.8 / 2, 0.4),    # previous close 0.5: the factor, not the cash, adjusts the price
])
def test_dividends_and_splits_reach_the_lots(factor, price):
    actions = [{"date": "20230302", "code": CODE, "cash_per_unit": 0.1, "split_ratio": 2.0, "cash_paid": 10.0,
                "factor": factor}]
    table, trips = trade_table.build([TWO_BUYS[0], fill(2, "2023-03-02 10:00:00", "sell", 200, 0.6, 1.0)],
                                     corporate_actions=actions)
    sale = table.iloc[-1]
    assert sale["对应买入价格"] == pytest.approx(price) and sale["对应买入金额"] == pytest.approx(200 * price)
    assert (sale["对应买入价格（未复权）"], sale["对应买入金额（未复权）"]) == (1.0, 100.0)
    assert sale["本笔盈亏"] == pytest.approx(120 - 1 - 200 * price - 1, abs=0.005)
    assert trips.iloc[0]["profit_raw"] == pytest.approx(120 - 1 - 100 - 1)
    assert sale["累计盈亏"] == pytest.approx(120 - 100 - 2 + 10, abs=0.005)


@pytest.mark.parametrize("grid, bar_times, state", [
    ([{"time": "t1", "code": CODE, "planPositionAmount": 300}], ["t1"], "进行中（计划持仓300）"),
    ([{"time": "t1", "code": CODE, "planPositionAmount": 1500.7}], ["t1"], "进行中（计划持仓1500.70）"),
    ([{"time": "t0", "code": CODE, "planPositionAmount": 300}], ["t0", "t1"], "已完成"),  # dropped by then
    ([], ["t1"], ""),  # no snapshots: nothing known
], ids=["running", "fractional-plan", "dropped", "no-snapshots"])
def test_the_plan_state_after_a_trade(grid, bar_times, state):
    table, _ = trade_table.build([dict(TWO_BUYS[0], time="t1")], grid=grid, bar_times=bar_times)
    assert table.iloc[0]["计划状态"] == state


def test_an_unknown_matching_is_refused():
    with pytest.raises(ValueError):
        trade_table.build(TWO_BUYS, matching="average")


class Report(object):
    def __init__(self, status, remark, code=CODE, traded=0):
        self.m_nOrderStatus = status
        self.m_strRemark = remark
        self.m_nVolumeTraded = traded
        self.m_strInstrumentID, self.m_strExchangeID = code.split(".")


class Strategy(object):
    def __init__(self):
        self.seen = []

    def handlebar(self, *args):
        self.seen.append("handlebar")

    def order_callback(self, ContextInfo, orderInfo, g):
        self.seen.append(("order", orderInfo.m_nOrderStatus, dict(g["order_status"])))


@pytest.mark.parametrize("status, remark, cleared", [
    (54, "Velmora首次买入", True),
    (53, "Velmora反弹买入", True),
    (57, "Velmora反弹买入", True),
    (57, "Velmora底部横盘买入", True),
    (54, "Velmora回落卖出", True),
    (56, "Velmora回落卖出", False),
    (55, "Velmora回落卖出", False),
    (50, "Velmora反弹买入", False),
    (57, "manual order", False),
])
def test_the_host_side_clears_the_record_of_an_order_that_will_never_fill(status, remark, cleared):
    strategy = Strategy()
    host = qs.ClearsUnfilled(strategy)
    record = {"tradeType": "反弹买入", "code": CODE, "amount": 1000, "price": 2.9}
    other = {"tradeType": "回落卖出", "code": "512880.SH", "amount": 500, "price": 1.0}
    g = {"order_status": {CODE: record, "512880.SH": other}}
    host.order_callback(None, Report(status, remark), g)
    # The strategy sees the report first, with the record still in place.
    assert strategy.seen == [("order", status, {CODE: record, "512880.SH": other})]
    assert g["order_status"] == ({"512880.SH": other} if cleared else {CODE: record, "512880.SH": other})
    assert host.cleared == ([(CODE, status, record)] if cleared else [])


def test_clearing_after_a_partial_fill_says_the_shares_are_not_in_the_plan(capsys):
    host = qs.ClearsUnfilled(Strategy())
    g = {"order_status": {CODE: {"tradeType": "反弹买入", "code": CODE, "amount": 1000, "price": 2.9}}}
    host.order_callback(None, Report(53, "Velmora反弹买入", traded=400), g)
    assert g["order_status"] == {}
    assert capsys.readouterr().out.splitlines() == [
        "pending order of %s cleared after status 53" % CODE,
        "%s: 400 shares of it were filled and are not in the plan; check planPositionAmount" % CODE]


class Scripted(object):
    """A strategy that places the given orders: {bar time: (operation, shares)}."""

    def __init__(self, orders):
        self.orders = orders

    def handlebar(self, ContextInfo, g, timetag_to_datetime, account, passorder, get_trade_detail_data):
        now = timetag_to_datetime(ContextInfo.get_bar_timetag(ContextInfo.barpos), "%Y-%m-%d %H:%M:%S")
        if now in self.orders:
            op, shares = self.orders.pop(now)
            remark = "Velmora反弹买入" if op == 23 else "Velmora回落卖出"
            passorder(op, 1101, ContextInfo.accID, "159001.SZ", 5, 0, shares, "Velmora", 1, remark, ContextInfo)

    def order_callback(self, ContextInfo, orderInfo, g):
        pass


def test_a_run_across_a_dividend_and_a_split(tmp_path):
    """Worked by hand. Bought 1000 at 2.00 and 1000 at 2.10 (fees 0.1%: 2.00 and 2.10). Dividend 0.10
    on 03-02 after a close of 2.10: factor 2.0 / 2.1. 500 sold at 2.06 (fee 1.03) close 500 of the
    first lot, now 2.00 x 2.0 / 2.1 = 1.904762: 1030 - 1.03 - 952.381 - 1.00 = 75.589 (27.97 at the
    2.00 paid). Split 2:1 on 03-03: 2000 sold at 1.04 (fee 2.08) close the first lot's 1000 shares at
    0.952381 and 1000 of the second's at 2.10 x 2.0 / 2.1 / 2 = 1.00, with fees of 1.00 and 1.05:
    2080 - 2.08 - 1952.381 - 2.05 = 123.489 (25.87 against the 1000 + 1050 paid)."""
    bars = tmp_path / "bars.csv"
    bars.write_text("datetime,open,high,low,close,volume,amount\n"
                    "2023-03-01 09:31,2.00,2.00,2.00,2.00,1000,2000\n"
                    "2023-03-01 09:32,2.10,2.10,2.10,2.10,1000,2100\n"
                    "2023-03-02 09:31,2.06,2.06,2.06,2.06,1000,2060\n"
                    "2023-03-03 09:31,1.04,1.04,1.04,1.04,1000,1040\n", encoding="utf-8")
    events = tmp_path / "dividends.csv"
    events.write_text("code,ex_date,cash_per_unit_cny,split_ratio\n"
                      "159001.SZ,2023-03-02,0.10,\n"
                      "159001.SZ,2023-03-03,,2\n", encoding="utf-8")
    market = qs.Market.from_csv(intraday={"159001.SZ": str(bars)}, dividends=str(events))
    orders = {"2023-03-01 09:31:00": (23, 1000), "2023-03-01 09:32:00": (23, 1000),
              "2023-03-02 09:31:00": (24, 500), "2023-03-03 09:31:00": (24, 2000)}
    fees, rules = qs.Fees(rate=0.001, minimum=0), qs.Rules(price_limit=None)
    result = qs.Runner(Scripted(orders), market, cash=100000.0, fees=fees, rules=rules).run()
    written = report.write_report(result, str(tmp_path / "run"), market=market, fees=fees, rules=rules,
                                  charts=False, matching="fifo")

    rows = read_csv(tmp_path / "run" / "trades.csv")
    sales = [dict(zip(rows[0], r)) for r in rows[1:] if r[3] == "卖出"]
    got = [[s[k] for k in ("对应买入时间", "对应买入金额", "对应买入价格", "本笔盈亏", "对应买入金额（未复权）",
                           "对应买入价格（未复权）")] for s in sales]
    assert got == [["2023-03-01 09:31:00", "952.38", "1.9048", "75.59", "1000.0", "2.0"],
                   ["2023-03-01 09:31:00;2023-03-01 09:32:00", "1952.38", "0.9762", "123.49", "2050.0", "2.05"]]
    assert sales[-1]["总购买成本（元）"] == "1001.05"  # the second lot's last 1000 at 1.00, fee 1.05
    trips = read_summary(tmp_path / "run" / "summary.json").round_trips
    assert (trips.count, trips.wins, trips.profit, trips.profit_at_prices_paid) == (2, 2, 199.08, 53.84)
    # The account: the trips, the last lot at the day's close, and the dividend beyond what the factor counted
    # (200 paid, 2000 x 0.952381 x 0.05 + 2100 x 0.047619 = 195.24 counted).
    assert result.final_equity - 100000 == pytest.approx(199.078 + (1040 - 1001.05) + (200 - 195.238), abs=0.01)
    html = read_text(tmp_path / "run" / "report.html")
    assert "buy prices adjusted for dividends and splits; at the prices paid 53.84 CNY" in html
    assert summary_shape.view(written.summary).round_trips.buy_prices == "adjusted for dividends and splits"
