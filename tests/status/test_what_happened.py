"""The status view says what the folder says happened: the plans its log says completed, the run's events and
account where the folder is a simulated run's (its summary.json beside the strategy's files), and when its
files were last written; a terminal's folder keeps no account, and the view says so."""
import datetime
import io
import json
import os
import shutil

import pytest

import quorvane
from quorvane_sim import display, i18n
from quorvane_sim.config import config_file
from quorvane_sim.status import console_text, page_html, read_status
from quorvane_sim.status import happened

from tests.support.report_runs import backtest, example_members
from tests.support.status import write_files
from tests.support.cli import member_line


@pytest.fixture(scope="module")
def two(tmp_path_factory):
    """510300.SH and 510880.SH with 300,000 CNY: 510880.SH completes its plan in May 2021."""
    return backtest(str(tmp_path_factory.mktemp("two")), example_members("510300.SH", "510880.SH"),
                    "--cash", "300000")


def test_a_runs_folder_gives_its_events_its_account_and_when_it_was_written(two):
    view = read_status(two.folder, backtest=True, strategy=quorvane)
    names = [config_file.FILE_NAMES["backtest"], config_file.PARAM_FILE_NAMES["backtest"],
             config_file.LOG_FILE_NAMES["backtest"]]
    newest = max(names, key=lambda name: os.stat(os.path.join(two.folder, name)).st_mtime)
    stamp = datetime.datetime.fromtimestamp(os.stat(os.path.join(two.folder, newest)).st_mtime)
    assert view.as_of == (stamp.strftime("%Y-%m-%d %H:%M:%S"), newest)
    # 510880.SH left the configuration when its plan completed: the log and the run's record both say when
    assert [grid.code for grid in view.grids] == ["510300.SH"] and view.finished() == ["510880.SH"]
    done = [(e.source, e.time) for e in view.events["510880.SH"] if e.kind == "plan_completed"]
    recorded = [e for e in two.summary.events.per_security["510880.SH"] if e.kind == "plan_completed"]
    assert done == [("log", recorded[0].time), ("run", recorded[0].time)]
    # the run's events of 510300.SH, every one, in the run's order
    assert [(e.time, e.kind) for e in view.events["510300.SH"]] == [
        (e.time, e.kind) for e in two.summary.events.per_security["510300.SH"]]
    # the account at the run's last bar, as summary.json gives it
    account = view.account
    s = two.summary
    assert (account.as_of, account.cash) == (s.run.last_bar, s.result.final_cash)
    held = account.holding("510300.SH")
    assert (held["shares"], held["floating_pnl"], held["average_cost"]) == (
        s.holdings[0].shares, s.holdings[0].floating_pnl, s.holdings[0].average_cost)
    assert account.holding("510880.SH") is None and view.account_notes == []
    text = console_text(view)
    assert ("the account at the run's last bar %s (summary.json): cash %s CNY" % (
        s.run.last_bar, display.amount(s.result.final_cash))) in text
    assert "持仓浮动盈亏 %s CNY" % display.amount(held["floating_pnl"], signed=True) in text
    assert "510880.SH: no grid in the configuration any more" in text
    assert "as of %s: the strategy's files were last written then (%s)" % view.as_of in text
    page = page_html(view)
    for event in view.events["510300.SH"] + view.events["510880.SH"]:
        assert i18n.shown(event.text).replace("&", "&amp;") in page


def test_a_terminals_folder_says_what_it_cannot_know(tmp_path):
    code = "510880.SH"
    folder = write_files(tmp_path / "terminal", {
        "config": member_line(code, basePrice=3.0, upPrice=3.3, downPrice=2.8, planPositionAmount=10000) + "\n",
        "log": "2024-05-06 10:31:00 红利ETF512880.SH 计划完成\n2024-05-06 10:31:00 所有计划完成\n"}, mode="paper")
    view = read_status(folder, strategy=quorvane)
    assert view.account is None
    assert [str(note) for note in view.account_notes] == [
        "The folder keeps no record of the account (no summary.json of a simulated run beside the strategy's "
        "files, as in a terminal's folder): the holdings, their cost, their floating result and the cash are not "
        "known here; the terminal's account shows them."]
    assert [(e.time, e.kind, e.source) for e in view.events["512880.SH"]] == [
        ("2024-05-06 10:31:00", "plan_completed", "log")]
    assert [(e.time, e.kind) for e in view.general] == [("2024-05-06 10:31:00", "all_completed")]
    assert view.finished() == ["512880.SH"]
    text = console_text(view)
    assert "The folder keeps no record of the account" in text and "holds" not in text


ELSEWHERE = os.path.dirname(os.path.abspath(__file__))  # a folder of this machine that is not the run's


@pytest.mark.parametrize("change, note", [
    (lambda s: s["settings"].__setitem__("working folder", ELSEWHERE),
     "summary.json in this folder is of a run whose working folder was %s: its account is not this folder's"
     % ELSEWHERE),
    (lambda s: s["run"].__setitem__("mode", "paper"), "summary.json in this folder is of a paper run, not of these "
                                                      "files"),
    (None, "summary.json in this folder cannot be read"),
], ids=["other-folder", "other-mode", "unreadable"])
def test_a_summary_of_another_run_gives_no_account(two, tmp_path, change, note):
    folder = str(tmp_path / "copy")
    shutil.copytree(two.folder, folder)
    path = os.path.join(folder, "summary.json")
    if change is None:
        with io.open(path, "w", encoding="utf-8") as handle:
            handle.write("{\"run\": ")
    else:
        with io.open(path, encoding="utf-8") as handle:
            summary = json.load(handle)
        summary["settings"]["working folder"] = folder  # the copy's own, unless the change says otherwise
        change(summary)
        with io.open(path, "w", encoding="utf-8") as handle:
            json.dump(summary, handle, ensure_ascii=False)
    view = read_status(folder, backtest=True, strategy=quorvane)
    assert view.account is None
    assert str(view.account_notes[0]).startswith(note) and len(view.account_notes) == 2
    assert all(e.source == "log" for events in view.events.values() for e in events)


def test_a_runs_folder_moved_from_elsewhere_keeps_its_account(two, tmp_path):
    folder = str(tmp_path / "moved")
    shutil.copytree(two.folder, folder)
    path = os.path.join(folder, "summary.json")
    with io.open(path, encoding="utf-8") as handle:
        summary = json.load(handle)
    summary["settings"]["working folder"] = "Z:\\runs\\made-on-windows"  # no folder of this machine
    with io.open(path, "w", encoding="utf-8") as handle:
        json.dump(summary, handle, ensure_ascii=False)
    view = read_status(folder, backtest=True, strategy=quorvane)
    assert view.account is not None and view.account.cash == two.summary.result.final_cash


def test_the_log_lines_become_events():
    lines = ["2024-05-06 10:31:00 红利ETF510880.SH 计划完成", "2024-05-06 10:31:00 所有计划完成",
             "2024-05-07 09:40:00 510300.SH参数错误：basePrice不存在，请检查quorvane_config.txt文件", "not a log line"]
    found = happened.from_log(lines, "quorvane_log.log")
    assert [(e.time, e.code, e.kind) for e in found] == [
        ("2024-05-06 10:31:00", "510880.SH", "plan_completed"), ("2024-05-06 10:31:00", None, "all_completed"),
        ("2024-05-07 09:40:00", "510300.SH", "logged")]
    assert str(found[2].text) == "the strategy logged: 510300.SH参数错误：basePrice不存在，请检查quorvane_config.txt文件"


def test_the_runs_events_read_in_chinese_on_the_status_page(two, chinese):
    view = read_status(two.folder, backtest=True, strategy=quorvane)
    recorded = [e for e in view.events["510300.SH"] if e.source == "run"]
    assert recorded
    for event in recorded:
        text = i18n.shown(event.text)
        assert "CNY" not in text and "asleep" not in text and "not placed" not in text, text
