"""One security on one bar: the market-data request, the gates in their order, the tracked
extremes with their saves, the status line and which trade step is tried."""
import copy

import pytest

from tests.support.grid import BAR, CODE, SAVE, evaluate, one_security, order, saved

NAME = "证券ETF512880.SH"


def status_line(lines):
    found = [line for line in lines if line.startswith(NAME + " 当前增长率：")]
    assert len(found) == 1, lines
    return found[0]


def quiet(**user):
    """A security whose bar sets no new extreme (prices between the tracked ones)."""
    return dict(user=user, system=dict(max_price=100, min_price=0.01))


def test_market_data_request_and_no_data(workdir, console):
    g, host = one_security(user=dict(firstBuyFlag="自动买入"))
    host.prices[CODE] = None
    before = copy.deepcopy(g)
    assert evaluate(host, g, console) == [
        "('2024-01-02 10:00:00', '获取历史价格错误，请检查代码是否正确', '512880.SH')"]
    assert host.calls == [("get_market_data", ["high", "low", "close"], [CODE],
                           {"skip_paused": True, "period": "1m", "dividend_type": "front"})]
    assert g == before and host.orders == []


@pytest.mark.parametrize("base", [0, 0.0])
def test_base_price_zero_prints_one_line_and_changes_nothing(workdir, console, base):
    g, host = one_security(prices=(1.1, 0.9, 1.0), user=dict(basePrice=base, firstBuyFlag="自动买入"))
    before = copy.deepcopy(g)
    assert evaluate(host, g, console) == [BAR + " 512880.SH错误：没有最后交易价格，请手工修改"]
    assert g == before and host.orders == [] and list(workdir.iterdir()) == []


def test_negative_base_price_stops_at_the_base_price_check(workdir, console):
    g, host = one_security(**quiet(basePrice=-1.0))
    assert evaluate(host, g, console) == [
        NAME + " 最新基准价：-1.0，当前价：1.0，现价距基准：-200.0%",
        BAR + " 512880.SH错误：没有最后交易价格，请手工修改"]


def test_integer_base_price_shows_as_an_integer(workdir, console):
    g, host = one_security(**quiet(basePrice=1))
    lines = evaluate(host, g, console)
    assert lines[0] == NAME + " 最新基准价：1，当前价：1.0，现价距基准：0.0%"


def test_below_the_lower_bound_sleeps_and_hands_over_to_the_bottom_buy(workdir, console):
    g, host = one_security(prices=(0.8, 0.7, 0.79), **quiet())
    assert evaluate(host, g, console) == [
        NAME + " 最新基准价：1.0，当前价：0.79，现价距基准：-21.0%",
        BAR + " 512880.SH休眠：价格低于网格下限 0.8"]   # 1.25 % under the bound: no bottom buy
    assert host.orders == []

    g["paramObj"][CODE].update(ma5=0.8, ma10=0.7)
    host.prices[CODE] = (0.8, 0.7, 0.75)
    lines = evaluate(host, g, console)
    assert lines[1] == BAR + " 512880.SH休眠：价格低于网格下限 0.8"
    assert host.orders == [order(23, 3, 33000, "Velmora底部横盘买入")]
    assert NAME + " 当前增长率：" not in "".join(lines)   # the evaluation ended there


def test_below_the_lower_bound_without_a_holding_goes_on(workdir, console):
    g, host = one_security(back_test=False, prices=(0.8, 0.7, 0.79),
                           **quiet(planPositionAmount=0, firstBuyFlag="自动买入"))
    lines = evaluate(host, g, console)
    assert not any("休眠" in line for line in lines)
    assert host.orders == [order(23, 5, 2000, "Velmora首次买入")]
    status_line(lines)


def test_price_at_the_bounds(workdir, console):
    g, host = one_security(prices=(0.8, 0.8, 0.8), **quiet())
    lines = evaluate(host, g, console)
    assert not any("休眠" in line for line in lines)
    status_line(lines)

    g, host = one_security(prices=(1.3, 1.3, 1.3), **quiet(basePrice=1.3, downGridRate=0))
    assert not any("恭喜" in line for line in evaluate(host, g, console))


def test_above_the_upper_bound_notes_it_and_goes_on(workdir, console):
    g, host = one_security(prices=(1.31, 1.31, 1.31), system=dict(max_price=1.31, min_price=1.0))
    assert evaluate(host, g, console) == [
        NAME + " 最新基准价：1.0，当前价：1.31，现价距基准：31.0%",
        BAR + " 512880.SH恭喜：价格突破网格上限1.3，只卖不买！",
        NAME + " 当前增长率：31.0%（准备数钱啦！），回撤参数：0.2%,反弹参数：0.2%",
        BAR + " 512880.SH 累计回落：0.0%"]


def test_automatic_mode_waits_for_its_first_buy(workdir, console):
    g, host = one_security(first_pass=True, **quiet(isAutoParam="是", planPositionAmount=0))
    assert evaluate(host, g, console) == [
        NAME + " 最新基准价：1.0，当前价：1.0，现价距基准：0.0%",
        NAME + " 全自动参数模式等待首次买入！"]
    assert host.orders == []   # automatic mode gets no first-pass buy in a back-test


def test_new_high_then_new_low_each_saved(workdir, console):
    g, host = one_security(prices=(1.05, 0.98, 1.0), system=dict(max_price=1.02, min_price=0.99))
    assert evaluate(host, g, console) == [
        NAME + " 最新基准价：1.0，当前价：1.0，现价距基准：0.0%",
        NAME + " 正常回落阈值改为：1.82%",
        SAVE,
        NAME + " 低波动精细化反弹阈值改为：0.39%",
        SAVE,
        NAME + " 当前增长率：0.0%，回撤参数：1.82%,反弹参数：0.39%"]
    o = saved(workdir, True)[CODE]
    assert (o["max_price"], o["min_price"], o["fallbackRate"], o["reboundRate"]) == (1.05, 0.98, 0.0182, 0.0039)
    assert g["otherParamObj"][CODE] == o


def test_extremes_reached_but_not_passed_change_and_save_nothing(workdir, console):
    g, host = one_security(prices=(1.02, 0.99, 1.0), system=dict(max_price=1.02, min_price=0.99,
                                                                 fallbackRate=0.0123))
    before = copy.deepcopy(g)
    assert evaluate(host, g, console) == [
        NAME + " 最新基准价：1.0，当前价：1.0，现价距基准：0.0%",
        NAME + " 当前增长率：0.0%，回撤参数：1.23%,反弹参数：0.2%"]
    assert g == before and list(workdir.iterdir()) == []


@pytest.mark.parametrize("base, expected", [
    (1.4, 0.0509),   # base above the upper bound: the move counts from 1.3
    (1.3, 0.0509),
    (1.25, 0.0637),
])
def test_fallback_threshold_counts_from_the_lower_of_base_and_upper_bound(workdir, console, base, expected):
    g, host = one_security(prices=(1.5, 1.45, 1.45), user=dict(basePrice=base),
                           system=dict(max_price=1.45, min_price=1.0))
    evaluate(host, g, console)
    assert g["otherParamObj"][CODE]["fallbackRate"] == expected


@pytest.mark.parametrize("base, price, up_rate, down_rate, up_price, piece", [
    (10, 11.0, 0.0618, 0.01, 13, "%，回撤参数："),           # gain exactly up / 0.618
    (10, 11.01, 0.0618, 0.01, 13, "%（准备数钱啦！），回撤参数："),
    (10, 9.0, 0.01, 0.0618, 13, "%，回撤参数："),            # exactly -down / 0.618
    (10, 8.99, 0.01, -0.0618, 13, "%（等着捡筹码啦！），回撤参数："),
    (10, 8.99, 0.01, 0.0618, 8.99, "%，回撤参数："),         # not under the upper bound
])
def test_mood_piece(workdir, console, base, price, up_rate, down_rate, up_price, piece):
    g, host = one_security(prices=(price, price, price),
                           **quiet(basePrice=base, upGridRate=up_rate, downGridRate=down_rate, upPrice=up_price,
                                   downPrice=1))
    gain = str(round((price - base) / base * 100, 2))
    assert status_line(evaluate(host, g, console)) == NAME + " 当前增长率：" + gain + piece + "0.2%,反弹参数：0.2%"


@pytest.mark.parametrize("price, up_rate, down_rate, up_price, tried", [
    (10.25, 0.025, 0.01, 13, "sell"),     # gain exactly one upward step
    (10.25, 0.0251, 0.01, 13, None),
    (9.75, 0.01, 0.025, 13, None),        # exactly one downward step is not enough
    (9.75, 0.01, 0.0249, 13, "buy"),
    (9.75, 0.01, 0.0249, 9.75, None),     # at the upper bound no buy is tried
])
def test_which_trade_step_is_tried(workdir, console, price, up_rate, down_rate, up_price, tried):
    g, host = one_security(prices=(price, price, price),
                           **quiet(basePrice=10, upGridRate=up_rate, downGridRate=down_rate, upPrice=up_price,
                                   downPrice=1))
    lines = evaluate(host, g, console)
    sold = any(" 累计回落：" in line for line in lines)
    bought = any("累计反弹：" in line for line in lines)
    assert (sold, bought) == (tried == "sell", tried == "buy")


def test_live_first_buy_goes_on_with_the_old_base_and_the_trade_steps_wait(workdir, console):
    g, host = one_security(back_test=False, prices=(1.03, 1.02, 1.025),
                           user=dict(firstBuyFlag="自动买入"), system=dict(max_price=1.04, min_price=1.0))
    assert evaluate(host, g, console) == [
        NAME + " 最新基准价：1.0，当前价：1.025，现价距基准：2.5%",
        NAME + " 当前增长率：2.5%（准备数钱啦！），回撤参数：0.2%,反弹参数：0.2%",
        BAR + " 512880.SH 累计回落：1.44%",
        "('2024-01-02 10:00:00', '512880.SH', ' 回落卖出有未成交的委托，等待成交中...', "
        "{'tradeType': '首次买入', 'code': '512880.SH', 'amount': 2000, 'price': 1.025})"]
    assert host.orders == [order(23, 5, 2000, "Velmora首次买入")]
    p = g["paramObj"][CODE]
    assert (p["basePrice"], p["planPositionAmount"], p["firstBuyFlag"]) == (1.0, 2000, "自动买入")


def test_backtest_first_buy_moves_the_base_before_the_extremes_but_not_the_gain(workdir, console):
    g, host = one_security(first_pass=True, prices=(1.1, 1.1, 1.1))
    assert evaluate(host, g, console) == [
        NAME + " 最新基准价：1.0，当前价：1.1，现价距基准：10.0%",
        BAR + " 512880.SH首次买入股数：2000",
        SAVE,
        NAME + " 低波动精细化回落阈值改为：0.2%",   # from the new base 1.1 to the high 1.1
        SAVE,
        NAME + " 低波动精细化反弹阈值改为：0.2%",
        SAVE,
        NAME + " 当前增长率：10.0%（准备数钱啦！），回撤参数：0.2%,反弹参数：0.2%",
        BAR + " 512880.SH 累计回落：0.0%"]


def test_error_in_a_threshold_keeps_the_new_extreme_and_the_old_threshold(workdir, console):
    g, host = one_security(prices=(1.0, 0, 1.0), system=dict(max_price=1.0, reboundRate=0.0456))
    with pytest.raises(ZeroDivisionError):
        evaluate(host, g, console)
    o = g["otherParamObj"][CODE]
    assert (o["min_price"], o["reboundRate"]) == (0, 0.0456)
