"""The rebound buy: trigger, portions rounded to even, the correction above the upper bound,
cap, cash, a pending order, the lower bound and the buy's record in each mode."""
import copy

import pytest

from tests.support.grid import BAR, CODE, SAVE, evaluate, one_security, order, saved

NAME = "证券ETF512880.SH"
REBOUND = "Velmora反弹买入"


def falling(back_test=True, base=10, price=9.75, low=None, cash=1e9, **user):
    """Base price `base`, the price under it and rebounded from the tracked low (just under the price)."""
    fields = dict(basePrice=base, upPrice=base * 1.3, downPrice=base * 0.5, downGridRate=0.01)
    fields.update(user)
    return one_security(back_test=back_test, prices=(price, price, price), cash=cash, user=fields,
                        system=dict(max_price=base * 2, min_price=low if low is not None else price - 0.05))


def test_backtest_buy_moves_the_grid_at_once(workdir, console):
    g, host = falling()
    assert evaluate(host, g, console) == [
        NAME + " 最新基准价：10，当前价：9.75，现价距基准：-2.5%",
        NAME + " 当前增长率：-2.5%（等着捡筹码啦！），回撤参数：0.2%,反弹参数：0.2%",
        BAR + " 512880.SH累计反弹：0.52%",
        "512880.SH区间反弹买入网格下限修改为：9.0",     # ten grids under the base before the buy
        BAR + " 512880.SH反弹买入股数：2000.0",          # 2.5 steps round to 2.0
        NAME + "复原回落、反弹参数",
        SAVE]
    assert host.orders == [order(23, 3, 2000, REBOUND)]
    p, o = g["paramObj"][CODE], g["otherParamObj"][CODE]
    assert (p["basePrice"], p["planPositionAmount"], p["downPrice"]) == (9.75, 4000.0, 9.0)
    assert type(p["planPositionAmount"]) is float
    assert (o["max_price"], o["min_price"], o["lastTradeType"], o["fallbackRate"]) == (9.75, 9.75, "买入", 0.002)
    assert saved(workdir, True)[CODE] == o
    assert saved(workdir, True, "config")[CODE]["planPositionAmount"] == 4000.0
    assert g["order_status"] == {}


@pytest.mark.parametrize("base, price, rate, one, amount", [
    (10, 9.75, 0.01, 1000, 2000.0),    # 2.5 to even
    (100, 96.5, 0.01, 1000, 4000.0),   # 3.5 to even
    (10, 9.75, -0.01, 1000, 2000.0),   # a negative step counts by its absolute value
    (10, 9.75, 0.01, 333.3, 666.6),
])
def test_live_buy_portions_and_pending_record(workdir, console, base, price, rate, one, amount):
    g, host = falling(back_test=False, base=base, price=price, low=price * 0.99, downGridRate=rate,
                      oneGridAmount=one)
    before = copy.deepcopy(g["paramObj"][CODE])
    evaluate(host, g, console)
    assert host.orders == [order(23, 3, int(amount), REBOUND)]
    assert g["order_status"] == {CODE: {"tradeType": "反弹买入", "code": CODE, "amount": amount, "price": price}}
    assert type(g["order_status"][CODE]["amount"]) is float
    # the lower bound moves when the order is placed; nothing else before the fill
    before["downPrice"] = round(base * 0.9, 3)
    assert g["paramObj"][CODE] == before
    assert list(workdir.iterdir()) == []


@pytest.mark.parametrize("price, rate, amount", [
    (12.99, 0.01, 1000),     # just under the bound: rounds to 0.0, at least the integer 1
    (12.5, 0.01, 4000.0),    # 3.85 steps under the bound
    (12.5, -0.01, 4000.0),
])
def test_correction_when_the_base_ran_above_the_upper_bound(workdir, console, price, rate, amount):
    g, host = falling(base=14, price=price, upPrice=13, downPrice=6.5, downGridRate=rate)
    lines = evaluate(host, g, console)
    assert lines[3:5] == ["512880.SH 从网格上限回落，修正买入份数！", BAR + " 512880.SH反弹买入股数：" + str(amount)]
    assert host.orders == [order(23, 3, int(amount), REBOUND)]
    assert g["paramObj"][CODE]["planPositionAmount"] == 2000 + amount
    assert type(g["paramObj"][CODE]["planPositionAmount"]) is type(amount)


@pytest.mark.parametrize("one, buys", [(1000, False), (500, True)])
def test_plan_cap_refuses_the_whole_buy(workdir, console, one, buys):
    g, host = falling(planTotalShares=5000, planPositionAmount=4000, oneGridAmount=one)
    lines = evaluate(host, g, console)
    if buys:   # 4000 + 1000.0 is not above 5000
        assert host.orders == [order(23, 3, 1000, REBOUND)]
    else:
        assert lines[-1] == "512880.SH 已超出总计划股数，不予购买！本次应购买的股数为：2000.0"
        assert host.orders == [] and g["paramObj"][CODE]["downPrice"] == 5.0


@pytest.mark.parametrize("cash, buys", [(19500, True), (19500.0, True), (19499.5, False)])
def test_cash_must_cover_the_buy(workdir, console, cash, buys):
    g, host = falling(cash=cash)
    lines = evaluate(host, g, console)
    if buys:
        assert len(host.orders) == 1
    else:
        assert lines[-1] == BAR + " 512880.SH反弹买入失败：资金不够，可用资金19499.5元，需要购买资金19500.0元"
        assert host.orders == [] and g["paramObj"][CODE]["basePrice"] == 10


@pytest.mark.parametrize("nudge, buys", [(0, True), (1e-12, False)])
def test_trigger_at_the_threshold(workdir, console, nudge, buys):
    g, host = falling()
    g["otherParamObj"][CODE]["reboundRate"] = (9.75 - 9.7) / 9.7 + nudge
    lines = evaluate(host, g, console)
    assert len(host.orders) == (1 if buys else 0)
    if not buys:
        assert lines[-1] == BAR + " 512880.SH累计反弹：0.52%"
        assert g["paramObj"][CODE]["downPrice"] == 5.0


def test_pending_order_waits_and_moves_nothing(workdir, console):
    g, host = falling(back_test=False)
    g["order_status"][CODE] = {"tradeType": "反弹买入", "code": CODE, "amount": 2000.0, "price": 9.8}
    before = copy.deepcopy(g)
    assert evaluate(host, g, console)[-1] == (
        "('2024-01-02 10:00:00', '512880.SH', ' 反弹买入有未成交的委托，等待成交中...', "
        "{'tradeType': '反弹买入', 'code': '512880.SH', 'amount': 2000.0, 'price': 9.8})")
    assert host.orders == [] and g == before
