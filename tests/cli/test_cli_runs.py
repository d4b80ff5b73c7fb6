"""The command line end to end on a few days of the bundled 5-minute bars: the files of the
report, and its figures checked against the trades, the fills and the module's own console."""
import collections
import os
import re

import pytest

from quorvane_sim import app, cli
from quorvane_sim.config.reader import read_configuration

from tests.support.cli import (RECORD_TITLES, have_matplotlib, have_plotly, outside_references, read_csv,
                               read_json, read_summary, read_text, run_command, without_scripts, write_config)

SLICE = ["--start", "2022-03-14", "--end", "2022-03-16"]
KIND_OF_TITLE = {"首次买入": "first_buy", "回落卖出": "fallback_sell", "反弹买入": "rebound_buy",
                 "底部横盘买入": "bottom_buy"}
# What the module prints for each back-test trade it applies.
CONSOLE_LINE = {"first_buy": "首次买入股数：", "fallback_sell": " 回落卖出股数：", "rebound_buy": "反弹买入股数：",
                "bottom_buy": "底部横盘买入股数："}


@pytest.fixture(scope="module")
def backtest(tmp_path_factory):
    """One back-test through the real command line, T+1 off so that every order fills."""
    folder = tmp_path_factory.mktemp("cli_backtest")
    config = write_config(folder / "grid.txt")
    status, out, err = run_command(["backtest", "--config", config, "--out", "run", "--no-t-plus-one",
                                    "--cash", "1000000", "--fee-rate", "0.0002", "--fee-min", "5"] + SLICE,
                                   cwd=folder)
    return {"status": status, "out": out, "err": err, "run": folder / "run"}


def test_the_run_ends_well_and_says_where_the_report_is(backtest):
    assert backtest["status"] == 0, backtest["err"]
    assert "Traceback" not in backtest["err"]
    assert "report: %s" % os.path.join(str(backtest["run"]), "report.html") in backtest["out"]
    assert re.search(r"total return [+-]\d+\.\d\d%", backtest["out"])


def test_the_report_files_are_written_beside_the_module_files(backtest):
    run = backtest["run"]
    for name in ("report.html", "trades.csv", "summary.json", "console.txt", "test_quorvane_config.txt",
                 "test_quorvane_param.tmp"):
        assert (run / name).is_file(), name
    html = read_text(run / "report.html")
    shown = without_scripts(html)
    pngs = sorted(p.name for p in run.iterdir() if p.suffix == ".png")
    if have_matplotlib():
        assert pngs == ["equity.png", "price_510300_SH.png", "price_510880_SH.png", "price_512880_SH.png"]
        for name in pngs:
            assert (run / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    else:
        assert pngs == []
        assert "this Python has no matplotlib" in html and "data:image/png" not in shown
    if have_plotly():
        # The charts on the page are interactive: equity, the months, each security; no image twice.
        assert shown.count('class="qv-chart"') == 5 and 'src="data:image/png;base64,' not in shown
    elif have_matplotlib():
        assert shown.count('src="data:image/png;base64,') == 4
    else:
        assert "No charts: this Python has no matplotlib" in html
    assert outside_references(html) == []  # nothing to fetch: the file works alone


def test_the_trade_table_has_the_record_columns_and_one_row_per_fill(backtest):
    rows = read_csv(backtest["run"] / "trades.csv")
    assert rows[0][:15] == RECORD_TITLES
    summary = read_summary(backtest["run"] / "summary.json")
    assert len(rows) - 1 == summary.trades.fills > 0
    assert set(r[0] for r in rows[1:]) == {"512880.SH", "510300.SH", "510880.SH"}


def _table(run):
    rows = read_csv(run / "trades.csv")
    return [dict(zip(rows[0], r)) for r in rows[1:]]


def test_the_summary_agrees_with_the_trades(backtest):
    summary = read_summary(backtest["run"] / "summary.json")
    trades = _table(backtest["run"])
    by_kind = collections.Counter(KIND_OF_TITLE[t["交易类别"]] for t in trades)
    assert summary.trades.refused_orders == 0
    counts = dict((k, n) for k, n in summary.trades.by_kind.items() if n)
    assert counts == dict(by_kind)
    assert by_kind["first_buy"] == 3 and by_kind["rebound_buy"] > 0 and by_kind["fallback_sell"] > 0

    fees = sum(float(t["手续费（元）"]) for t in trades)
    buys = sum(float(t["交易金额（元）"]) for t in trades if t["交易类型"] == "买入")
    sells = sum(float(t["交易金额（元）"]) for t in trades if t["交易类型"] == "卖出")
    assert summary.trades.fees == pytest.approx(fees, abs=0.005)
    assert summary.trades.buy_amount == pytest.approx(buys, abs=0.01)
    assert summary.trades.sell_amount == pytest.approx(sells, abs=0.01)
    # Every order pays at least the 5 CNY minimum (one fill per order in a back-test).
    assert all(float(t["手续费（元）"]) >= 5.0 for t in trades)

    result = summary.result
    initial = summary.run.initial_cash
    assert result.final_cash == pytest.approx(initial - buys - fees + sells + summary.trades.dividends,
                                                 abs=0.01)
    holdings = sum(h.market_value for h in summary.holdings)
    assert result.final_equity == pytest.approx(result.final_cash + holdings, abs=0.01)
    assert result.total_return == pytest.approx(result.final_equity / initial - 1, abs=1e-6)

    last = {}
    for t in trades:
        last[t["代码"]] = int(t["持仓总份额"])
    assert dict((h.code, h.shares) for h in summary.holdings) == dict(
        (c, n) for c, n in last.items() if n)
    # Each sale closes bought shares: one round trip per sale, its profit in the sale's row.
    sales = [t for t in trades if t["交易类型"] == "卖出"]
    assert summary.round_trips.count == len(sales)
    cents = 0.005 * len(sales) + 1e-6  # each row's profit is rounded to cents
    assert summary.round_trips.profit == pytest.approx(sum(float(t["本笔盈亏"]) for t in sales), abs=cents)
    wins = sum(1 for t in sales if float(t["本笔盈亏"]) > 0)
    assert summary.round_trips.win_rate == pytest.approx(wins / float(len(sales)), abs=1e-6)


def test_the_trades_are_those_the_module_reports_on_its_console(backtest):
    console = read_text(backtest["run"] / "console.txt").splitlines()
    summary = read_summary(backtest["run"] / "summary.json")
    for kind, marker in CONSOLE_LINE.items():
        printed = sum(1 for line in console if marker in line)
        assert printed == summary.trades.by_kind[kind], kind


def test_the_drawdown_is_that_of_the_equity_curve(backtest):
    summary = read_summary(backtest["run"] / "summary.json")
    dd = summary.result.max_drawdown
    assert dd.depth < 0
    assert dd.trough_equity / dd.peak_equity - 1 == pytest.approx(dd.depth, abs=1e-6)
    assert dd.peak_equity >= summary.run.initial_cash
    assert dd.peak_time <= dd.trough_time
    assert summary.run.first_bar <= dd.peak_time and dd.trough_time <= summary.run.last_bar


@pytest.mark.parametrize("extra, check", [
    (["--reject", "1", "--no-t-plus-one"], "rejected"),
    (["--restart-daily", "--partial-fills", "2"], "restarts"),
    (["--duplicate-fills"], "duplicates"),
], ids=["rejected-first-order", "restart-daily", "duplicate-fills"])
def test_paper_runs(tmp_path, monkeypatch, capsys, extra, check):
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt", firstBuyFlag="自动买入")
    status = cli.main(["paper", "--config", config, "--start", "2022-03-14", "--end", "2022-03-15", "--quiet"]
                      + extra)
    err = capsys.readouterr().err
    assert status == 0, err
    runs = os.listdir("runs")
    assert len(runs) == 1 and runs[0].endswith("-paper")
    run = tmp_path / "runs" / runs[0]
    assert (run / "quorvane_config.txt").is_file() and (run / "report.html").is_file()
    summary = read_summary(run / "summary.json")
    trades = _table(run)
    assert summary.trades.by_kind.first_buy == 3
    if check == "rejected":
        # Order 1, the first buy of 512880.SH, is rejected; the host side clears its pending record,
        # so the strategy buys again instead of waiting for it forever.
        assert summary.trades.refused_orders == 1
        assert any("cleared after a cancelled or rejected order: 512880.SH (57)" in w for w in summary.warnings)
        first = [t for t in trades if t["代码"] == "512880.SH" and t["交易类别"] == "首次买入"]
        assert len(first) == 1 and first[0]["委托编号"] != "1"
        assert "pending order of 512880.SH cleared after status 57" in read_text(run / "console.txt")
    elif check == "duplicates":
        # Every final fill is reported twice; the second finds no pending record and is reported as such.
        console = read_text(run / "console.txt")
        assert console.count("错误：没有状态值，请检查") == summary.trades.filled_orders > 0
        assert summary.trades.fills == summary.trades.filled_orders
    else:
        assert summary.run.trading_days == 2
        by_order = collections.Counter(t["委托编号"] for t in trades)
        assert set(by_order.values()) == {2}  # each order filled in two pieces, one row each
        assert summary.trades.fills == 2 * summary.trades.filled_orders


def test_refused_orders_are_in_the_terminal_log_and_unheld_plan_shares_are_warned_of(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    # 150 shares a grid is no whole lot: the buys are refused; the plan counts 300 shares never bought.
    config = write_config(tmp_path / "grid.txt", codes=["512880.SH"], oneGridAmount=150, planPositionAmount=300)
    assert cli.main(["backtest", "--config", config, "--start", "2022-03-14", "--end", "2022-03-15", "--out",
                     "report", "--quiet"]) == 0
    summary = read_summary(tmp_path / "report" / "summary.json")
    refused = [line for line in read_text(tmp_path / "report" / "terminal.log").splitlines() if " 废单 " in line]
    assert len(refused) == summary.trades.refused_orders > 0
    assert any("买入数量必须为100股的整数倍：150" in line for line in refused)
    assert all(line.startswith("2022-03-1") and "股：" in line for line in refused)  # time, order and reason
    assert any("planPositionAmount 512880.SH 300" in w for w in summary.warnings)


def test_a_run_again_in_the_same_folders_starts_from_the_configuration(tmp_path, monkeypatch, capsys):
    """The report goes to --out, the module's files to --workdir; a second run there is not
    steered by what the first one left behind."""
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt")
    argv = ["backtest", "--config", config, "--out", "report", "--workdir", "work", "--quiet", "--no-charts",
            "--start", "2022-03-14", "--end", "2022-03-14"]
    assert cli.main(argv) == 0
    first = read_json(tmp_path / "report" / "summary.json")
    assert sorted(os.listdir("report")) == [".quorvane-manifest.json", "console.txt", "daily.csv", "report.html",
                                            "summary.json", "terminal.log", "trades.csv"]
    assert {"test_quorvane_config.txt", "test_quorvane_param.tmp"} <= set(os.listdir("work"))
    assert list(read_configuration(str(tmp_path / "work" / "test_quorvane_config.txt")).accepted()) == [
        "512880.SH", "510300.SH", "510880.SH"]
    assert cli.main(argv) == 0
    assert read_json(tmp_path / "report" / "summary.json") == first
    # The console of the second run alone, not appended to the first.
    console = read_text(tmp_path / "report" / "console.txt")
    assert console.count("盘前处理完成") == 1
    assert capsys.readouterr().err == ""


def test_progress_lines_come_only_on_long_runs(monkeypatch):
    clock = [100.0]
    monkeypatch.setattr(app.console.time, "time", lambda: clock[0])

    class Runner(object):
        host = None

        class terminal(object):
            @staticmethod
            def current_time_text():
                return "2022-03-14 10:00:00"

    lines = []

    class Sink(object):
        encoding = "utf-8"

        def write(self, text):
            lines.append(text)

        def flush(self):
            pass

    progress = app.Progress(Runner(), "backtest 510880.SH", quiet=False, stream=Sink())
    for done, seconds in ((1, 0.5), (2, 1.0), (3, 2.5), (4, 3.0), (5, 5.0), (10, 5.5)):
        clock[0] = 100.0 + seconds
        progress(done, 10)
    assert lines == ["backtest 510880.SH:  30% (3/10 bars, at 2022-03-14 10:00:00)\n",
                     "backtest 510880.SH:  50% (5/10 bars, at 2022-03-14 10:00:00)\n",
                     "backtest 510880.SH: 100% (10/10 bars, at 2022-03-14 10:00:00)\n"]
    # A run done within the first seconds prints nothing, not even its end.
    clock[0] = 200.0
    fast = app.Progress(Runner(), "x", quiet=False, stream=Sink())
    lines[:] = []
    for done in range(1, 11):
        fast(done, 10)
    assert lines == []


def test_a_run_without_orders_says_why(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt", codes=("510880.SH",))
    assert cli.main(["backtest", "--config", config, "--cash", "100", "--out", "run", "--no-charts",
                     "--start", "2022-03-14", "--end", "2022-03-14"]) == 0
    err = capsys.readouterr().err
    summary = read_summary(tmp_path / "run" / "summary.json")
    assert summary.trades.orders == 0 and summary.result.final_equity == 100.0
    said = "2022-03-14 09:35:00 510880.SH首次买入失败：资金不够，可用资金100.0元"
    assert "warning: The strategy placed no order; its console says: " + said in err
    assert any(said in w for w in summary.warnings)


@pytest.mark.parametrize("period, warned, closings", [("5min", True, 0), ("1min", False, 1)])
def test_bars_longer_than_a_minute_are_warned_of(tmp_path, monkeypatch, capsys, period, warned, closings):
    # On 5-minute bars no bar ends at 14:58: the strategy's end-of-day work never runs.
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt", codes=("510880.SH",))
    assert cli.main(["backtest", "--config", config, "--period", period, "--out", "run", "--no-charts", "--quiet",
                     "--start", "2023-01-16", "--end", "2023-01-16"]) == 0
    summary = read_summary(tmp_path / "run" / "summary.json")
    assert any("5-minute bars" in w and "14:58" in w for w in summary.warnings) == warned
    assert read_text(tmp_path / "run" / "console.txt").count("盘后处理完成") == closings
