"""The lower bound: raised after an interval rebound buy; below it, the bottom sideways buy."""
import pytest

import quorvane
from tests.support.grid import BAR, CODE, SAVE, collapse_saves, one_security, order, quiet_adopt, saved
from tests.support.host import order_info

BOTTOM = "Velmora底部横盘买入"


def bottom(back_test=True, cash=1e9, **user):
    fields = dict(basePrice=1.0, downPrice=1.0, upPrice=1.3, downGridRate=0.02, oneGridAmount=1000,
                  planPositionAmount=2000, ma5=0.95, ma10=0.85)
    fields.update(user)
    return one_security(back_test=back_test, user=fields, cash=cash)


def buy_at_bottom(host, g, console, price):
    quiet_adopt(g, console)
    quorvane.updateDownPrice(host, CODE, price, host.account, host.passorder)
    return collapse_saves(console())


@pytest.mark.parametrize("price, qualifies", [
    (0.970, True),    # the quotient is a hair below -0.03
    (0.969, True),
    (0.971, False),
])
def test_three_per_cent_under_the_bound(workdir, console, price, qualifies):
    g, host = bottom()
    buy_at_bottom(host, g, console, price)
    assert host.orders == ([order(23, 3, 1000, BOTTOM)] if qualifies else [])


def test_backtest_bottom_buy_counts_grids_and_moves_the_bound_two_grids_down(workdir, console):
    g, host = bottom()
    lines = buy_at_bottom(host, g, console, 0.900)
    # (1.000 - 0.900) / 0.900 / 0.02 = 5.56 grids, truncated to 5
    assert host.orders == [order(23, 3, 5000, BOTTOM)]
    assert lines == [BAR + " 512880.SH底部横盘买入股数：5000，网格下限修改为：0.864",
                     "证券ETF512880.SH复原回落、反弹参数", SAVE]
    p, o = g["paramObj"][CODE], g["otherParamObj"][CODE]
    assert (p["basePrice"], p["planPositionAmount"], p["downPrice"]) == (0.9, 7000, 0.864)
    assert (o["max_price"], o["min_price"], o["lastTradeType"], o["fallbackRate"]) == (0.9, 0.9, "买入", 0.002)
    assert saved(workdir, True, "config")[CODE]["downPrice"] == 0.864
    assert g["order_status"] == {}


def test_live_bottom_buy_waits_for_its_fill_which_sets_the_bound_three_grids_below(workdir, console):
    g, host = bottom(back_test=False)
    before = {k: dict(v) for k, v in g["paramObj"].items()}
    assert buy_at_bottom(host, g, console, 0.900) == []
    assert host.orders == [order(23, 3, 5000, BOTTOM)]
    assert g["order_status"] == {CODE: {"tradeType": "底部横盘买入", "code": CODE, "amount": 5000, "price": 0.9}}
    assert g["paramObj"] == before
    assert not (workdir / "quorvane_param.tmp").exists()

    quorvane.order_callback(host, order_info(CODE, BOTTOM, price=0.9, volume=5000), g)
    p = g["paramObj"][CODE]
    assert (p["basePrice"], p["planPositionAmount"], p["downPrice"]) == (0.9, 7000, 0.846)


@pytest.mark.parametrize("ma5, ma10, price", [
    (0.85, 0.85, 0.9),   # the five-day mean must be above the ten-day one
    (0.80, 0.85, 0.9),
    (0.95, 0.90, 0.9),   # and the price above the ten-day mean
    (0.95, 0.91, 0.9),
])
def test_trend_test_ends_silently(workdir, console, ma5, ma10, price):
    g, host = bottom(ma5=ma5, ma10=ma10)
    assert buy_at_bottom(host, g, console, price) == []
    assert host.orders == []
    assert g["paramObj"][CODE]["basePrice"] == 1.0


@pytest.mark.parametrize("total, held, one_grid, allowed", [
    (10000, 6000, 1000, False),   # 6000 + 5000 > 10000
    (10000, 6000, 800, True),     # 6000 + 4000 is not greater than 10000
    (0, 10 ** 9, 1000, True),     # no cap
    (-1, 10 ** 9, 1000, True),
])
def test_plan_cap(workdir, console, total, held, one_grid, allowed):
    g, host = bottom(planTotalShares=total, planPositionAmount=held, oneGridAmount=one_grid)
    lines = buy_at_bottom(host, g, console, 0.9)
    if allowed:
        assert host.orders == [order(23, 3, one_grid * 5, BOTTOM)]
    else:
        assert lines == ["512880.SH已超出总计划股数，不予购买！本次应购买的股数为：5000"]
        assert host.orders == [] and g["paramObj"][CODE]["planPositionAmount"] == held


@pytest.mark.parametrize("cash, buys", [(4500.0, True), (4499.99, False)])
def test_cash(workdir, console, cash, buys):
    g, host = bottom(cash=cash)
    lines = buy_at_bottom(host, g, console, 0.9)
    if buys:
        assert len(host.orders) == 1
    else:
        assert lines == [BAR + " 512880.SH底部横盘买入失败：资金不够，可用资金4499.99元，需要购买资金4500.0元"]
        assert host.orders == [] and g["paramObj"][CODE]["basePrice"] == 1.0


@pytest.mark.parametrize("kind", ["首次买入", "回落卖出", "反弹买入", "底部横盘买入"])
def test_any_pending_order_blocks(workdir, console, kind):
    g, host = bottom(back_test=False)
    g["order_status"][CODE] = {"tradeType": kind, "code": CODE, "amount": 1000, "price": 0.95}
    assert buy_at_bottom(host, g, console, 0.9) == [
        "('2024-01-02 10:00:00', '512880.SH', ' 底部横盘买入有未成交的委托，等待成交中...', "
        "{'tradeType': '%s', 'code': '512880.SH', 'amount': 1000, 'price': 0.95})" % kind]
    assert host.orders == []


def test_pending_entry_of_none_does_not_block(workdir, console):
    g, host = bottom(back_test=False)
    g["order_status"][CODE] = None
    buy_at_bottom(host, g, console, 0.9)
    assert len(host.orders) == 1 and g["order_status"][CODE]["amount"] == 5000


def test_fractional_amount_orders_whole_shares_and_records_the_amount(workdir, console):
    g, host = bottom(back_test=False, oneGridAmount=1000.5)
    buy_at_bottom(host, g, console, 0.9)
    assert host.orders == [order(23, 3, 5002, BOTTOM)]
    assert g["order_status"][CODE]["amount"] == 5002.5


def test_missing_means_matter_only_for_a_qualifying_price(workdir, console):
    g, host = bottom()
    del g["paramObj"][CODE]["ma5"], g["paramObj"][CODE]["ma10"]
    assert buy_at_bottom(host, g, console, 0.971) == []
    with pytest.raises(KeyError):
        buy_at_bottom(host, g, console, 0.9)
    assert host.orders == [] and g["paramObj"][CODE]["basePrice"] == 1.0


@pytest.mark.parametrize("price, rate, up, down, moved_to", [
    (1.000, 0.01, 1.300, 0.850, 0.9),    # candidate 0.9 under the limit 1.17
    (1.000, -0.01, 1.300, 0.850, 0.9),   # the step counts by its absolute value
    (1.000, 0.01, 1.300, 0.950, None),   # never moves down
    (1.000, 0.01, 1.300, 0.900, None),   # nor to the same bound
    (1.400, 0.01, 1.300, 0.850, None),   # 1.26 is not under the limit
    (1.300, 0.01, 1.300, 0.850, 1.17),   # the limit is not rounded: 1.17 < 1.17000000000000002
])
def test_interval_rebound_bound(workdir, console, price, rate, up, down, moved_to):
    g, host = one_security(user=dict(downGridRate=rate, upPrice=up, downPrice=down))
    quiet_adopt(g, console)
    quorvane.updateDownPriceForNormal(host, CODE, price)
    if moved_to is None:
        assert g["paramObj"][CODE]["downPrice"] == down
        assert console() == []
    else:
        assert g["paramObj"][CODE]["downPrice"] == moved_to
        assert console() == ["512880.SH区间反弹买入网格下限修改为：" + str(moved_to)]
    assert list(workdir.iterdir()) == []   # nothing saved here
