"""Ex-rights adjustment at the start of a run: the reference close, the check against the
terminal's front-adjusted close of the stored date, the rescale and one save."""
import copy
from collections import OrderedDict

import pytest

import quorvane
from tests.support.host import Host, adopt, state_with, system_params, user_params
from tests.support.persist import Closes, config_file, param_file, table, typed

A, B, C = "512880.SH", "512660.SH", "159915.SZ"
RESCALED = " 分红拆分处理完成，修改基准、上下限等价格"
MOVED = " 修改收盘参数"
FIRST = " 首次修改收盘参数"
NO_DATA = " 获取不到前两天收盘价数据"


def latest_form(code):
    return ("get_market_data_ex", ["close"], [code], {
        "period": "1d", "start_time": "", "end_time": "", "count": 3, "dividend_type": "front", "fill_data": True,
        "subscribe": True})


def stored_form(code, date):
    return ("get_market_data_ex", ["close"], [code], {
        "period": "1d", "start_time": date, "end_time": date, "count": -1, "dividend_type": "front",
        "fill_data": True, "subscribe": True})


def grid(code=A, user=None, system=None):
    return state_with({code: (user_params(**(user or {})), system_params(code, **(system or {})))})


def saves(lines):
    return lines.count("参数保存成功")


def test_worked_example_rescales_then_moves_the_reference(workdir, console):
    g = grid(user={"basePrice": 0.892, "upPrice": 1.3, "downPrice": 0.84, "upGridRate": 0.011},
             system={"lastCloseDate": "20240102", "lastClosePrice": 1.0, "fallbackRate": 0.0236})
    before = copy.deepcopy(g)
    adopt(g)
    host = Host(back_test=False, daily_ex=Closes({A: [("20240105", 0.99), ("20240108", 1.01)]},
                                                 {A: [("20240102", 0.98)]}))
    quorvane.my_exrights(host)

    p, s = g["paramObj"][A], g["otherParamObj"][A]
    assert [typed(p[k]) for k in ("basePrice", "upPrice", "downPrice")] == [
        ("float", 0.874), ("float", 1.274), ("float", 0.823)]
    assert [typed(s[k]) for k in ("max_price", "min_price")] == [("float", 0.0), ("float", 979999.02)]
    assert [typed(s[k]) for k in ("lastCloseDate", "lastClosePrice")] == [("str", "20240105"), ("float", 0.99)]
    # Rates and share counts stay as they are.
    untouched = ("upGridRate", "downGridRate", "oneGridAmount", "planPositionAmount", "firstBuyGrids")
    assert [p[k] for k in untouched] == [before["paramObj"][A][k] for k in untouched]
    assert s["fallbackRate"] == 0.0236
    assert host.calls == [latest_form(A), stored_form(A, "20240102")]
    lines = console()
    assert lines[:2] == ["证券ETF" + A + RESCALED, "证券ETF" + A + MOVED]
    assert saves(lines) == 1 and lines[-1] == "参数保存成功"
    assert '"basePrice":0.874,' in open(config_file(False)).read()
    assert '"lastCloseDate":"20240105","lastClosePrice":0.99}' in open(param_file(False)).read()


# stored close, what the terminal gives for the stored date now, rescaled prices (None: none)
CHECKS = [
    ("same thousandths, higher", 1.2341, [("20240102", 1.2349)], None),
    ("same thousandths, equal", 1.2341, [("20240102", 1.2341)], None),
    ("one thousandth lower", 1.2341, [("20240102", 1.2339)], (9.998, 11.998, 7.999, 1.2, 999836.939)),
    ("nothing for the date", 1.2341, None, None),
    ("terminal raises", 1.2341, RuntimeError("行情服务不可用"), None),
    ("no table for the code", 1.2341, "no table", None),
    ("empty table", 1.2341, [], None),
    ("zero close", 1.2341, [("20240102", 0.0)], None),
]


@pytest.mark.parametrize("moves", [False, True], ids=["same date", "newer date"])
@pytest.mark.parametrize("stored_close, now, rescaled", [c[1:] for c in CHECKS], ids=[c[0] for c in CHECKS])
def test_ex_rights_check(workdir, console, stored_close, now, rescaled, moves):
    g = grid(user={"basePrice": 10.0, "upPrice": 12.0, "downPrice": 8.0},
             system={"lastCloseDate": "20240102", "lastClosePrice": stored_close, "max_price": 1.2})
    before = copy.deepcopy(g)
    adopt(g)
    latest = [("20240105" if moves else "20240102", 1.2345), ("20240108", 1.25)]
    host = Host(back_test=False, daily_ex=Closes({A: latest}, {A: now}))
    quorvane.my_exrights(host)

    p, s = g["paramObj"][A], g["otherParamObj"][A]
    expected_lines = []
    if rescaled is None:
        assert typed(p) == typed(before["paramObj"][A])
        assert [s[k] for k in ("max_price", "min_price")] == [1.2, 999999]
    else:
        assert [p["basePrice"], p["upPrice"], p["downPrice"], s["max_price"], s["min_price"]] == list(rescaled)
        expected_lines.append("证券ETF" + A + RESCALED)
    if moves:
        assert (s["lastCloseDate"], s["lastClosePrice"]) == ("20240105", 1.2345)
        expected_lines.append("证券ETF" + A + MOVED)
    else:
        assert (s["lastCloseDate"], s["lastClosePrice"]) == ("20240102", stored_close)
    lines = console()
    if expected_lines:
        assert lines[:len(expected_lines)] == expected_lines and saves(lines) == 1
    else:
        assert lines == []
        assert not (workdir / "quorvane_param.tmp").exists()


@pytest.mark.parametrize("date, close", [("20000101", 1.1), ("20240102", 0), ("20240102", 0.0)])
def test_first_time_stores_the_reference_and_saves_once(workdir, console, date, close):
    g = grid(user={"basePrice": 0.892}, system={"lastCloseDate": date, "lastClosePrice": close})
    adopt(g)
    host = Host(back_test=False, daily_ex=Closes({A: [("20240103", 0.9), ("20240104", 0.91), ("20240105", 0.92)]}))
    quorvane.my_exrights(host)
    s = g["otherParamObj"][A]
    assert [typed(s["lastCloseDate"]), typed(s["lastClosePrice"])] == [("str", "20240103"), ("float", 0.9)]
    assert g["paramObj"][A]["basePrice"] == 0.892
    assert host.calls == [latest_form(A)]
    lines = console()
    assert lines[0] == "证券ETF" + A + FIRST
    assert lines.count("证券ETF" + A + FIRST) == 1 and saves(lines) == 1


def test_several_securities_one_without_data(workdir, console):
    g = state_with(OrderedDict([
        (A, (user_params(), system_params(A))),
        (B, (user_params(name="军工ETF"), system_params(B, lastCloseDate="20240102", lastClosePrice=1.0))),
        (C, (user_params(name="创业板ETF", basePrice=2.0), system_params(C, lastCloseDate="20240102",
                                                                     lastClosePrice=2.0))),
    ]))
    adopt(g)
    host = Host(back_test=False, daily_ex=Closes({A: [("20240102", 0.9)], B: None, C: [("20240102", 1.9)]},
                                                 {C: [("20240102", 1.0)]}))
    quorvane.my_exrights(host)
    lines = console()
    assert lines[:3] == ["证券ETF" + A + FIRST, "军工ETF" + B + NO_DATA, "创业板ETF" + C + RESCALED]
    assert saves(lines) == 1
    assert g["paramObj"][C]["basePrice"] == 1.0
    assert g["otherParamObj"][B]["lastClosePrice"] == 1.0
    assert [call[2] for call in host.calls] == [[A], [B], [C], [C]]


@pytest.mark.parametrize("a_closes, a_lines", [
    ([("20240102", 0.9)], []),
    (None, ["证券ETF" + A + NO_DATA]),  # no data for A either: the save must still not run
])
def test_code_without_a_system_entry_is_skipped_after_its_request(workdir, console, a_closes, a_lines):
    g = state_with(OrderedDict([(A, (user_params(), None)), (B, (user_params(name="军工ETF"), system_params(B)))]))
    del g["otherParamObj"][A]
    adopt(g)
    host = Host(back_test=False, daily_ex=Closes({A: a_closes, B: [("20240102", 1.1)]}))
    quorvane.my_exrights(host)
    assert host.calls == [latest_form(A), latest_form(B)]
    assert A not in g["otherParamObj"]
    assert g["otherParamObj"][B]["lastClosePrice"] == 1.1
    # A save would fail on A: the change stays in memory and the files stay as they are.
    assert console() == a_lines + ["军工ETF" + B + FIRST]
    assert list(workdir.iterdir()) == []


def test_back_test_does_nothing(workdir, console):
    g = grid(system={"lastCloseDate": "20240102", "lastClosePrice": 1.0})
    before = copy.deepcopy(g)
    adopt(g)
    host = Host(back_test=True, daily_ex=Closes({A: [("20240105", 0.5)]}, {A: [("20240102", 0.5)]}))
    quorvane.my_exrights(host)
    assert host.calls == []
    assert typed(g) == typed(before)
    assert console() == []
    assert list(workdir.iterdir()) == []


def test_failing_first_request_ends_the_call_without_a_save(workdir, console):
    g = state_with(OrderedDict([(A, (user_params(), system_params(A))), (B, (user_params(), system_params(B)))]))
    adopt(g)

    def terminal(codes, kw):
        if codes[0] == B:
            raise RuntimeError("行情服务不可用")
        return {codes[0]: table([("20240103", 0.9)])}

    with pytest.raises(RuntimeError):
        quorvane.my_exrights(Host(back_test=False, daily_ex=terminal))
    assert g["otherParamObj"][A]["lastCloseDate"] == "20240103"  # stays changed in memory
    assert console() == ["证券ETF" + A + FIRST]
    assert list(workdir.iterdir()) == []
