"""Grid steps of zero, orders of less than one share, and host numbers taken as Python floats."""
import copy

import numpy
import pytest

import quorvane
from tests.support.grid import BAR, CODE, evaluate, one_security, quiet_adopt
from tests.support.host import Position, order_info

NAME = "证券ETF512880.SH"


# A grid step of zero: nothing to count portions by, so nothing is traded, and no division by zero.

@pytest.mark.parametrize("back_test", [True, False])
@pytest.mark.parametrize("rate", [0, 0.0, -0.0])
def test_rebound_buy_with_a_zero_downward_step_ends_after_its_trigger(workdir, console, back_test, rate):
    g, host = one_security(back_test=back_test, prices=(9.75, 9.75, 9.75),
                           user=dict(basePrice=10, upPrice=13, downPrice=5, downGridRate=rate),
                           system=dict(max_price=20, min_price=9.7))
    before = copy.deepcopy(g)
    lines = evaluate(host, g, console)
    assert lines[-1] == BAR + " 512880.SH累计反弹：0.52%"
    assert host.orders == [] and g == before


@pytest.mark.parametrize("rate", [0, 0.0])
def test_bottom_buy_with_a_zero_downward_step_ends_after_its_three_per_cent_test(workdir, console, rate):
    g, host = one_security(prices=(0.7, 0.7, 0.7), user=dict(downGridRate=rate, ma5=0.65, ma10=0.6))
    before = copy.deepcopy(g)
    assert evaluate(host, g, console) == [NAME + " 最新基准价：1.0，当前价：0.7，现价距基准：-30.0%",
                                          BAR + " 512880.SH休眠：价格低于网格下限 0.8"]
    assert host.orders == [] and g == before


def test_fallback_sell_with_a_zero_upward_step_ends_after_its_trigger(workdir, console):
    g, host = one_security(back_test=False, prices=(1.025, 1.025, 1.025), user=dict(upGridRate=0),
                           system=dict(max_price=1.04, min_price=1.0),
                           positions=[Position(CODE, 5000, 0.9)])
    g["order_status"][CODE] = {"tradeType": "反弹买入", "code": CODE, "amount": 1000.0, "price": 1.0}
    before = copy.deepcopy(g)
    lines = evaluate(host, g, console)
    assert lines[-1] == BAR + " 512880.SH 累计回落：1.44%"   # not even the pending-order line
    assert host.orders == [] and host.position_queries == 0 and g == before


# An order of less than one share is not sent; the placing step ends there and changes nothing.

def test_first_buy_of_no_whole_share_lets_the_evaluation_go_on(workdir, console):
    for back_test in (True, False):
        g, host = one_security(back_test=back_test, user=dict(firstBuyFlag="自动买入", planTotalShares=0.5),
                               system=dict(max_price=2, min_price=0.5))
        lines = evaluate(host, g, console)
        assert lines == [NAME + " 最新基准价：1.0，当前价：1.0，现价距基准：0.0%",
                         NAME + " 当前增长率：0.0%，回撤参数：0.2%,反弹参数：0.2%"]
        p = g["paramObj"][CODE]
        assert host.orders == [] and g["order_status"] == {}
        assert (p["firstBuyFlag"], p["firstBuyAmount"], p["planPositionAmount"]) == ("自动买入", 0.5, 2000)


@pytest.mark.parametrize("back_test", [True, False])
@pytest.mark.parametrize("one, plan, shown", [
    (1000, 0, "0/0"),        # a plan holding nothing
    (0.2, 5000, "0.4/5000"),  # two portions that round to no share
])
def test_fallback_sell_of_no_whole_share(workdir, console, back_test, one, plan, shown):
    g, host = one_security(back_test=back_test, prices=(1.025, 1.025, 1.025),
                           user=dict(oneGridAmount=one, planPositionAmount=plan),
                           system=dict(max_price=1.04, min_price=1.0), positions=[Position(CODE, 5000, 0.9)])
    before = copy.deepcopy(g)
    lines = evaluate(host, g, console)
    assert lines[-1] == BAR + " 512880.SH 回落卖出股数：" + shown
    assert host.orders == [] and g == before and list(workdir.iterdir()) == []


@pytest.mark.parametrize("back_test", [True, False])
def test_rebound_buy_of_no_whole_share_ends_the_evaluation(workdir, console, back_test):
    g, host = one_security(back_test=back_test, prices=(9.75, 9.75, 9.75),
                           user=dict(basePrice=10, upPrice=13, downPrice=5, oneGridAmount=0.4),
                           system=dict(max_price=20, min_price=9.7))
    before = copy.deepcopy(g)
    assert evaluate(host, g, console)[-1] == BAR + " 512880.SH累计反弹：0.52%"
    assert host.orders == [] and g == before   # the lower bound is not raised either


@pytest.mark.parametrize("back_test", [True, False])
def test_bottom_buy_within_one_grid_of_the_base(workdir, console, back_test):
    g, host = one_security(back_test=back_test, user=dict(basePrice=0.91, downPrice=1.0, downGridRate=0.02,
                                                          ma5=0.95, ma10=0.85))
    before = copy.deepcopy(g)
    quiet_adopt(g, console)
    quorvane.updateDownPrice(host, CODE, 0.9, host.account, host.passorder)   # 0.56 of a grid
    assert console() == []
    assert host.orders == [] and g == before


# Host numbers become Python floats before any arithmetic, rounding or storing.

def test_market_data_numbers_are_stored_as_floats(workdir, console):
    # a close of 0.675 two grids of 1 % down: 0.6615 rounds to 0.661 exactly, numpy's rounding gives 0.662
    g, host = one_security(prices=(0.7, 0.66, 0.675), user=dict(downGridRate=0.01, ma5=0.7, ma10=0.6))
    lines = evaluate(host, g, console)
    assert BAR + " 512880.SH底部横盘买入股数：48000，网格下限修改为：0.661" in lines
    p, o = g["paramObj"][CODE], g["otherParamObj"][CODE]
    assert p["downPrice"] == 0.661
    for value in (p["basePrice"], o["max_price"], o["min_price"]):
        assert type(value) is float

    g, host = one_security(back_test=False, prices=(1.05, 0.97, 1.0), user=dict(firstBuyFlag="自动买入"))
    evaluate(host, g, console)
    o = g["otherParamObj"][CODE]
    assert type(o["max_price"]) is float and type(o["min_price"]) is float
    assert type(g["order_status"][CODE]["price"]) is float


def test_fill_price_is_stored_as_a_float(workdir, console):
    # 0.725 three grids of 2 % down: 0.6815 rounds to 0.681 exactly, numpy's rounding gives 0.682
    g, host = one_security(back_test=False, user=dict(downGridRate=0.02))
    g["order_status"][CODE] = {"tradeType": "底部横盘买入", "code": CODE, "amount": 1000, "price": 0.72}
    quiet_adopt(g, console)
    quorvane.order_callback(host, order_info(CODE, "Velmora底部横盘买入", price=numpy.float64(0.725)), g)
    p, o = g["paramObj"][CODE], g["otherParamObj"][CODE]
    assert p["downPrice"] == 0.681
    for value in (p["basePrice"], o["max_price"], o["min_price"]):
        assert type(value) is float and value == 0.725
