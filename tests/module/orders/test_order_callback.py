"""Fills reported by the terminal, trade reports, the account position and the traded list."""
import copy

import pytest

import quorvane
from tests.support.grid import CODE, SAVE, collapse_saves, log_messages, one_security, quiet_adopt, saved
from tests.support.host import Position, order_info, system_params, user_params

NAME = "证券ETF512880.SH"
RESTART = NAME + "复原回落、反弹参数"
REMARKS = {"首次买入": "Velmora首次买入", "回落卖出": "Velmora回落卖出", "反弹买入": "Velmora反弹买入",
           "底部横盘买入": "Velmora底部横盘买入"}


def header(remark, volume=1000, price=1.0, amount=1000.0, code=CODE, status=56):
    return ["收到order_callback：", "限价买入", "证券ETF", "1", remark, "('成交数量', %d)" % volume,
            "('委托剩余量', 0)", "20240102", "100000", "('成交价格', %r)" % price, "('成交金额', %r)" % amount,
            code, str(status)]


def live(kind=None, amount=1000, price=1.0, **user):
    fields = dict(basePrice=1.0, planPositionAmount=2000, downPrice=0.8, upPrice=1.3, downGridRate=0.02,
                  firstBuyFlag="自动买入")
    fields.update(user)
    g, host = one_security(back_test=False, user=fields,
                           system=dict(max_price=1.1, min_price=0.9, fallbackRate=0.0123, reboundRate=0.0456,
                                       lastTradeType="卖出", inflectPointRestart="半坡累计"))
    if kind:
        g["order_status"][CODE] = {"tradeType": kind, "code": CODE, "amount": amount, "price": price}
    return g, host


def report(host, g, console, info):
    console()
    quorvane.order_callback(host, info, g)
    return collapse_saves(console())


def test_report_lines_and_first_buy_fill(workdir, console):
    g, host = live("首次买入", amount=2000)
    quiet_adopt(one_security()[0], console)   # the callback takes up the state it is handed
    lines = report(host, g, console, order_info(CODE, "Velmora首次买入", price=1.01, volume=2000))
    assert lines == header("Velmora首次买入", 2000, 1.01, 2020.0) + [NAME + "首次买入股数：2000", SAVE]
    assert log_messages(workdir, False) == [NAME + "首次买入股数：2000"]
    assert quorvane.g is g and g["paramObj"][CODE]["basePrice"] == 1.01


FILLS = [
    # kind, ordered amount, fill price -> paramObj changes, otherParamObj changes, log message
    ("首次买入", 2000, 1.01,
     dict(firstBuyFlag="手工填写", basePrice=1.01, planPositionAmount=2000),
     dict(lastTradeType="买入", fallbackRate=0.002),               # the extremes stay
     "首次买入股数：2000"),
    ("回落卖出", 1000, 1.05,
     dict(basePrice=1.05, planPositionAmount=1000),
     dict(lastTradeType="卖出", inflectPointRestart="半坡重启", max_price=1.05, min_price=1.05, reboundRate=0.002),
     "卖出数量：1000/2000"),
    ("反弹买入", 2000.0, 0.95,
     dict(basePrice=0.95, planPositionAmount=4000.0),
     dict(lastTradeType="买入", inflectPointRestart="半坡重启", max_price=0.95, min_price=0.95, fallbackRate=0.002),
     "反弹买入:2000.0股"),
    ("底部横盘买入", 5000, 1.0,
     dict(basePrice=1.0, planPositionAmount=7000, downPrice=0.94),   # three grids under the fill
     dict(lastTradeType="买入", inflectPointRestart="半坡重启", max_price=1.0, min_price=1.0, fallbackRate=0.002),
     "底部横盘买入5000股，网格下限修改为：0.94"),
]


@pytest.mark.parametrize("kind, amount, price, user_changes, system_changes, message", FILLS)
def test_each_kind_of_fill(workdir, console, kind, amount, price, user_changes, system_changes, message):
    g, host = live(kind, amount=amount)
    p_before, o_before = copy.deepcopy(g["paramObj"][CODE]), copy.deepcopy(g["otherParamObj"][CODE])
    # the volume reported traded is not what is applied: the ordered amount is
    report(host, g, console, order_info(CODE, REMARKS[kind], price=price, volume=1))
    p_before.update(user_changes)
    o_before.update(system_changes)
    assert g["paramObj"][CODE] == p_before
    assert g["otherParamObj"][CODE] == o_before
    assert g["order_status"] == {}
    assert log_messages(workdir, False) == [NAME + message]
    assert saved(workdir, False) == {CODE: o_before}
    assert saved(workdir, False, "config")[CODE]["planPositionAmount"] == p_before["planPositionAmount"]


@pytest.mark.parametrize("rate", [0.02, -0.02])
def test_bottom_buy_fill_price_sets_base_extremes_and_bound(workdir, console, rate):
    g, host = live("底部横盘买入", amount=5000, price=1.0, downGridRate=rate)
    report(host, g, console, order_info(CODE, REMARKS["底部横盘买入"], price=0.98))
    p, o = g["paramObj"][CODE], g["otherParamObj"][CODE]
    assert (p["basePrice"], p["downPrice"], o["max_price"], o["min_price"]) == (0.98, 0.921, 0.98, 0.98)


def test_duplicate_fill_report_is_applied_once(workdir, console):
    g, host = live("回落卖出", amount=1000)
    info = order_info(CODE, REMARKS["回落卖出"], price=1.05)
    report(host, g, console, info)
    after_first = copy.deepcopy(g)
    lines = report(host, g, console, info)
    assert lines == header(REMARKS["回落卖出"], price=1.05, amount=1050.0) + [
        "('512880.SH', '错误：没有状态值，请检查')", "{}", NAME + "没有状态值{}"]
    assert g == after_first
    assert log_messages(workdir, False) == [NAME + "卖出数量：1000/2000", NAME + "没有状态值{}"]


def test_record_of_none_counts_as_missing(workdir, console):
    g, host = live()
    g["order_status"][CODE] = None
    before = copy.deepcopy(g)
    lines = report(host, g, console, order_info(CODE, REMARKS["反弹买入"]))
    assert lines[-3:] == ["('512880.SH', '错误：没有状态值，请检查')", "{'512880.SH': None}",
                          NAME + "没有状态值{'512880.SH': None}"]
    assert g == before


def test_missing_record_report_shows_the_other_records(workdir, console):
    g, host = live()
    g["order_status"]["510300.SH"] = {"tradeType": "反弹买入", "code": "510300.SH", "amount": 1000.0, "price": 4.0}
    lines = report(host, g, console, order_info(CODE, REMARKS["反弹买入"]))
    shown = "{'510300.SH': {'tradeType': '反弹买入', 'code': '510300.SH', 'amount': 1000.0, 'price': 4.0}}"
    assert lines[-3:] == ["('512880.SH', '错误：没有状态值，请检查')", shown, NAME + "没有状态值" + shown]


@pytest.mark.parametrize("code, status", [
    (CODE, 50),            # accepted, not filled
    (CODE, 55),            # partly filled
    (CODE, "56"),          # the status must be the number 56
    ("510300.SH", 56),     # not a security of the strategy
])
def test_gate_prints_the_pending_records_and_changes_nothing(workdir, console, code, status):
    g, host = live("反弹买入", amount=2000.0)
    before = copy.deepcopy(g)
    lines = report(host, g, console, order_info(code, REMARKS["反弹买入"], status=status))
    assert lines == header(REMARKS["反弹买入"], code=code, status=status) + [
        "('状态值：', {'512880.SH': {'tradeType': '反弹买入', 'code': '512880.SH', 'amount': 2000.0, 'price': 1.0}})"]
    assert g == before and list(workdir.iterdir()) == []


def test_unknown_remark_leaves_the_record(workdir, console):
    g, host = live("反弹买入", amount=2000.0)
    before = copy.deepcopy(g)
    assert report(host, g, console, order_info(CODE, "手工买入")) == header("手工买入")
    assert g == before and list(workdir.iterdir()) == []


@pytest.mark.parametrize("amount, completes", [(2000, True), (2500, True), (1999, False)])
def test_fallback_sell_fill_completing_the_last_plan(workdir, console, amount, completes):
    g, host = live("回落卖出", amount=amount)
    lines = report(host, g, console, order_info(CODE, REMARKS["回落卖出"], price=1.05))
    sold = NAME + "卖出数量：%d/2000" % amount
    if not completes:
        assert lines[-3:] == [sold, RESTART, SAVE]
        assert g["security"] == [CODE] and g["plan_completed"] is False
        return
    assert lines[-5:] == [sold, RESTART, NAME + " 计划完成", "所有计划完成", SAVE]
    assert log_messages(workdir, False) == [sold, NAME + " 计划完成", "所有计划完成"]
    assert (g["paramObj"], g["otherParamObj"], g["security"], g["order_status"]) == ({}, {}, [], {})
    assert g["plan_completed"] is True
    assert saved(workdir, False) == {} and saved(workdir, False, "config") == {}


def test_plan_completion_of_one_of_two_securities(workdir, console):
    g, host = live("回落卖出", amount=2000)
    other = "510300.SH"
    g["security"].insert(0, other)
    g["paramObj"][other] = user_params(name="沪深300ETF")
    g["otherParamObj"][other] = system_params(other)
    report(host, g, console, order_info(CODE, REMARKS["回落卖出"], price=1.05))
    assert g["security"] == [other] and list(g["paramObj"]) == [other]
    assert g["plan_completed"] is False
    assert log_messages(workdir, False) == [NAME + "卖出数量：2000/2000", NAME + " 计划完成"]
    assert list(saved(workdir, False)) == [other]


class Trade(object):
    order_id = "7"
    price = 1.0
    amount = 1000

    def __str__(self):
        return "成交记录7"


def test_trade_response_only_prints(workdir, console):
    g, host = live()
    quiet_adopt(g, console)
    before = copy.deepcopy(g)
    quorvane.on_trade_response(None, Trade())
    assert console() == ["收到交易完成信息", "成交记录7", "7", "1.0", "1000"]
    assert g == before


@pytest.mark.parametrize("positions, expected", [
    ([], (0, 0)),
    ([Position("510300.SH", 500, 4.0)], (0, 0)),
    ([Position("512880.SH", 1200, 0.95), Position("510300.SH", 500, 4.0)], (1200, 0.95)),
    ([Position("512880.SH", 1200, 0.95), Position("512880.SH", 800, 0.97)], (800, 0.97)),   # the later record
    ([Position("512880.sh", 1200, 0.95)], (0, 0)),   # the code must match exactly
])
def test_account_position_of_a_code(workdir, console, positions, expected):
    g, host = one_security(positions=positions)
    result = quorvane.getCodeCurPosition(host, CODE, host.get_trade_detail_data)
    assert list(result.items()) == [("m_nVolume", expected[0]), ("m_dOpenPrice", expected[1])]
    assert type(result["m_nVolume"]) is int


@pytest.mark.parametrize("codes, removed, left", [
    (["512880.SH", "510300.SH"], "512880.SH", ["510300.SH"]),
    (["512880.SH", "510300.SH", "512880.SH"], "512880.SH", ["510300.SH"]),
    (["512880.SH", "510300.SH"], "159915.SZ", ["512880.SH", "510300.SH"]),
    (["512880.SH"], "512880.sh", ["512880.SH"]),
])
def test_removing_a_security_makes_a_new_list(workdir, console, codes, removed, left):
    g, host = one_security()
    g["security"] = list(codes)
    old = g["security"]
    quiet_adopt(g, console)
    quorvane.delSecurity(removed)
    assert g["security"] == left
    assert g["security"] is not old and old == codes
    assert CODE in g["paramObj"]   # the records are the caller's to remove
