"""The save of both files: the exact layout, values that read back with their kinds, texts that
would break the file, and what a read keeps of a parameter file."""
import copy
import json
import locale
import sys
from collections import OrderedDict

import numpy as np
import pytest

import quorvane
from tests.support.host import Host, adopt, make_g, state_with, system_params, user_params
from tests.support.persist import (config_file, count_line, entry, member, param_file, read_bytes, read_text, typed,
                                   write_text)

A, B, C = "512880.SH", "512660.SH", "159915.SZ"
ENCODING = locale.getpreferredencoding(False)


def saved_state():
    """Two securities whose records hold their keys in another order, and keys that are never written."""
    a_user = OrderedDict([
        ("ma5", 0.9), ("planPositionAmount", 2000), ("name", "证券ETF"), ("firstBuyAmount", 2000),
        ("isAutoParam", "否"), ("planTotalShares", 0), ("basePrice", 0.892), ("upPrice", 1), ("downPrice", 0.84),
        ("upGridRate", 0.01), ("downGridRate", -0.008), ("oneGridAmount", 1000), ("firstBuyFlag", "手工填写"),
        ("firstBuyGrids", 2), ("sellOnlyOneAtLoss", "否"), ("curPer", 37.0), ("note", "自己的备注")])
    b_user = user_params(name="军工ETF", planTotalShares=100000.0, basePrice=2.0, upPrice=1e16, downPrice=1e-05,
                         upGridRate=0.012, downGridRate=0.009, firstBuyFlag="自动买入", firstBuyGrids=20,
                         planPositionAmount=0, sellOnlyOneAtLoss="是")
    b_system = system_params("OTHER", fallbackRate=0.0236, max_price=1.2, min_price=0.95, lastTradeType="卖出",
                             inflectPointRestart="半坡累计", lastCloseDate=20240105, lastClosePrice=1.05)
    return state_with(OrderedDict([(A, (dict(a_user), system_params(A))), (B, (b_user, b_system))]))


CONFIG_TEXT = (
    '"512880.SH":{"name":"证券ETF","planTotalShares":0,"isAutoParam":"否","basePrice":0.892,"upPrice":1,'
    '"downPrice":0.84,"upGridRate":0.01,"downGridRate":0.008,"oneGridAmount":1000,"firstBuyFlag":"手工填写",'
    '"firstBuyGrids":2,"planPositionAmount":2000,"sellOnlyOneAtLoss":"否"},\n'
    '"512660.SH":{"name":"军工ETF","planTotalShares":100000.0,"isAutoParam":"否","basePrice":2.0,"upPrice":1e+16,'
    '"downPrice":1e-05,"upGridRate":0.012,"downGridRate":0.009,"oneGridAmount":1000,"firstBuyFlag":"自动买入",'
    '"firstBuyGrids":20,"planPositionAmount":0,"sellOnlyOneAtLoss":"是"},\n')
PARAM_TEXT = (
    '"512880.SH":{"code":"512880.SH","fallbackRate":0.002,"reboundRate":0.002,"max_price":0,"min_price":999999,'
    '"lastTradeType":"买入","inflectPointRestart":"半坡重启","lastCloseDate":"20000101","lastClosePrice":0},\n'
    '"512660.SH":{"code":"OTHER","fallbackRate":0.0236,"reboundRate":0.002,"max_price":1.2,"min_price":0.95,'
    '"lastTradeType":"卖出","inflectPointRestart":"半坡累计","lastCloseDate":"20240105","lastClosePrice":1.05},\n')


@pytest.mark.parametrize("back_test", [False, True], ids=["live", "back-test"])
def test_save_writes_both_files_in_their_layout(workdir, console, back_test):
    g = saved_state()
    adopt(g)
    before = copy.deepcopy(g)
    quorvane.write_param_file(Host(back_test=back_test))

    assert read_bytes(config_file(back_test)) == CONFIG_TEXT.encode(ENCODING)
    assert read_bytes(param_file(back_test)) == PARAM_TEXT.encode(ENCODING)
    assert sorted(p.name for p in workdir.iterdir()) == sorted(
        [config_file(back_test)[2:], param_file(back_test)[2:]])
    assert console() == CONFIG_TEXT.split("\n") + ["参数保存成功"]
    assert typed(g) == typed(before)  # the stored downGridRate stays negative


def test_save_of_no_securities_writes_both_files_empty(workdir, console):
    write_text(config_file(False), member(A))
    write_text(param_file(False), entry(A))
    g = state_with({})
    adopt(g)
    host = Host(back_test=False)
    quorvane.write_param_file(host)
    assert console() == ["", "参数保存成功"]
    assert read_bytes(config_file(False)) == b"" and read_bytes(param_file(False)) == b""

    adopt(make_g())
    quorvane.read_param_file(host)
    assert console() == ["('计划全部完成或者参数错误，', './quorvane_config.txt', '，请检查bin.x64目录！')"]


# Each case: (user-parameter changes, system-parameter changes), saved and read back unchanged.
ROUND_TRIPS = [
    ("plain", {}, {}),
    ("double quote and backslash", {"name": 'ETF "A" \\ B', "firstBuyFlag": "C:\\grid\\"},
     {"lastTradeType": '"卖出"', "inflectPointRestart": "\\"}),
    ("control characters", {"name": "A\nB\tC\r\x01\x1f\x7f\b\f"}, {"lastCloseDate": "2024\n0105"}),
    ("full-width quotation marks", {"name": "“证券”ETF"}, {"lastTradeType": "”买入“"}),
    ("lone surrogate and astral character", {"name": "\udc80证券\ud800😀\u2028"}, {}),
    ("numbers at the edges", {"basePrice": 0.1 + 0.2, "upPrice": 1e16, "downPrice": 5e-324,
                              "planTotalShares": 2 ** 70, "oneGridAmount": -0.0, "upGridRate": 1.7976931348623157e308},
     {"max_price": 1.7976931348623157e308, "min_price": -1.7976931348623157e308, "fallbackRate": 1e-05,
      "lastClosePrice": 123456789}),
    ("booleans in the system entry", {}, {"max_price": True, "lastClosePrice": False}),
]


@pytest.mark.parametrize("user_over, system_over", [c[1:] for c in ROUND_TRIPS], ids=[c[0] for c in ROUND_TRIPS])
def test_save_then_read_gives_back_the_same_values(workdir, console, user_over, system_over):
    saved = state_with(OrderedDict([
        (A, (user_params(**user_over), system_params(A, **system_over))),
        (B, (user_params(name="军工ETF"), system_params(B, max_price=1.2))),
    ]))
    adopt(saved)
    host = Host(back_test=False)
    quorvane.write_param_file(host)
    files = read_bytes(config_file(False)), read_bytes(param_file(False))

    g = make_g()
    adopt(g)
    console()
    quorvane.read_param_file(host)
    assert console() == ["用户参数读取成功", "系统参数读取成功", count_line([A, B])]
    assert g["param_is_ok"] is True
    assert typed(g["paramObj"]) == typed(saved["paramObj"])
    assert typed(g["otherParamObj"]) == typed(saved["otherParamObj"])
    # What was read saves to the same bytes.
    quorvane.write_param_file(host)
    assert (read_bytes(config_file(False)), read_bytes(param_file(False))) == files


def test_host_numbers_are_written_as_plain_numbers(workdir, console):
    g = state_with({A: (user_params(basePrice=np.float64(0.892), oneGridAmount=np.int64(1000)),
                        system_params(A, lastClosePrice=np.float64(1.05), max_price=np.float32(1.5)))})
    adopt(g)
    host = Host(back_test=False)
    quorvane.write_param_file(host)
    read_back = make_g()
    adopt(read_back)
    quorvane.read_param_file(host)
    p, s = read_back["paramObj"][A], read_back["otherParamObj"][A]
    assert [typed(p["basePrice"]), typed(p["oneGridAmount"]), typed(s["lastClosePrice"]), typed(s["max_price"])] == [
        ("float", 0.892), ("int", 1000), ("float", 1.05), ("float", 1.5)]


def test_negative_down_grid_rate_is_written_as_its_absolute_value(workdir, console):
    g = state_with({A: (user_params(downGridRate=-0.008), system_params(A))})
    adopt(g)
    quorvane.write_param_file(Host(back_test=False))
    assert '"downGridRate":0.008,' in read_text(config_file(False))
    assert g["paramObj"][A]["downGridRate"] == -0.008


@pytest.mark.parametrize("break_state", [
    lambda g: g["security"].append("588000.SH"),        # a code without any entry
    lambda g: g["otherParamObj"].pop(B),                # a code without a system entry
    lambda g: g["paramObj"][B].pop("sellOnlyOneAtLoss"),  # a user entry without a written key
    lambda g: g["otherParamObj"][B].pop("lastCloseDate"),
], ids=["no entries", "no system entry", "user key missing", "system key missing"])
def test_save_that_cannot_be_built_leaves_both_files_untouched(workdir, console, break_state):
    write_text(config_file(False), member(A) + member(B))
    write_text(param_file(False), entry(A) + entry(B))
    before = read_bytes(config_file(False)), read_bytes(param_file(False))
    g = state_with(OrderedDict([(A, (user_params(basePrice=1.5), system_params(A))),
                                (B, (user_params(), system_params(B)))]))
    break_state(g)
    adopt(g)
    with pytest.raises(KeyError):
        quorvane.write_param_file(Host(back_test=False))
    assert console() == []
    assert (read_bytes(config_file(False)), read_bytes(param_file(False))) == before
    assert sorted(p.name for p in workdir.iterdir()) == ["quorvane_config.txt", "quorvane_param.tmp"]


@pytest.mark.parametrize("blocked, printed", [
    ("quorvane_config.txt", []),  # nothing is printed before the configuration file is written
    ("quorvane_param.tmp", ["CONFIG", ""]),
])
def test_save_into_a_file_that_cannot_be_written_raises(workdir, console, blocked, printed):
    (workdir / blocked).mkdir()
    g = state_with(OrderedDict([(A, (user_params(), system_params(A)))]))
    adopt(g)
    with pytest.raises(OSError):
        quorvane.write_param_file(Host(back_test=False))
    lines = console()
    assert len(lines) == len(printed) and "参数保存成功" not in lines
    if printed:
        assert lines[0] == read_text(config_file(False)).rstrip("\n")
    assert sorted(p.name for p in workdir.iterdir()) == sorted({blocked} | ({"quorvane_config.txt"} if printed else set()))


def test_read_keeps_stored_entries_and_the_next_save_drops_unconfigured_ones(workdir, console):
    write_text(config_file(False), member(A) + member(B, name="军工ETF"))
    write_text(param_file(False), entry(A, max_price=1.2) + entry(C, min_price=1.9) + entry("X", code="Y"))
    g = make_g()
    adopt(g)
    console()
    host = Host(back_test=False)
    quorvane.read_param_file(host)
    assert console() == ["用户参数读取成功", "系统参数读取成功", count_line([A, B])]
    expected = OrderedDict([(A, system_params(A, max_price=1.2)), (C, system_params(C, min_price=1.9)),
                            ("X", system_params("Y")), (B, system_params(B))])
    assert typed(g["otherParamObj"]) == typed(dict(expected))

    quorvane.write_param_file(host)
    lines = read_text(param_file(False)).split("\n")
    assert [line.split(":", 1)[0] for line in lines] == ['"512880.SH"', '"512660.SH"', ""]
    assert C not in read_text(config_file(False))


# A save keeps the text of each line with the objects it was made from; the next save makes
# anew only the lines whose members are not the very same objects. What follows holds every
# save after a change to the text the state has then.

USER_KEYS = ("name", "planTotalShares", "isAutoParam", "basePrice", "upPrice", "downPrice", "upGridRate",
             "downGridRate", "oneGridAmount", "firstBuyFlag", "firstBuyGrids", "planPositionAmount",
             "sellOnlyOneAtLoss")
SYSTEM_KEYS = ("code", "fallbackRate", "reboundRate", "max_price", "min_price", "lastTradeType",
               "inflectPointRestart", "lastCloseDate", "lastClosePrice")


def json_text(v):
    """A member's text as the save writes it (the values used here need no escapes)."""
    if v is True or v is False:
        return "true" if v else "false"
    if v is None:
        return "null"
    if isinstance(v, str):
        return '"%s"' % v
    if isinstance(v, int):
        return str(int(v))
    if isinstance(v, float):
        return repr(float(v))
    return json.dumps(v)


def expected_texts(g):
    config, system = [], []
    for code in g["security"]:
        p, s = g["paramObj"][code], g["otherParamObj"][code]
        config.append('"%s":{%s},\n' % (code, ",".join(
            '"%s":%s' % (k, json_text(abs(p[k]) if k == "downGridRate" else p[k])) for k in USER_KEYS)))
        system.append('"%s":{%s},\n' % (code, ",".join(
            '"%s":%s' % (k, '"%s"' % s[k] if k == "lastCloseDate" else json_text(s[k])) for k in SYSTEM_KEYS)))
    return "".join(config), "".join(system)


def saved_texts():
    return read_text(config_file(True)), read_text(param_file(True))


class Step(float):
    """A float whose absolute value is whatever it is told: the same object, another text."""
    told = 0.5

    def __abs__(self):
        return Step.told


def three_securities():
    return state_with(OrderedDict([(A, (user_params(), system_params(A))),
                                   (B, (user_params(name="军工ETF", basePrice=2.5), system_params(B, max_price=2.6))),
                                   (C, (user_params(name="创业板ETF"), system_params(C, min_price=0.5)))]))


def nothing(g):
    pass


def member_set(table, code, key, value):
    return lambda g: g[table][code].__setitem__(key, value)


def named_by_list(g):
    g["paramObj"][B]["name"] = ["军工", "ETF"]


def named_by_dict(g):
    g["paramObj"][A]["name"] = {"a": 1}


def stepped(g):
    g["paramObj"][A]["downGridRate"] = Step(0.01)


def ordered_record(g):
    g["paramObj"][C] = OrderedDict(g["paramObj"][C])


def keys_made_anew(g):
    g["paramObj"][B] = dict(("".join(list(k)), v) for k, v in g["paramObj"][B].items())
    g["paramObj"][B]["basePrice"] = 3.0


def step_told(value):
    def change(g):
        Step.told = value
    return change


# (what the state holds at the first save, the change before the next)
CHANGES = [
    ("a number replaced", nothing, member_set("otherParamObj", B, "max_price", 2.75)),
    ("an equal number, another object", nothing, member_set("paramObj", A, "basePrice", float("1.0"))),
    ("a text replaced", nothing, member_set("paramObj", C, "firstBuyFlag", "自动买入")),
    ("an int made a float", nothing, member_set("paramObj", A, "oneGridAmount", 1000.0)),
    ("a list member changed in place", named_by_list, lambda g: g["paramObj"][B]["name"].append("!")),
    ("a dict member changed in place", named_by_dict, lambda g: g["paramObj"][A]["name"].__setitem__("b", 2)),
    ("a subclass member whose text changes", stepped, step_told(0.75)),
    ("a record with its keys made anew", nothing, keys_made_anew),
    ("a member of another mapping kind's record", ordered_record, member_set("paramObj", C, "basePrice", 1.75)),
    ("a record replaced by a copy", nothing, lambda g: g["paramObj"].__setitem__(B, dict(g["paramObj"][B]))),
    ("the codes reordered", nothing, lambda g: g.__setitem__("security", [C, A, B])),
    ("a security dropped", nothing, lambda g: g.__setitem__("security", [A, C])),
    ("a security added back", nothing, lambda g: g.__setitem__("security", [A, B, C, B])),
    ("a code that is another text object", nothing,
     lambda g: g.__setitem__("security", [A, "".join(["512660", ".SH"]), C])),
]


@pytest.mark.parametrize("prepare, change", [c[1:] for c in CHANGES], ids=[c[0] for c in CHANGES])
def test_each_save_writes_the_state_it_finds(workdir, console, prepare, change):
    g = three_securities()
    prepare(g)
    adopt(g)
    host = Host(back_test=True)
    try:
        quorvane.write_param_file(host)
        assert saved_texts() == expected_texts(g)
        change(g)
        for _ in range(2):  # a save after the change, and the next one with nothing changed
            quorvane.write_param_file(host)
            assert saved_texts() == expected_texts(g)
    finally:
        Step.told = 0.5


class PrintsChange(object):
    """A console that, when the configuration text is printed, replaces a member that the
    configuration's line was just made from and one the system file is yet to read."""

    def __init__(self, g, real):
        self.g, self.real, self.done = g, real, False

    def write(self, text):
        if not self.done and text.startswith('"512880.SH"'):
            self.done = True
            self.g["paramObj"][A]["basePrice"] = 1.25
            self.g["otherParamObj"][A]["min_price"] = 0.75
        return self.real.write(text)

    def flush(self):
        self.real.flush()


def test_a_host_that_changes_a_kept_member_between_two_saves(workdir, console):
    g = three_securities()
    adopt(g)
    host = Host(back_test=True)
    quorvane.write_param_file(host)
    real = sys.stdout
    sys.stdout = PrintsChange(g, real)
    try:
        quorvane.write_param_file(host)
    finally:
        sys.stdout = real
    config, system = saved_texts()
    # The configuration was written before the change, the system file was built before it too.
    assert '"basePrice":1.0,' in config and '"min_price":999999,' in system
    quorvane.write_param_file(host)
    assert saved_texts() == expected_texts(g)
    assert '"basePrice":1.25,' in saved_texts()[0] and '"min_price":0.75,' in saved_texts()[1]


class SavesWhenRead(dict):
    """Records whose lookup of one code changes a member of an earlier line and saves again."""

    def __init__(self, items, code, change):
        dict.__init__(self, items)
        self.code, self.change, self.armed = code, change, True

    def __getitem__(self, key):
        if key == self.code and self.armed:
            self.armed = False
            self.change()
            quorvane.write_param_file(Host(back_test=True))
        return dict.__getitem__(self, key)


def test_a_save_inside_a_save_leaves_every_later_save_right(workdir, console):
    g = three_securities()
    adopt(g)
    host = Host(back_test=True)
    quorvane.write_param_file(host)
    first = g["otherParamObj"][A]
    g["otherParamObj"] = SavesWhenRead(g["otherParamObj"], C, lambda: first.__setitem__("max_price", 3.5))
    quorvane.write_param_file(host)
    # The outer save read A's line before the change: its text is the old one.
    assert '"max_price":0,' in saved_texts()[1].split("\n")[0]
    quorvane.write_param_file(host)
    assert saved_texts() == expected_texts(g)


def test_a_new_state_in_the_same_process_is_saved_as_its_own(workdir, console):
    host = Host(back_test=True)
    g = three_securities()
    adopt(g)
    quorvane.write_param_file(host)
    # Another run: the same codes (the very same text objects) and a record with other values.
    fresh = state_with(OrderedDict([(A, (user_params(basePrice=1.5), system_params(A)))]))
    fresh["security"] = [g["security"][0]]
    adopt(fresh)
    quorvane.write_param_file(host)
    assert saved_texts() == expected_texts(fresh)
    adopt(g)
    quorvane.write_param_file(host)
    assert saved_texts() == expected_texts(g)
