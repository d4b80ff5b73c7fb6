"""Golden-ratio thresholds: the regime by the relative move, the floor, the message."""
import pytest

import quorvane
from tests.support.grid import CODE, quiet_adopt
from tests.support.host import state_with, system_params, user_params

FALL = "回落阈值改为："
REBOUND = "反弹阈值改为："


@pytest.fixture
def state(console):
    g = state_with({CODE: (user_params(), system_params(CODE))})
    quiet_adopt(g, console)
    return g


@pytest.mark.parametrize("side, low, high, rate, label, shown", [
    # the fall-back side divides the move by the high, the rebound side by the low
    ("fall", 1.000, 1.050, 0.0182, "正常", "1.82"),
    ("rebound", 1.00, 1.25, 0.059, "大振幅", "5.9"),
    ("fall", 1.00, 1.25, 0.0764, "正常", "7.64"),    # exactly 20 % of the high
    ("rebound", 100, 120, 0.0764, "正常", "7.64"),   # exactly 20 % of the low
    ("rebound", 100, 120.5, 0.0484, "大振幅", "4.84"),
    ("fall", 0.99, 1.25, 0.0491, "大振幅", "4.91"),
    ("rebound", 100, 103, 0.0115, "正常", "1.15"),   # exactly 3 %
    ("rebound", 100, 102.99, 0.0057, "低波动精细化", "0.57"),
    ("fall", 1.0, 1.02, 0.0037, "低波动精细化", "0.37"),
    ("fall", 1.0, 1.004, 0.002, "低波动精细化", "0.2"),  # 0.00076 floored
    ("rebound", 1.05, 1.05, 0.002, "低波动精细化", "0.2"),
    ("fall", 2, 2, 0.002, "低波动精细化", "0.2"),
])
def test_threshold_by_regime(state, console, side, low, high, rate, label, shown):
    op = quorvane.updateFallbackRate if side == "fall" else quorvane.updateReboundRate
    result = op(CODE, low, high)
    assert type(result) is float and result == rate
    piece = FALL if side == "fall" else REBOUND
    assert console() == ["证券ETF512880.SH " + label + piece + shown + "%"]


@pytest.mark.parametrize("op", [quorvane.updateFallbackRate, quorvane.updateReboundRate])
def test_low_above_high_gives_the_floor_silently(state, console, op):
    assert op(CODE, 1.2, 1.1) == 0.002
    assert console() == []


def test_thresholds_change_no_state(state, console):
    before = repr(state)
    quorvane.updateFallbackRate(CODE, 1.0, 1.05)
    quorvane.updateReboundRate(CODE, 1.0, 1.05)
    assert repr(state) == before


@pytest.mark.parametrize("op, low, high, error", [
    (quorvane.updateFallbackRate, 0, 0, ZeroDivisionError),   # the high is the reference
    (quorvane.updateReboundRate, 0, 1.0, ZeroDivisionError),  # the low is the reference
    (quorvane.updateFallbackRate, 1.0, 1.05, KeyError),        # no record for the code's name
])
def test_errors_propagate_without_a_message(state, console, op, low, high, error):
    code = CODE if error is ZeroDivisionError else "510300.SH"
    with pytest.raises(error):
        op(code, low, high)
    assert console() == []
