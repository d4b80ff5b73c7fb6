"""What happened to each grid, on the page and in summary.json: the plans completed (the strategy's log says
when), the stretches under the lower bound (the strategy's console says on which bars it slept), the bottom
buys, the orders refused or cancelled by their kind's name, the buys left out for want of cash, and what was
said before the run. Runs of the command line on the bundled bars."""
import collections
import io
import os
import re

import pytest

import quorvane_sim as qs
from quorvane_sim import i18n, report
from quorvane_sim.pages import esc
from quorvane_sim.report import events as run_events, summary_shape

from tests.support.report_runs import backtest, example_members
from tests.support.simfakes import Script

SLEEPS = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (\S+?)休眠：价格低于网格下限")
CASH = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (\S+?)(首次买入|反弹买入|底部横盘买入)失败：资金不够")


@pytest.fixture
def demo(demo_run):
    return demo_run.folder, demo_run.summary, demo_run.page


@pytest.fixture
def two(two_run):
    return two_run.folder, two_run.summary, two_run.page


def page_section(page, code):
    """The page's part of one security: from its heading to the next."""
    start = page.index("<h3>%s " % code)
    following = page.find("<h3>", start + 4)
    return page[start:following if following > 0 else len(page)]


def shown(text):
    return esc(i18n.shown(text))


def console_lines(folder, pattern):
    found = collections.defaultdict(list)
    with io.open(os.path.join(folder, "console.txt"), encoding="utf-8") as handle:
        for line in handle:
            match = pattern.match(line)
            if match:
                found[match.group(2)].append(match.groups())
    return found


def test_the_demo_page_lists_each_securitys_events(demo):
    folder, s, page = demo
    events = s.events.per_security
    assert list(events) == ["512880.SH", "510300.SH", "510880.SH"]
    for code in events:
        rows = events[code]
        assert rows, code  # each of them slept under its lower bound at some time
        assert [e.time for e in rows] == sorted(e.time for e in rows)
        part = page_section(page, code)
        assert "What happened" in part
        for event in rows:
            assert shown(event.text) in part, (code, event.text)
        kinds = collections.Counter(e.kind for e in rows)
        assert "below the lower bound %d" % kinds["asleep"] in part  # the tally above the table
    assert s.events.reasons.raw == {}  # the console was kept: nothing is unknown


def bar_times(s, codes):
    """The run's bar clock: the bar times of the bundled 5-minute bars of its securities in its range."""
    market = qs.Market.bundled(list(codes), period="5min")
    from quorvane_sim.terminal import timetags
    times = set()
    for code in codes:
        times.update(t for t in timetags.texts_of(market.intraday[code].tags)
                     if s.run.first_bar <= t <= s.run.last_bar)
    times = sorted(times)
    assert len(times) == s.run.bars
    return times


def test_the_plan_completed_is_on_the_page_when_the_log_says(two):
    folder, s, page = two
    with io.open(os.path.join(folder, "test_quorvane_log.log"), encoding="utf-8") as handle:
        logged = [line.split(" 红利ETF")[0] for line in handle if line.rstrip().endswith("510880.SH 计划完成")]
    assert len(logged) == 1
    done = [e for e in s.events.per_security["510880.SH"] if e.kind == "plan_completed"]
    assert [e.time for e in done] == logged
    # idle from then on: the trading days after that one, to the run's last
    days = sorted(set(t[:10] for t in bar_times(s, ["510300.SH", "510880.SH"])))
    idle = len([d for d in days if d > logged[0][:10]])
    assert done[0].count == idle > 400 and done[0].until == s.run.last_bar
    part = page_section(page, "510880.SH")
    assert logged[0] in part and "plan completed" in part and shown(done[0].text) in part
    assert "idle from then on, %d trading day(s) to the end of the run" % idle in part
    assert not [e for e in s.events.per_security["510300.SH"] if e.kind == "plan_completed"]


def test_the_stretches_under_the_lower_bound_are_the_bars_the_strategy_slept(two, demo):
    for folder, s, _page in (two, demo):
        slept = console_lines(folder, SLEEPS)
        times = bar_times(s, list(s.events.per_security))
        evaluated = [t for t, on in zip(times, run_events.strategy_evaluates(times, live=False)) if on]
        for code, rows in s.events.per_security.items():
            said = [time for time, _code in slept.get(code, [])]
            stretches = [e for e in rows if e.kind == "asleep"]
            # the bars the strategy evaluated in each stretch, up to the bar it woke on (a bottom buy's bar and the
            # run's last bar are in it)
            found = []
            for e in stretches:
                last = e.until if e.fields["end"] != "rise" else None
                found += [t for t in evaluated if e.time <= t and (t <= last if last else t < e.until)]
            assert found == said, code  # the same bars, in order, none twice
            assert all(e.fields["end"] != "rise" or e.until not in said for e in stretches)
            assert len(stretches) == sum(1 for n, t in enumerate(said)
                                         if n == 0 or evaluated.index(t) != evaluated.index(said[n - 1]) + 1)
        assert sum(len(v) for v in slept.values()) > 1000


def test_the_buys_left_out_for_want_of_cash_are_counted_from_the_console(two):
    folder, s, page = two
    said = console_lines(folder, CASH)
    assert said["510880.SH"] and said["510300.SH"]  # the first buy of 510880.SH, rebound buys of 510300.SH
    for code, rows in s.events.per_security.items():
        short = [e for e in rows if e.kind == "cash_short"]
        assert sum(e.count for e in short) == len(said[code])
        assert [e.time for e in short][:1] == [said[code][0][0]]
        names = set(e.order_kind for e in short)
        assert names <= {"首次买入", "反弹买入", "底部横盘买入"} and names == set(k for _t, _c, k in said[code])
    first = [e for e in s.events.per_security["510880.SH"] if e.kind == "cash_short"][0]
    assert "首次买入 (first buy) not placed for want of cash" in page_section(page, "510880.SH")
    assert first.fields["order"] == "first_buy"


def test_what_was_said_before_the_run_is_on_the_page(tmp_path):
    # a base price far from the first close of the range, and the plans' buys beyond the cash
    config = example_members("510880.SH", **{"510880_SH": {"basePrice": "3.2"}})
    run = backtest(str(tmp_path), config, "--cash", "150000", "--start", "2022-03-01", "--end", "2022-03-31")
    s, page = run.summary, run.page
    kinds = [f.kind for f in s.before_run]
    assert "base-far-first" in kinds
    for finding in s.before_run:
        assert esc(finding.text) in page
    far = [e for e in s.events.per_security["510880.SH"] if e.kind == "before_run"]
    assert [e.reason for e in far] == [k for k, f in zip(kinds, s.before_run) if f.code == "510880.SH"]
    assert "base-far-first" in [e.reason for e in far] and far[0].time == s.run.first_bar


def test_refused_and_cancelled_orders_are_named_by_their_kind(tmp_path):
    code = "510880.SH"
    bars = [("2023-03-0%d 09:3%d" % (day, n), 1.0, 1.0, 1.0, 1.0, 1000) for day in (1, 2) for n in (1, 2, 3)]
    market = qs.Market.from_frames({code: bars}, names={code: "红利ETF"})
    orders = {"2023-03-01 09:31:00": (23, code, 1000, "Velmora首次买入"),
              "2023-03-01 09:32:00": (24, code, 5000, "Velmora回落卖出"),
              "2023-03-02 09:31:00": (23, code, 1000, "Velmora反弹买入")}
    live = qs.LiveSettings(cancel={3: 0})
    result = qs.Runner(Script(orders), market, mode="paper", cash=100000.0, live=live,
                       handlebar_calls_per_bar=1).run()
    written = report.write_report(result, str(tmp_path), market=market, charts=False)
    rows = summary_shape.view(written.summary).events.per_security[code]
    got = [(e.kind, e.order_kind, e.reason) for e in rows]
    assert got == [("refused", "回落卖出", "可用持仓不足：可卖0股，委托5000股"),
                   ("cancelled", "反弹买入", "按设置撤单")]
    page = (tmp_path / "report.html").read_text(encoding="utf-8")
    assert "Velmora" not in page  # never the raw order remark
    assert "回落卖出 (fallback sell) order of 5,000 shares refused: 可用持仓不足：可卖0股，委托5000股" in page
    assert "反弹买入 (rebound buy) order of 1,000 shares cancelled, 0 filled: 按设置撤单" in page
    # without the strategy's console, what only it says is not known, and the page says so
    assert summary_shape.view(written.summary).events.reasons["cash_short"] == run_events.NO_CONSOLE
    assert i18n.shown(run_events.NO_CONSOLE) in page


def test_the_events_read_in_chinese(two, chinese):
    _folder, s, _page = two
    for rows in s.events.per_security.values():
        for row in rows:
            if row.kind == "before_run":
                continue
            text = run_events.text_of(row.kind, row.fields.raw).shown()
            assert not re.search(r"[A-Za-z]{3,}", text.replace("CNY", "")), text


def test_a_back_tests_warning_of_a_refused_order_names_its_kind(tmp_path):
    code = "510880.SH"
    market = qs.Market.from_frames({code: [("2023-03-01 09:3%d" % n, 1.0, 1.0, 1.0, 1.0, 1000) for n in (1, 2)]})
    result = qs.Runner(Script({"2023-03-01 09:31:00": (24, code, 5000, "Velmora回落卖出")}), market).run()
    written = report.write_report(result, str(tmp_path), market=market, charts=False)
    (warning,) = written.warnings
    assert "(510880.SH 回落卖出 5000: 可用持仓不足：可卖0股，委托5000股)" in warning and "Velmora" not in warning
    assert "Velmora" not in (tmp_path / "report.html").read_text(encoding="utf-8")
