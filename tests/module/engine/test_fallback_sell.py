"""The fallback sell: trigger, portions, the loss rule, the caps, and the sale's record in each mode."""
import copy

import pytest

from tests.support.grid import BAR, CODE, SAVE, evaluate, log_messages, one_security, order, saved
from tests.support.host import Position, system_params, user_params

NAME = "证券ETF512880.SH"
SELL = "Velmora回落卖出"


def rising(back_test=True, price=1.025, volume=10000, open_price=0.9, plan=5000, **user):
    """Base 1.0, the price up from there and 1.44 % under the tracked high of 1.04 (for 1.025)."""
    fields = dict(planPositionAmount=plan)
    fields.update(user)
    return one_security(back_test=back_test, prices=(price, price, price), user=fields,
                        system=dict(max_price=1.04, min_price=1.0),
                        positions=[Position(CODE, volume, open_price)] if volume is not None else [])


def sale_line(amount, plan):
    return BAR + " 512880.SH 回落卖出股数：" + amount + "/" + plan


def test_backtest_sale_moves_the_grid_at_once(workdir, console):
    g, host = rising()
    assert evaluate(host, g, console) == [
        NAME + " 最新基准价：1.0，当前价：1.025，现价距基准：2.5%",
        NAME + " 当前增长率：2.5%（准备数钱啦！），回撤参数：0.2%,反弹参数：0.2%",
        BAR + " 512880.SH 累计回落：1.44%",
        sale_line("2000", "5000"),                  # 0.025 / 0.01: two whole steps
        NAME + "复原回落、反弹参数",
        SAVE]
    assert host.orders == [order(24, 7, 2000, SELL)]
    p, o = g["paramObj"][CODE], g["otherParamObj"][CODE]
    assert (p["basePrice"], p["planPositionAmount"]) == (1.025, 3000)
    assert (o["max_price"], o["min_price"], o["lastTradeType"], o["reboundRate"]) == (1.025, 1.025, "卖出", 0.002)
    assert saved(workdir, True)[CODE] == o
    assert g["order_status"] == {} and log_messages(workdir, True) == []


@pytest.mark.parametrize("price, one, plan, amount, shares", [
    (1.025, 1000, 5000, 2000, 2000),
    (1.01, 1000, 5000, 1000, 1000),      # a gain of exactly one step
    (1.035, 1000, 5000, 3000, 3000),
    (1.035, 1000, 1500, 1500, 1500),     # no more than the plan holds
    (1.01, 1000.5, 5000, 1000.5, 1000),  # the order rounds to even
    (1.01, 1001.5, 5000, 1001.5, 1002),
])
def test_live_sale_portions_and_pending_record(workdir, console, price, one, plan, amount, shares):
    g, host = rising(back_test=False, price=price, oneGridAmount=one, plan=plan)
    before = copy.deepcopy(g["paramObj"])
    lines = evaluate(host, g, console)
    assert lines[-1] == sale_line(str(amount), str(plan))
    assert host.orders == [order(24, 7, shares, SELL)]
    assert g["order_status"] == {CODE: {"tradeType": "回落卖出", "code": CODE, "amount": amount, "price": price}}
    assert g["paramObj"] == before and list(workdir.iterdir()) == []


@pytest.mark.parametrize("only_one, open_price, shares", [
    ("是", 1.03, 1000),    # below the cost price: one portion
    ("是", 1.025, 2000),   # at the cost price: all portions
    ("否", 1.03, 2000),
])
def test_selling_at_a_loss(workdir, console, only_one, open_price, shares):
    g, host = rising(back_test=False, open_price=open_price, sellOnlyOneAtLoss=only_one)
    lines = evaluate(host, g, console)
    loss_line = "('2024-01-02 10:00:00', '512880.SH', ' 持仓收益为负，只卖出一份')"
    assert (loss_line in lines) == (shares == 1000)
    assert host.orders == [order(24, 7, shares, SELL)]


@pytest.mark.parametrize("back_test, volume, shares, line", [
    (False, 1200, 1200, sale_line("1200", "1200")),   # live: the plan comes down to the real holding
    (False, 2000, 2000, sale_line("2000", "2000")),
    (False, 2001, 2000, sale_line("2000", "2000")),
    (True, 1200, 2000, sale_line("2000", "2000")),    # a back-test does not look at the holding's size
])
def test_sale_capped_at_the_real_holding_in_live_runs(workdir, console, back_test, volume, shares, line):
    g, host = rising(back_test=back_test, volume=volume, plan=2000)
    lines = evaluate(host, g, console)
    assert line in lines
    assert host.orders == [order(24, 7, shares, SELL)]
    if not back_test:
        assert g["paramObj"][CODE]["planPositionAmount"] == min(volume, 2000)
        assert g["order_status"][CODE]["amount"] == shares


@pytest.mark.parametrize("volume", [0, None])
def test_no_holding_stops(workdir, console, volume):
    g, host = rising(volume=volume)
    before = copy.deepcopy(g)
    lines = evaluate(host, g, console)
    assert lines[-2:] == [BAR + " 512880.SH 累计回落：1.44%",
                          "('2024-01-02 10:00:00', '512880.SH', ' 持仓数为0，卖出失败！')"]
    assert host.orders == [] and g == before


@pytest.mark.parametrize("kind", ["首次买入", "回落卖出", "反弹买入", "底部横盘买入"])
def test_any_pending_order_blocks_before_the_holding_is_asked(workdir, console, kind):
    g, host = rising(back_test=False)
    g["order_status"][CODE] = {"tradeType": kind, "code": CODE, "amount": 1000, "price": 1.0}
    assert evaluate(host, g, console)[-1] == (
        "('2024-01-02 10:00:00', '512880.SH', ' 回落卖出有未成交的委托，等待成交中...', "
        "{'tradeType': '%s', 'code': '512880.SH', 'amount': 1000, 'price': 1.0})" % kind)
    assert host.orders == [] and host.position_queries == 0


@pytest.mark.parametrize("threshold, sells", [
    (0.0144, True),
    (None, True),      # a fall exactly equal to the threshold
    (0.0145, False),
])
def test_trigger(workdir, console, threshold, sells):
    g, host = rising()
    if threshold is None:
        threshold = -((1.025 - 1.04) / 1.04)
    g["otherParamObj"][CODE]["fallbackRate"] = threshold
    lines = evaluate(host, g, console)
    assert lines[-1 if not sells else 2] == BAR + " 512880.SH 累计回落：1.44%"
    assert len(host.orders) == (1 if sells else 0)


def test_price_at_its_high_shows_no_fall(workdir, console):
    g, host = rising(price=1.04)
    assert evaluate(host, g, console)[-1] == BAR + " 512880.SH 累计回落：0.0%"
    g, host = rising(price=1.04)
    g["otherParamObj"][CODE]["max_price"] = 1.03   # a close above the tracked high: the fall is clamped to the integer 0
    host.prices[CODE] = (1.03, 1.03, 1.04)
    assert evaluate(host, g, console)[-1] == BAR + " 512880.SH 累计回落：0%"


def test_backtest_sale_emptying_the_last_plan_completes_everything(workdir, console):
    g, host = rising(plan=1500)
    lines = evaluate(host, g, console)
    assert lines[-5:] == [sale_line("1500", "1500"), NAME + "复原回落、反弹参数", NAME + " 计划完成", "所有计划完成",
                          SAVE]
    assert log_messages(workdir, True) == [NAME + " 计划完成", "所有计划完成"]
    assert g["paramObj"] == {} and g["otherParamObj"] == {} and g["security"] == []
    assert g["plan_completed"] is True
    assert saved(workdir, True) == {} and saved(workdir, True, "config") == {}


def test_backtest_sale_emptying_one_of_two_plans(workdir, console):
    g, host = rising(plan=2000)
    other = "510300.SH"
    g["security"].append(other)
    g["paramObj"][other] = user_params(name="沪深300ETF")
    g["otherParamObj"][other] = system_params(other)
    old_list = g["security"]
    evaluate(host, g, console)
    assert log_messages(workdir, True) == [NAME + " 计划完成"]
    assert g["security"] == [other] and old_list == [CODE, other]
    assert list(g["paramObj"]) == [other] and list(g["otherParamObj"]) == [other]
    assert g["plan_completed"] is False
    assert list(saved(workdir, True)) == [other]
