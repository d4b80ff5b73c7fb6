"""The start-of-run work and the end-of-day save, and first starts that must not trade."""
import copy
import locale
from collections import OrderedDict

import pytest

import quorvane
from tests.support.host import Host, adopt, make_g, state_with, system_params, user_params
from tests.support.persist import (DROP, SAMPLE, Closes, config_file, count_line, entry, log_messages, member,
                                   param_file, read_bytes, sample_message, typed, write_text)

A, B = "512880.SH", "512660.SH"
BAR = "2024-01-02 10:00:00"
STARTED = str((BAR, "盘前处理完成\n"))
CONFIG = member(A) + member(B, name="军工ETF")
DAILY = {A: [0.9, 0.92, 0.91], B: [1.1, 1.12, 1.11]}


def first_start(back_test, daily_ex=None, **files):
    for name, text in files.items():
        write_text({"config": config_file, "param": param_file}[name](back_test), text)
    g = make_g(barDatetime=BAR)
    adopt(g)
    return g, Host(back_test=back_test, daily=DAILY, daily_ex=daily_ex)


def test_start_of_run(workdir, console):
    closes = Closes({A: [("20240103", 0.9)], B: [("20240102", 1.1)]})
    g, host = first_start(False, closes, config=CONFIG,
                          param=entry(A) + entry(B, lastCloseDate="20240102", lastClosePrice=1.1))
    quorvane.before_trading_start(host, None)

    users = {A: user_params(), B: user_params(name="军工ETF")}
    systems = {A: system_params(A, lastCloseDate="20240103", lastClosePrice=0.9),
               B: system_params(B, lastCloseDate="20240102", lastClosePrice=1.1)}
    assert console() == [
        "用户参数读取成功", "系统参数读取成功", count_line([A, B]),
        "证券ETF512880.SH 首次修改收盘参数"] + CONFIG.split("\n") + ["参数保存成功",
        "当前用户参数：", str(users), "当前系统参数：", str(systems),
        STARTED]
    assert host.universe == [A, B]
    assert g["first_run"] is False
    assert [g["paramObj"][c]["ma5"] for c in (A, B)] == [0.91, 1.11]  # the automatic figures ran last

    # A second call does nothing at all.
    before = copy.deepcopy(g)
    host.universe, host.calls = None, []
    quorvane.before_trading_start(host, None)
    assert console() == []
    assert typed(g) == typed(before)
    assert (host.universe, host.calls) == (None, [])


@pytest.mark.parametrize("back_test", [False, True], ids=["live", "back-test"])
def test_rejected_parameters_still_run_the_market_steps(workdir, console, back_test):
    g, host = first_start(back_test, None, config=member(A) + member(B, name="军工ETF", upPrice=0.8))
    quorvane.before_trading_start(host, None)

    no_data = [] if back_test else ["证券ETF512880.SH 获取不到前两天收盘价数据", "军工ETF512660.SH 获取不到前两天收盘价数据"]
    assert console() == [
        "512660.SH参数错误：上限价格不能小于下限价格，请检查quorvane_config.txt文件",
        "用户参数读取成功", "系统参数读取错误，采用初始值！", count_line([A, B])] + no_data + [STARTED]
    assert g["param_is_ok"] is False
    assert host.universe is None
    assert [c[0] for c in host.calls].count("get_market_data") == 2
    assert "ma5" in g["paramObj"][B]


def test_error_of_a_step_ends_the_start_for_good(workdir, console):
    g, host = first_start(True, config=CONFIG)

    def refuse(codes):
        raise RuntimeError("终端拒绝")

    host.set_universe = refuse
    with pytest.raises(RuntimeError):
        quorvane.before_trading_start(host, None)
    assert console() == ["用户参数读取成功", "系统参数读取错误，采用初始值！", count_line([A, B])]
    assert g["first_run"] is False
    quorvane.before_trading_start(host, None)
    assert console() == []


@pytest.mark.parametrize("param_is_ok", [True, False])
def test_end_of_day(workdir, console, param_is_ok):
    g = state_with(OrderedDict([(A, (user_params(), system_params(A))), (B, (user_params(name="军工ETF"),
                                                                          system_params(B)))]),
                   param_is_ok=param_is_ok)
    adopt(g)
    quorvane.after_trading_end(Host(back_test=False))
    if param_is_ok:
        assert console() == CONFIG.split("\n") + ["参数保存成功", "盘后处理完成", ""]
        assert read_bytes(config_file(False)) == CONFIG.encode(locale.getpreferredencoding(False))
        assert sorted(p.name for p in workdir.iterdir()) == ["quorvane_config.txt", "quorvane_param.tmp"]
    else:
        assert console() == ["盘后处理完成", ""]
        assert list(workdir.iterdir()) == []


REFERENCES = entry(A, lastCloseDate="20240102", lastClosePrice=0.9) + entry(B, lastCloseDate="20240102",
                                                                           lastClosePrice=1.1)
SYSTEM_DAMAGED = "证券ETF512880.SH 系统参数错误：请联系客服，检查quorvane_param.tmp文件"
BOUNDS = "512660.SH参数错误：上限价格不能小于下限价格，请检查quorvane_config.txt文件"

# files in the working directory, console lines of the first bar ("{sample}": the sample's message)
FIRST_STARTS = [
    ("empty working directory", {}, ["{sample}", STARTED]),
    ("damaged system entry", {"config": CONFIG, "param": entry(A, min_price=DROP) + entry(B)},
     ["用户参数读取成功", SYSTEM_DAMAGED, STARTED]),
    ("upper price not above lower", {"config": member(A) + member(B, name="军工ETF", upPrice=0.8), "param": REFERENCES},
     [BOUNDS, "用户参数读取成功", "系统参数读取成功", count_line([A, B]), STARTED]),
]


@pytest.mark.parametrize("back_test", [False, True], ids=["live", "back-test"])
@pytest.mark.parametrize("files, lines", [c[1:] for c in FIRST_STARTS], ids=[c[0] for c in FIRST_STARTS])
def test_first_start_that_cannot_trade(workdir, console, back_test, files, lines):
    closes = Closes({A: [("20240102", 0.9)], B: [("20240102", 1.1)]})
    for name, text in files.items():
        write_text({"config": config_file, "param": param_file}[name](back_test), text)
    written = {p.name: p.read_bytes() for p in workdir.iterdir()}
    g = make_g()  # only the keys a host creates
    host = Host(back_test=back_test, times=[BAR], daily=DAILY, daily_ex=closes)
    host.prices = {A: (0.95, 0.85, 0.9), B: (1.2, 1.0, 1.1)}

    host.bar(g)
    expected = [sample_message(back_test) if line == "{sample}" else line for line in lines] + ["参数错误！"]
    assert console() == expected
    assert host.orders == [] and host.universe is None
    assert g["first_run"] is False and g["param_is_ok"] is False
    logged = [line for line in lines if line in (SYSTEM_DAMAGED, BOUNDS)]
    assert log_messages(back_test) == logged
    # Nothing saved: the files are as they were, plus the sample in an empty folder.
    now = {p.name: p.read_bytes() for p in workdir.iterdir() if not p.name.endswith(".log")}
    if not files:
        written = {config_file(back_test)[2:]: SAMPLE.encode(locale.getpreferredencoding(False))}
        assert (g["security"], g["paramObj"], g["otherParamObj"]) == ([], {}, {})
    assert now == written

    host.bar(g, "2024-01-02 10:01:00")
    assert console() == ["参数错误！"]
