"""Turn tracking after a trade: restart or accumulate the extremes, reset the opposite threshold."""
import pytest

import quorvane
from tests.support.grid import CODE, quiet_adopt
from tests.support.host import state_with, system_params, user_params

RESTART_LINE = "证券ETF512880.SH复原回落、反弹参数"


def tracked(last_trade):
    return state_with({CODE: (user_params(upPrice=1.3, downPrice=0.8),
                              system_params(CODE, lastTradeType=last_trade, inflectPointRestart="半坡累计",
                                            max_price=1.2, min_price=0.9, fallbackRate=0.0123,
                                            reboundRate=0.0456))})


@pytest.mark.parametrize("last, kind, price, place, restarts", [
    ("卖出", "买入", 1.3, "半坡重启", True),     # at the upper bound: inside the band
    ("买入", "买入", 0.8, "半坡重启", True),     # at the lower bound: inside the band
    ("买入", "卖出", 1.0, "半坡重启", True),
    ("卖出", "卖出", 1.31, "半坡累计", False),   # beyond the band, same direction: accumulate
    ("买入", "买入", 0.79, "半坡累计", False),
    ("卖出", "买入", 0.79, "半坡累计", True),    # beyond the band, direction changed: restart
    ("买入", "卖出", 1.31, "半坡累计", True),
])
def test_restart_or_accumulate(console, last, kind, price, place, restarts):
    g = tracked(last)
    quiet_adopt(g, console)
    o = g["otherParamObj"][CODE]
    quorvane.updateMaxMinPrice(CODE, kind, price)
    assert o["inflectPointRestart"] == place
    assert o["lastTradeType"] == kind
    if restarts:
        assert (o["max_price"], o["min_price"]) == (price, price)
        assert console() == [RESTART_LINE]
    else:
        assert (o["max_price"], o["min_price"]) == (1.2, 0.9)
        assert console() == []
    # a buy puts the sell-side threshold back to its floor, a sell the buy-side one
    if kind == "买入":
        assert (o["fallbackRate"], o["reboundRate"]) == (0.002, 0.0456)
    else:
        assert (o["fallbackRate"], o["reboundRate"]) == (0.0123, 0.002)


def test_any_other_trade_text_counts_as_a_sell(console):
    g = tracked("卖出")
    quiet_adopt(g, console)
    quorvane.updateMaxMinPrice(CODE, "其他", 1.0)
    o = g["otherParamObj"][CODE]
    assert (o["fallbackRate"], o["reboundRate"], o["lastTradeType"]) == (0.0123, 0.002, "其他")


def test_keys_not_consulted_may_be_missing(console):
    g = tracked("卖出")
    del g["paramObj"][CODE]["downPrice"]   # above the upper bound the lower one is not read
    quiet_adopt(g, console)
    quorvane.updateMaxMinPrice(CODE, "卖出", 1.5)
    assert g["otherParamObj"][CODE]["inflectPointRestart"] == "半坡累计"

    g = tracked("卖出")
    del g["otherParamObj"][CODE]["lastTradeType"]   # a restart inside the band does not read it
    quiet_adopt(g, console)
    quorvane.updateMaxMinPrice(CODE, "买入", 1.0)
    assert g["otherParamObj"][CODE]["lastTradeType"] == "买入"


def test_missing_bound_propagates_with_earlier_changes_kept(console):
    g = tracked("卖出")
    del g["paramObj"][CODE]["upPrice"]
    quiet_adopt(g, console)
    with pytest.raises(KeyError):
        quorvane.updateMaxMinPrice(CODE, "买入", 1.0)
    assert g["otherParamObj"][CODE]["inflectPointRestart"] == "半坡重启"
    assert g["otherParamObj"][CODE]["fallbackRate"] == 0.0123
