"""End to end on the bundled real bars: back-tests, paper runs with fills
reported by the terminal, and restarts across a dividend."""
import gzip
import io
import json
import os

import pytest

import quorvane_sim as qs
from tests.support.e2e import GOLDEN, GRID, GRID_HOLDINGS, SAMPLE_512880, fills, read, run

FILES = ("test_quorvane_config.txt", "test_quorvane_param.tmp", "test_quorvane_log.log")


def golden(name):
    path = os.path.join(GOLDEN, name)
    opener = gzip.open if name.endswith(".gz") else io.open
    with opener(path, "rt", encoding="utf-8") as f:
        return f.read()


def test_sample_backtest_is_the_same_on_every_run(tmp_path):
    runs = [run(tmp_path / str(i), SAMPLE_512880, cash=100000) for i in range(2)]
    consoles = [read(tmp_path / str(i) / "console.txt") for i in range(2)]
    assert consoles[0] == consoles[1]
    for name in FILES[:2]:
        assert read(tmp_path / "0" / name) == read(tmp_path / "1" / name)
    assert fills(runs[0]) == fills(runs[1])
    # And the same as the transcript kept with the tests.
    expected = golden("sample_backtest_console.txt.gz").splitlines()
    got = consoles[0].splitlines()
    first_difference = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), None)
    assert first_difference is None, (first_difference, got[first_difference], expected[first_difference])
    assert len(got) == len(expected)


def test_sample_backtest_buys_then_sells_out_its_plan(tmp_path):
    result = run(tmp_path, SAMPLE_512880, cash=100000)
    assert [(f["time"], f["side"], f["shares"], f["remark"]) for f in result.fills] == [
        ("2021-04-22 09:35:00", "buy", 2000, "Velmora首次买入"),
        ("2021-06-04 09:35:00", "sell", 2000, "Velmora回落卖出"),
    ]
    assert result.g["plan_completed"] is True and result.positions == []
    # A finished plan leaves both files empty; the log says so.
    assert read(tmp_path / "test_quorvane_config.txt") == "" and read(tmp_path / "test_quorvane_param.tmp") == ""
    assert [line[20:] for line in read(tmp_path / "test_quorvane_log.log").splitlines()] == [
        "证券ETF512880.SH 计划完成", "所有计划完成"]


def test_grid_backtest_of_two_etfs(tmp_path):
    result = run(tmp_path, GRID, codes=("512880.SH", "510300.SH"), cash=300000)
    expected = json.loads(golden("grid_backtest_fills.json"))
    assert [list(f) for f in fills(result)] == expected
    kinds = set(f[5] for f in fills(result))
    assert kinds == {"Velmora首次买入", "Velmora回落卖出", "Velmora反弹买入"}
    # The terminal's holdings are what the plans hold.
    held = {p["code"]: p["volume"] for p in result.positions}
    planned = {c: p["planPositionAmount"] for c, p in result.g["paramObj"].items()}
    assert held == planned


def paper(tmp_path, **live):
    return run(tmp_path, GRID, mode="paper", codes=("512880.SH", "510300.SH"), start="2021-04-22",
               end="2021-09-30", cash=300000, holdings=GRID_HOLDINGS, rules=qs.Rules.none(),
               live=qs.LiveSettings(**live))


def test_paper_run_fills_reach_the_grid_through_the_callback(tmp_path):
    result = paper(tmp_path)
    assert len(result.fills) >= 4
    assert result.g["order_status"] == {}
    held = {p["code"]: p["volume"] for p in result.positions}
    planned = {c: p["planPositionAmount"] for c, p in result.g["paramObj"].items()}
    assert held == {c: v for c, v in planned.items() if v}
    console = read(tmp_path / "console.txt")
    assert console.count("收到order_callback：") == len(result.order_events)
    log = read(tmp_path / "quorvane_log.log")
    assert log.count("卖出数量：") + log.count("反弹买入:") == len(result.fills)


def test_paper_run_with_partial_fills_duplicates_and_a_rejected_order(tmp_path):
    result = paper(tmp_path, partial_fills=2, duplicate_fill=True, reject={2: "price outside the limits"})
    statuses = [e["status"] for e in result.order_events]
    assert 55 in statuses and 57 in statuses
    console = read(tmp_path / "console.txt")
    filled = [o for o in result.orders if o["status"] == 56]
    # Every fill is applied once; its duplicate report finds no record.
    assert console.count("错误：没有状态值，请检查") == len(filled)
    log = read(tmp_path / "quorvane_log.log")
    assert log.count("卖出数量：") + log.count("反弹买入:") == len(filled)
    # The rejected order's record stays, and its security waits from then on.
    rejected = [o for o in result.orders if o["status"] == 57]
    assert len(rejected) == 1
    code = rejected[0]["code"]
    assert result.g["order_status"][code]["amount"] == rejected[0]["volume"]
    assert "有未成交的委托，等待成交中..." in console
    held = {p["code"]: p["volume"] for p in result.positions}
    planned = {c: p["planPositionAmount"] for c, p in result.g["paramObj"].items()}
    assert held == {c: v for c, v in planned.items() if v}


DIVIDEND_GRID = ('"510880.SH":{"name":"红利ETF","planTotalShares":0,"isAutoParam":"否","basePrice":2.9,'
                 '"upPrice":3.3,"downPrice":2.5,"upGridRate":0.01,"downGridRate":0.01,"oneGridAmount":1000,'
                 '"firstBuyFlag":"手工填写","firstBuyGrids":2,"planPositionAmount":2000},\n')


def test_restart_across_a_dividend_rescales_the_grid(tmp_path):
    # 510880.SH paid 0.138 per unit, ex-date 2023-01-16; the strategy restarts every morning.
    result = run(tmp_path, DIVIDEND_GRID, mode="paper", codes=("510880.SH",), period="1min",
                 start="2023-01-11", end="2023-01-17", restart_daily=True, cash=100000,
                 holdings={"510880.SH": (2000, 2.9)}, rules=qs.Rules.none())
    console = read(tmp_path / "console.txt").splitlines()
    assert console.count("红利ETF510880.SH 首次修改收盘参数") == 1
    rescaled = [i for i, line in enumerate(console) if line == "红利ETF510880.SH 分红拆分处理完成，修改基准、上下限等价格"]
    assert len(rescaled) == 1
    # The rescale happens at the first start on the ex-date, by the dividend's factor.
    start_line = max(i for i in range(rescaled[0]) if "盘前处理完成" in console[i] or console[i] == "用户参数读取成功")
    assert console[start_line] == "用户参数读取成功"
    before = [g for g in result.grid if g["time"] < "2023-01-16"][-1]
    after = [g for g in result.grid if g["time"] >= "2023-01-16"][0]
    factor = after["upPrice"] / before["upPrice"]
    assert factor == pytest.approx(1 - 0.138 / 3.0, abs=0.01)
    assert after["downPrice"] == pytest.approx(before["downPrice"] * factor, abs=0.0011)
