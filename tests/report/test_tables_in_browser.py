"""The report's trade table in headless Chromium in a 1,280-pixel window: it fits the window with the columns a
trader reads first (the fee and the sale's profit among them), the others one click away inside its own box;
it filters by code and by kind and sorts by any column, by plain script in the page, asking nothing outside it.
Skipped where Chromium cannot run."""
import csv
import io
import json
import os

import pytest

from tests.report import browser

pytestmark = pytest.mark.skipif(browser.find() is None, reason="no Chromium on this machine (Debian's chromium: "
                                                               "scripts/report_tools.sh installs it as root)")

WIDTH = 1280

STATE = """
(function () {
  var box = document.querySelector('[data-qv-table]'), table = box.querySelector('table');
  var heads = Array.from(table.tHead.rows[0].cells);
  var shown = Array.from(table.tBodies[0].rows).filter(function (r) { return r.style.display !== 'none'; });
  return {page: document.documentElement.scrollWidth, window: window.innerWidth,
          box: box.querySelector('.scroll').getBoundingClientRect().right,
          heads: heads.map(function (h) { var r = h.getBoundingClientRect();
                                          return [h.textContent, r.width > 0 ? r.right : null]; }),
          rows: shown.map(function (r) { return [r.getAttribute('data-code'), r.getAttribute('data-kind'),
                                                 Array.from(r.cells).map(function (c) { return c.textContent; })]; }),
          count: box.querySelector('[data-count]').textContent};
})()
"""


def choose(page, which, value):
    page.evaluate("(function () { var s = document.querySelector('select[data-filter=%s]'); s.value = %r;"
                  "s.dispatchEvent(new Event('change')); })()" % (which, value))


def click_head(page, title):
    page.evaluate("Array.from(document.querySelectorAll('[data-qv-table] th')).filter(function (h) {"
                  "return h.textContent.replace(/ [▲▼]$/, '') === %r; })[0].click()" % title)


@pytest.fixture(scope="module")
def table_page(demo_run):
    with browser.Browser(width=WIDTH, height=900) as chromium:
        page = chromium.open("file://" + os.path.join(demo_run.folder, "report.html"))
        with io.open(os.path.join(demo_run.folder, "trades.csv"), encoding="utf-8-sig", newline="") as handle:
            yield page, list(csv.DictReader(handle))


def _index(state, title):
    return [h for h, _right in state["heads"]].index(title)


def test_the_table_fits_the_window_with_the_fee_and_the_profit_in_view(table_page):
    page, trades = table_page
    state = page.evaluate(STATE)
    assert state["page"] <= WIDTH and state["box"] <= state["window"]
    visible = dict((h, right) for h, right in state["heads"] if right is not None)
    for title in ("交易时间", "交易类别", "交易价格", "交易份额", "交易金额（元）", "手续费（元）", "本笔盈亏"):
        assert visible[title] <= state["window"], (title, visible)
    assert "总购买成本（元）" not in visible and len(state["rows"]) == len(trades) > 100
    assert state["count"] == "%d of %d rows shown" % (len(trades), len(trades))
    # every column, one click away: the table scrolls inside its box, the page keeps its width
    page.evaluate("document.querySelector('input[data-more]').click()")
    shown = page.evaluate(STATE)
    assert all(right is not None for _h, right in shown["heads"]) and len(shown["heads"]) == len(trades[0])
    assert shown["page"] <= WIDTH
    page.evaluate("document.querySelector('input[data-more]').click()")


@pytest.mark.parametrize("which, value, column, wanted", [
    ("code", "510300.SH", "代码", "510300.SH"),
    ("kind", "fallback_sell", "交易类别", "回落卖出"),
    ("kind", "rebound_buy", "交易类别", "反弹买入"),
])
def test_the_trades_filter_by_code_and_kind(table_page, which, value, column, wanted):
    page, trades = table_page
    choose(page, which, value)
    state = page.evaluate(STATE)
    choose(page, which, "")
    at = _index(state, column)
    expected = [row for row in trades if row[column] == wanted]
    assert expected and [r[2][at] for r in state["rows"]] == [wanted] * len(expected)
    assert [r[2][_index(state, "交易时间")] for r in state["rows"]] == [row["交易时间"] for row in expected]
    assert state["count"] == "%d of %d rows shown" % (len(expected), len(trades))


@pytest.mark.parametrize("title, number", [("交易价格", True), ("本笔盈亏", True), ("名称", False),
                                           ("代码", False), ("交易时间", False)])
def test_any_column_sorts_both_ways(table_page, title, number):
    page, trades = table_page
    click_head(page, title)
    up = page.evaluate(STATE)
    click_head(page, title)
    down = page.evaluate(STATE)
    at = _index(up, title)

    filled = lambda state: [r[2][at] for r in state["rows"] if r[2][at] != ""]  # noqa: E731
    if number:
        def key(text):
            return float(text.replace(",", ""))
        assert filled(up) == sorted(filled(up), key=key)
        assert filled(down) == sorted(filled(down), key=key, reverse=True)
    else:  # texts in the order Chinese sorts them (names by their reading, not by their code points)
        ordered = page.evaluate("%s.slice().sort(new Intl.Collator('zh').compare)" % json.dumps(filled(up)))
        assert filled(up) == ordered and filled(down) == ordered[::-1]
    assert filled(up) != filled(down) or len(set(filled(up))) == 1
    # the empty cells (a buy's profit) stay at the foot either way
    assert [r[2][at] for r in up["rows"]][len(filled(up)):] == [""] * (len(trades) - len(filled(up)))
    assert sorted(r[2][_index(up, "交易时间")] for r in up["rows"]) == sorted(row["交易时间"] for row in trades)


def test_the_page_asks_nothing_outside_and_raises_nothing(table_page):
    page, _trades = table_page
    assert [url for url in page.requests if not url.startswith(("file:", "data:", "blob:"))] == []
    assert page.errors == []
