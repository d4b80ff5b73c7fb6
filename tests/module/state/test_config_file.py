"""Reading the user configuration file and the system parameter file at the start of a run,
every way they can be wrong, and the sample written when the configuration cannot be read."""
import copy
import locale
from collections import OrderedDict

import pytest

import quorvane
from tests.support.host import Host, adopt, make_g, system_params, user_params
from tests.support.persist import (DROP, SAMPLE, config_file, count_line, entry, log_messages, member, param_file,
                                   read_bytes, sample_message, typed, write_bytes, write_text)

A, B = "512880.SH", "512660.SH"
GOOD = member(A) + member(B, name="军工ETF")
GOOD_PARAM = entry(A, max_price=1.2) + entry(B, min_price=0.95)

SHORT = "('计划全部完成或者参数错误，', '{config}', '，请检查bin.x64目录！')"
GENERAL = "错误：用户参数错误，请检查quorvane_config.txt文件！"
READ_OK = "用户参数读取成功"
SYS_OK = "系统参数读取成功"
SYS_DEFAULTS = "系统参数读取错误，采用初始值！"
SAMPLE_MSG = "{sample}"
KEPT = "kept"


def missing_key(code, key):
    return code + "参数错误：" + key + "不存在，请检查quorvane_config.txt文件"


def users(**over_b):
    return OrderedDict([(A, user_params()), (B, user_params(name="军工ETF", **over_b))])


def defaults():
    return OrderedDict([(A, system_params(A)), (B, system_params(B))])


def stored(**over_a):
    return OrderedDict([(A, system_params(A, **dict({"max_price": 1.2}, **over_a))),
                        (B, system_params(B, min_price=0.95))])


# config / param: the file's text (bytes as they are, None for no file).
# users / other: what g['paramObj'] / g['otherParamObj'] hold afterwards (KEPT: the earlier objects, unchanged).
CASES = [
    ("no configuration file", None, GOOD_PARAM, True,
     [SAMPLE_MSG], [], False, KEPT, KEPT),
    ("undecodable configuration", b"\xff\xfe" + GOOD.encode("utf-8"), GOOD_PARAM, True,
     [SAMPLE_MSG], [], False, KEPT, KEPT),
    ("empty configuration", "", GOOD_PARAM, False,
     [SHORT], [], False, KEPT, KEPT),
    ("nine characters", "证券证券证券证券证", GOOD_PARAM, False,
     [SHORT], [], False, KEPT, KEPT),
    ("ten characters without a brace", "证券证券证券证券证券", None, False,
     [READ_OK, SYS_DEFAULTS, count_line([])], [], True, OrderedDict(), OrderedDict()),
    ("missing key, only the first reported", member(A, basePrice=DROP) + member(B, name=DROP), GOOD_PARAM, False,
     [missing_key(A, "basePrice")], [missing_key(A, "basePrice")], False, KEPT, KEPT),
    ("null key counts as missing", member(A) + member(B, planTotalShares=None), GOOD_PARAM, False,
     [missing_key(B, "planTotalShares")], [missing_key(B, "planTotalShares")], False, KEPT, KEPT),
    ("upper price equal to lower price", member(A) + member(B, name="军工ETF", upPrice=0.8), None, False,
     [B + "参数错误：上限价格不能小于下限价格，请检查quorvane_config.txt文件", READ_OK, SYS_DEFAULTS, count_line([A, B])],
     [B + "参数错误：上限价格不能小于下限价格，请检查quorvane_config.txt文件"], False, users(upPrice=0.8), defaults()),
    ("complete object with its own braces", "{" + GOOD.rstrip(",\n") + "}", GOOD_PARAM, False,
     [GENERAL], [GENERAL], False, KEPT, KEPT),
    ("member that is not an object", '"512880.SH":"证券ETF",\n' + member(B), GOOD_PARAM, False,
     [GENERAL], [GENERAL], False, KEPT, KEPT),
    ("members without a comma", member(A).rstrip(",\n") + member(B), GOOD_PARAM, False,
     [GENERAL], [GENERAL], False, KEPT, KEPT),
    ("text where a price belongs", member(A, upPrice="1.3"), GOOD_PARAM, False,
     [A + "参数错误：upPrice必须是数字，请检查quorvane_config.txt文件", GENERAL],
     [A + "参数错误：upPrice必须是数字，请检查quorvane_config.txt文件", GENERAL], False, KEPT, KEPT),
    ("no parameter file", GOOD, None, False,
     [READ_OK, SYS_DEFAULTS, count_line([A, B])], [], True, users(), defaults()),
    ("damaged parameter file", GOOD, entry(A) + '"512660.SH":{"code":"512660.SH","fallbackRate":}', False,
     [READ_OK, SYS_DEFAULTS, count_line([A, B])], [], True, users(), defaults()),
    ("parameter entry that is not an object", GOOD, '"512880.SH":[0.002],\n' + entry(B), False,
     [READ_OK, SYS_DEFAULTS, count_line([A, B])], [], True, users(), defaults()),
    ("parameter file with a number JSON does not have", GOOD, entry(A, max_price=1.2) + entry(B).replace(
        '"min_price":999999', '"min_price":Infinity'), False,
     [READ_OK, SYS_DEFAULTS, count_line([A, B])], [], True, users(), defaults()),
    ("parameter entry null", GOOD, '"512880.SH":null,\n' + entry(B, min_price=0.95), False,
     [READ_OK, SYS_OK, count_line([A, B])], [], True, users(),
     OrderedDict([(A, system_params(A)), (B, system_params(B, min_price=0.95))])),
    ("parameter entry missing a key", GOOD, entry(A, code=DROP, min_price=DROP) + entry(B, lastTradeType=DROP), False,
     [READ_OK, "证券ETF512880.SH 系统参数错误：请联系客服，检查quorvane_param.tmp文件"],
     ["证券ETF512880.SH 系统参数错误：请联系客服，检查quorvane_param.tmp文件"], False, users(), KEPT),
    ("parameter entry without reference close", GOOD,
     entry(A, max_price=1.2, lastCloseDate="20240105", lastClosePrice=DROP) + entry(B, min_price=0.95), False,
     [READ_OK, SYS_OK, count_line([A, B])], [], True, users(), stored()),
    ("parameter entry with a null reference date", GOOD,
     entry(A, max_price=1.2, lastCloseDate=None, lastClosePrice=1.05) + entry(B, min_price=0.95), False,
     [READ_OK, SYS_OK, count_line([A, B])], [], True, users(), stored()),
]


def earlier_state():
    """A state from an earlier read, so that what a failed read keeps can be seen."""
    code = "159915.SZ"
    return make_g(security=[code], paramObj={code: user_params(name="创业板ETF")},
                  otherParamObj={code: system_params(code)})


@pytest.mark.parametrize("back_test", [False, True], ids=["live", "back-test"])
@pytest.mark.parametrize("config, param, sample, out, logged, ok, users_after, other_after",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_reading_errors(workdir, console, back_test, config, param, sample, out, logged, ok, users_after,
                        other_after):
    if isinstance(config, bytes):
        write_bytes(config_file(back_test), config)
    elif config is not None:
        write_text(config_file(back_test), config)
    if param is not None:
        write_text(param_file(back_test), param)
    config_before = read_bytes(config_file(back_test)) if config is not None else b""
    param_before = read_bytes(param_file(back_test)) if param is not None else None
    g = earlier_state()
    earlier = copy.deepcopy(g)
    objects = {k: g[k] for k in ("security", "paramObj", "otherParamObj")}
    adopt(g)
    console()

    quorvane.read_param_file(Host(back_test=back_test))

    texts = {"{config}": config_file(back_test), "{sample}": sample_message(back_test)}
    expected = []
    for line in out:
        for key, value in texts.items():
            line = line.replace(key, value)
        expected.append(line)
    assert console() == expected
    assert log_messages(back_test) == logged
    assert g["param_is_ok"] is ok
    if users_after is KEPT:
        for key in ("security", "paramObj"):
            assert g[key] is objects[key] and typed(g[key]) == typed(earlier[key])
    else:
        assert g["security"] == list(users_after)
        assert typed(g["paramObj"]) == typed(dict(users_after))
    if other_after is KEPT:
        assert g["otherParamObj"] is objects["otherParamObj"]
        assert typed(g["otherParamObj"]) == typed(earlier["otherParamObj"])
    else:
        assert typed(g["otherParamObj"]) == typed(dict(other_after))
    # Reading never writes a parameter file; the configuration only gets the sample at its end.
    appended = SAMPLE.encode(locale.getpreferredencoding(False)) if sample else b""
    assert read_bytes(config_file(back_test)) == config_before + appended
    if param_before is None:
        assert not (workdir / param_file(back_test)).exists()
    else:
        assert read_bytes(param_file(back_test)) == param_before


@pytest.mark.parametrize("back_test", [False, True], ids=["live", "back-test"])
def test_sample_reads_back(workdir, console, back_test):
    g = make_g()
    adopt(g)
    console()
    host = Host(back_test=back_test)
    quorvane.writeDefaultConfigFile(host)
    assert console() == [sample_message(back_test)]
    with open(config_file(back_test)) as f:
        assert f.read() == SAMPLE

    quorvane.read_param_file(host)
    assert console() == [READ_OK, SYS_DEFAULTS, count_line([A, B])]
    assert g["param_is_ok"] is True
    assert g["security"] == [A, B]
    assert [p["sellOnlyOneAtLoss"] for p in g["paramObj"].values()] == ["否", "否"]
    assert typed(g["paramObj"][A]["upPrice"]) == ("int", 1)
    assert typed(g["paramObj"][B]["upPrice"]) == ("float", 1.3)
    assert list(g["paramObj"][A]) == [
        "name", "planTotalShares", "isAutoParam", "basePrice", "upPrice", "downPrice", "upGridRate",
        "downGridRate", "oneGridAmount", "firstBuyFlag", "firstBuyGrids", "planPositionAmount", "sellOnlyOneAtLoss"]
    assert typed(g["otherParamObj"]) == typed(defaults())


def test_sample_goes_after_what_the_file_holds(workdir, console):
    write_text(config_file(False), "我的旧配置\n")
    adopt(make_g())
    quorvane.writeDefaultConfigFile(Host(back_test=False))
    with open(config_file(False)) as f:
        assert f.read() == "我的旧配置\n" + SAMPLE


def test_sample_that_cannot_be_written_reaches_the_caller(workdir, console):
    (workdir / "quorvane_config.txt").mkdir()  # neither readable nor appendable
    g = make_g(param_is_ok=False)
    adopt(g)
    with pytest.raises(OSError):
        quorvane.read_param_file(Host(back_test=False))
    assert g["param_is_ok"] is True


def test_full_width_punctuation(workdir, console):
    typed_by_user = ("“512880.SH”：{“name”：“证券，ETF”，“planTotalShares”：0，“isAutoParam”：“否”，"
                     "“basePrice”：0.892，“upPrice”：1，“downPrice”：0.84，“upGridRate”：0.01，“downGridRate”：0.008，"
                     "“oneGridAmount”：1000，“firstBuyFlag”：“手工填写”，“firstBuyGrids”：2，“planPositionAmount”：2000}，\n")
    write_text(config_file(False), typed_by_user)
    g = make_g()
    adopt(g)
    console()
    quorvane.read_param_file(Host(back_test=False))
    assert console()[0] == READ_OK
    assert g["param_is_ok"] is True
    p = g["paramObj"][A]
    assert p["name"] == "证券,ETF"
    assert typed(p["upPrice"]) == ("int", 1) and p["firstBuyFlag"] == "手工填写"


def test_text_after_the_last_brace_is_ignored(workdir, console):
    write_text(config_file(False), GOOD + "以上两行是我的网格 (no braces here)\n")
    g = make_g()
    adopt(g)
    quorvane.read_param_file(Host(back_test=False))
    assert g["param_is_ok"] is True
    assert g["security"] == [A, B]


def test_repeated_code_keeps_its_last_values_at_its_first_place(workdir, console):
    write_text(config_file(False), member(A, name="旧") + member(B) + member(A, name="新", basePrice=0.9))
    g = make_g()
    adopt(g)
    console()
    quorvane.read_param_file(Host(back_test=False))
    assert g["security"] == [A, B]
    assert list(g["paramObj"]) == [A, B]
    assert (g["paramObj"][A]["name"], g["paramObj"][A]["basePrice"]) == ("新", 0.9)
    assert console() == [READ_OK, SYS_DEFAULTS, count_line([A, B])]


def test_values_keep_their_kinds_and_extra_keys_stay(workdir, console):
    write_text(config_file(False), member(A, upPrice=2, basePrice=1.0, planTotalShares=1.5, note="自己的备注",
                                          sellOnlyOneAtLoss=DROP))
    g = make_g()
    adopt(g)
    quorvane.read_param_file(Host(back_test=False))
    p = g["paramObj"][A]
    assert [typed(p[k]) for k in ("upPrice", "basePrice", "planTotalShares", "oneGridAmount", "note")] == [
        ("int", 2), ("float", 1.0), ("float", 1.5), ("int", 1000), ("str", "自己的备注")]
    assert list(p)[-2:] == ["note", "sellOnlyOneAtLoss"]


@pytest.mark.parametrize("written, read", [(DROP, "否"), (None, "否"), ("是", "是"), ("否", "否")])
def test_sell_only_one_at_loss_defaults_to_no(workdir, console, written, read):
    write_text(config_file(False), member(A, sellOnlyOneAtLoss=written))
    g = make_g()
    adopt(g)
    quorvane.read_param_file(Host(back_test=False))
    assert g["paramObj"][A]["sellOnlyOneAtLoss"] == read


# A host creates only its own keys: security, paramObj and otherParamObj come with the first read.
@pytest.mark.parametrize("config, param, out, security", [
    (None, None, [SAMPLE_MSG], []),
    (member(A, name=DROP), None, [missing_key(A, "name")], []),
    ("{" + GOOD.rstrip(",\n") + "}", None, [GENERAL], []),
    (GOOD, entry(A, reboundRate=DROP) + entry(B), [READ_OK, "证券ETF512880.SH 系统参数错误：请联系客服，检查quorvane_param.tmp文件"],
     [A, B]),
], ids=["no configuration", "missing key", "general error", "damaged system entry"])
def test_first_start_creates_the_empty_containers(workdir, console, config, param, out, security):
    if config is not None:
        write_text(config_file(False), config)
    if param is not None:
        write_text(param_file(False), param)
    g = make_g()
    adopt(g)
    console()
    quorvane.read_param_file(Host(back_test=False))
    assert console() == [sample_message(False) if line == SAMPLE_MSG else line for line in out]
    assert g["param_is_ok"] is False
    assert g["security"] == security
    assert g["otherParamObj"] == {}
    assert list(g["paramObj"]) == security


def test_damaged_system_entry_whose_log_cannot_be_written_falls_back_to_defaults(workdir, console):
    # Logging the damaged entry is part of the read: when it fails, the read's defaults apply.
    write_text(config_file(False), GOOD)
    write_text(param_file(False), entry(A, reboundRate=DROP) + entry(B))
    (workdir / "quorvane_log.log").mkdir()
    g = make_g()
    adopt(g)
    console()
    quorvane.read_param_file(Host(back_test=False))
    assert console() == [READ_OK, SYS_DEFAULTS, count_line([A, B])]
    assert g["param_is_ok"] is True
    assert g["otherParamObj"] == defaults()
