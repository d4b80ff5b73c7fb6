"""Automatic parameters: averages and percentile of the daily closes for every security, and the
grid that automatic mode derives from the percentile."""
import copy

import pytest

import quorvane
from tests.support.host import Host, adopt, state_with, system_params, user_params

A, B = "512880.SH", "512660.SH"
PREFIX = "证券ETF" + A


def closes_at(per, rising=True):
    """100 distinct closes whose last one, 1.0, has the percentile rank per; with rising, the mean of
    the last 5 is above the mean of the last 10, else below it."""
    below = [0.5 + i * 0.001 for i in range(per - 1)]
    above = [1.5 + i * 0.001 for i in range(100 - per)]
    if rising:
        return below[5:] + above[4:] + below[:5] + above[:4] + [1.0]
    return below[4:] + above[5:] + above[:5] + below[:4] + [1.0]


def run(params_by_code, daily):
    g = state_with({c: (p, system_params(c)) for c, p in params_by_code.items()})
    adopt(g)
    host = Host(daily=daily)
    quorvane.updateUpPriceForAutoP(host)
    return g, host


def kinds(d):
    return {k: (type(v).__name__, v) for k, v in d.items()}


@pytest.mark.parametrize("closes, ma5, ma10, cur_per", [
    ([1.0, 2.0, 3.0], 2.0, 2.0, 100.0),                          # fewer than 5 closes: all of them
    ([1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0], 5.0, 4.0, 100.0),      # fewer than 10
    ([2.0] * 719 + [1.0], 1.8, 1.9, 0.14),                       # strictly the lowest of 720
    ([0.5] * 80 + [2.0] * 719 + [1.0], 1.8, 1.9, 0.14),          # only the last 720 count
    ([1.0] * 5, 1.0, 1.0, 60.0),                                 # ties: the rank kind, (0 + 5 + 1) * 50 / 5
    ([1.1115] * 10, 1.111, 1.111, 55.0),                         # exact rounding: numpy's would give 1.112
])
def test_figures_of_every_security(workdir, console, closes, ma5, ma10, cur_per):
    # Python floats, rounded exactly: the host's mean and rank are numpy scalars.
    params = user_params(isAutoParam="否", sellOnlyOneAtLoss="是")
    g, host = run({A: copy.deepcopy(params)}, {A: closes})
    expected = dict(params, ma5=ma5, ma10=ma10, curPer=cur_per)
    assert kinds(g["paramObj"][A]) == kinds(expected)
    assert console() == []
    assert host.calls == [("get_market_data", ["close"], [A], {"period": "1d", "dividend_type": "front",
                                                                "count": 720})]


STEPS = "自动设置网格粒度，涨幅为：{}%，跌幅为：{}%"
ARRANGED = " 达到首次买入条件，设置自动买入"
LOSS_YES = " 亏损少卖sellOnlyOneAtLoss设置为：是"


def arranged(grids, shares):
    return {"upPrice": 1.1, "downPrice": 0.976, "basePrice": 1.0, "firstBuyGrids": grids, "firstBuyShares": shares,
            "firstBuyFlag": "自动买入"}


def steps(up, down):
    return {"upGridRate": up, "downGridRate": down}


# per, closes rising at the end, user-parameter changes, expected changes, console lines after the prefix
AUTOMATIC = [
    ("37, first buy of 100000 planned shares", 37, True, {},
     dict(arranged(20, 20000.0), **steps(0.011, 0.008)), [ARRANGED, " " + STEPS.format("1.1", "0.8")]),
    ("37, planned total given", 37, True, {"planTotalShares": 50000},
     dict(arranged(20, 10000.0), **steps(0.011, 0.008)), [ARRANGED, " " + STEPS.format("1.1", "0.8")]),
    ("50 is not below 50", 50, True, {}, {}, []),
    ("45", 45, True, {}, dict(arranged(10, 10000.0), **steps(0.012, 0.009)), [ARRANGED, " " + STEPS.format("1.2", "0.9")]),
    ("40", 40, True, {}, dict(arranged(15, 15000.0), **steps(0.012, 0.009)), [ARRANGED, " " + STEPS.format("1.2", "0.9")]),
    ("30", 30, True, {}, dict(arranged(25, 25000.0), **steps(0.011, 0.008)), [ARRANGED, " " + STEPS.format("1.1", "0.8")]),
    ("20", 20, True, {}, dict(arranged(40, 40000.0), **steps(0.01, 0.007), sellOnlyOneAtLoss="是"),
     [ARRANGED, " " + STEPS.format("1.0", "0.7"), LOSS_YES]),
    ("19", 19, True, {}, dict(arranged(50, 50000.0), **steps(0.01, 0.006), sellOnlyOneAtLoss="是"),
     [ARRANGED, " " + STEPS.format("1.0", "0.6"), LOSS_YES]),
    ("37, short average below the long", 37, False, {}, steps(0.011, 0.008), [" " + STEPS.format("1.1", "0.8")]),
    ("37, already holding", 37, True, {"planPositionAmount": 1000}, steps(0.011, 0.008),
     [" " + STEPS.format("1.1", "0.8")]),
    ("37, first buy already automatic", 37, True, {"firstBuyFlag": "自动买入"}, steps(0.011, 0.008),
     [" " + STEPS.format("1.1", "0.8")]),
    ("37, price above the upper bound", 37, True, {"upPrice": 0.9, "planPositionAmount": 1000},
     dict(steps(0.011, 0.008), upPrice=1.1), [" 提高网格上限为：1.1", " " + STEPS.format("1.1", "0.8")]),
    ("25, held 4000 of 10000", 25, True, {"planTotalShares": 10000, "planPositionAmount": 4000},
     dict(steps(0.01, 0.007), sellOnlyOneAtLoss="是"), [" " + STEPS.format("1.0", "0.7"), LOSS_YES]),
    ("25, held 6000 of 10000", 25, True, {"planTotalShares": 10000, "planPositionAmount": 6000},
     steps(0.01, 0.007), [" " + STEPS.format("1.0", "0.7")]),
]


@pytest.mark.parametrize("per, rising, over, changes, lines", [c[1:] for c in AUTOMATIC],
                         ids=[c[0] for c in AUTOMATIC])
def test_automatic_mode(workdir, console, per, rising, over, changes, lines):
    # Nothing held yet; a typed-in "是" is overwritten by the loss rule at every start.
    params = user_params(**dict({"isAutoParam": "是", "sellOnlyOneAtLoss": "是", "planPositionAmount": 0}, **over))
    g, _ = run({A: copy.deepcopy(params)}, {A: closes_at(per, rising)})
    p = g["paramObj"][A]
    assert p["curPer"] == float(per)
    expected = dict(params, sellOnlyOneAtLoss="否", curPer=float(per), ma5=p["ma5"], ma10=p["ma10"])
    expected.update(changes)
    assert kinds(p) == kinds(expected)
    assert console() == [PREFIX + " 当前百分位：" + str(float(per)) + "%"] + [PREFIX + line for line in lines]


def test_highest_close_only_reports_and_resets_the_loss_rule(workdir, console):
    params = user_params(isAutoParam="是", sellOnlyOneAtLoss="是", upPrice=0.5)
    g, _ = run({A: copy.deepcopy(params)}, {A: [0.5 + i * 0.01 for i in range(720)]})
    assert kinds(g["paramObj"][A]) == kinds(dict(params, sellOnlyOneAtLoss="否", ma5=7.67, ma10=7.645, curPer=100.0))
    assert console() == [PREFIX + " 当前百分位：100.0%"]


def test_every_security_in_order_and_a_missing_history_ends_the_call(workdir, console):
    c = "159915.SZ"
    params = {A: user_params(), B: user_params(name="军工ETF"), c: user_params(name="创业板ETF")}
    g = state_with({code: (p, system_params(code)) for code, p in params.items()})
    g["security"] = [A, B, c]
    adopt(g)
    host = Host(daily={A: [1.0, 2.0], c: [3.0]})  # none for B
    with pytest.raises(TypeError):
        quorvane.updateUpPriceForAutoP(host)
    assert [call[2] for call in host.calls] == [[A], [B]]
    assert g["paramObj"][A]["ma5"] == 1.5
    assert "ma5" not in g["paramObj"][c]
