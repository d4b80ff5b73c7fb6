"""The first buy: its amount and cap, cash, a pending order, and how it is recorded in each mode."""
import copy

import pytest

from tests.support.grid import BAR, CODE, SAVE, evaluate, one_security, order, saved

NAME = "证券ETF512880.SH"
FIRST = "Velmora首次买入"
INFO = NAME + " 最新基准价：1.0，当前价：1.0，现价距基准：0.0%"
STATUS = NAME + " 当前增长率：0.0%，回撤参数：0.2%,反弹参数：0.2%"


def requested(back_test=True, cash=1e9, **user):
    fields = dict(firstBuyFlag="自动买入", planPositionAmount=0)
    fields.update(user)
    return one_security(back_test=back_test, cash=cash, user=fields, system=dict(max_price=2, min_price=0.5))


AMOUNTS = [
    # oneGridAmount, firstBuyGrids, planTotalShares -> firstBuyAmount, shares ordered
    (1000, 2, 0, 2000, 2000),
    (1000, 2, -5, 2000, 2000),
    (1000, 2, 1500, 1500, 1500),
    (1000, 2, 2000, 2000, 2000),    # the cap applies only to a larger amount
    (1000, 2, 1500.7, 1500.7, 1500),
    (500.5, 3, 0, 1501.5, 1501),
]


@pytest.mark.parametrize("one, grids, total, amount, shares", AMOUNTS)
def test_backtest_first_buy_is_filled_at_once(workdir, console, one, grids, total, amount, shares):
    g, host = requested(oneGridAmount=one, firstBuyGrids=grids, planTotalShares=total)
    lines = evaluate(host, g, console)
    assert host.orders == [order(23, 5, shares, FIRST)]
    assert lines == [INFO, BAR + " 512880.SH首次买入股数：" + str(amount), SAVE, STATUS]
    p, o = g["paramObj"][CODE], g["otherParamObj"][CODE]
    assert p["firstBuyAmount"] == amount and type(p["firstBuyAmount"]) is type(amount)
    assert p["planPositionAmount"] == amount and type(p["planPositionAmount"]) is type(amount)
    assert (p["firstBuyFlag"], p["basePrice"], o["lastTradeType"]) == ("手工填写", 1.0, "买入")
    assert (o["max_price"], o["min_price"]) == (2, 0.5)   # the first buy leaves the extremes alone
    assert saved(workdir, True, "config")[CODE]["planPositionAmount"] == amount
    assert g["order_status"] == {}


@pytest.mark.parametrize("one, grids, total, amount, shares", AMOUNTS)
def test_live_first_buy_only_records_the_pending_order(workdir, console, one, grids, total, amount, shares):
    g, host = requested(back_test=False, oneGridAmount=one, firstBuyGrids=grids, planTotalShares=total)
    lines = evaluate(host, g, console)
    assert host.orders == [order(23, 5, shares, FIRST)]
    assert lines == [INFO, STATUS]
    assert g["order_status"] == {CODE: {"tradeType": "首次买入", "code": CODE, "amount": shares, "price": 1.0}}
    assert type(g["order_status"][CODE]["amount"]) is int
    p = g["paramObj"][CODE]
    assert p["firstBuyAmount"] == amount
    assert (p["firstBuyFlag"], p["planPositionAmount"]) == ("自动买入", 0)
    assert list(workdir.iterdir()) == []


@pytest.mark.parametrize("cash, buys", [(2000.0, True), (2000, True), (1999.99, False)])
def test_cash_must_cover_the_amount(workdir, console, cash, buys):
    g, host = requested(back_test=False, cash=cash)
    before = copy.deepcopy(g)
    lines = evaluate(host, g, console)
    if buys:
        assert len(host.orders) == 1
        return
    assert lines == [INFO, BAR + " 512880.SH首次买入失败：资金不够，可用资金1999.99元，需要购买资金2000.0元"]
    assert host.orders == []
    before["paramObj"][CODE]["firstBuyAmount"] = 2000   # the only change
    assert g == before


def test_pending_order_waits_after_rewriting_the_amount(workdir, console):
    g, host = requested(back_test=False)
    g["order_status"][CODE] = {"tradeType": "首次买入", "code": CODE, "amount": 2000, "price": 0.95}
    g["paramObj"][CODE]["firstBuyGrids"] = 3
    assert evaluate(host, g, console) == [
        INFO,
        "('2024-01-02 10:00:00', '512880.SH', ' 首次买入有未成交的委托，等待成交中...', "
        "{'tradeType': '首次买入', 'code': '512880.SH', 'amount': 2000, 'price': 0.95})"]
    assert host.orders == []
    assert g["paramObj"][CODE]["firstBuyAmount"] == 3000
    assert g["order_status"][CODE]["price"] == 0.95


@pytest.mark.parametrize("back_test, first_pass, flag, auto, buys", [
    (True, True, "手工填写", "否", True),    # the first pass of a back-test buys whatever the flag
    (True, True, "手工填写", "是", False),   # except in automatic mode
    (True, False, "手工填写", "否", False),
    (False, True, "手工填写", "否", False),
    (True, True, "自动买入", "是", True),
    (False, False, "自动买入", "否", True),
])
def test_when_the_first_buy_runs(workdir, console, back_test, first_pass, flag, auto, buys):
    g, host = one_security(back_test=back_test, first_pass=first_pass,
                           user=dict(firstBuyFlag=flag, isAutoParam=auto),
                           system=dict(max_price=2, min_price=0.5))
    evaluate(host, g, console)
    assert host.orders == ([order(23, 5, 2000, FIRST)] if buys else [])
