"""The report page in headless Chromium with the network off: its charts draw, hovering shows the values
and a trade's row, and the page asks nothing of the outside. scripts/report_tools.sh installs Debian's
chromium (as root, when missing) before the suite runs; without it these tests are skipped."""
import os
import re

import pytest

import quorvane_sim as qs
from quorvane_sim import report
from quorvane_sim.report import interactive

from . import browser
from .test_figures_by_hand import A, B, FEES, ORDERS, Script, market

pytestmark = [
    pytest.mark.skipif(browser.find() is None, reason="no Chromium on this machine (Debian's chromium: "
                                                      "scripts/report_tools.sh installs it as root)"),
    pytest.mark.skipif(not interactive.available(), reason="this Python has no plotly: the page has no "
                                                           "interactive charts"),
]

# Draws a chart again as a picture, the way its camera button does, with one
# trace shown and then hidden, and counts the pixels of the trace's colour in each picture.
TRACE_PIXELS = """
(function (id, name, rgb) {
  var gd = document.getElementById(id);
  var n = gd._fullData.findIndex(function (t) { return t.name.indexOf(name) === 0; });
  function count() {
    return Plotly.toImage(gd, {format: 'png', width: 900, height: 600}).then(function (url) {
      return new Promise(function (done) {
        var img = new Image();
        img.onload = function () {
          var canvas = document.createElement('canvas');
          canvas.width = img.width; canvas.height = img.height;
          var ctx = canvas.getContext('2d');
          ctx.drawImage(img, 0, 0);
          var px = ctx.getImageData(0, 0, img.width, img.height).data, k = 0;
          for (var i = 0; i < px.length; i += 4) {
            if (Math.abs(px[i] - rgb[0]) < 40 && Math.abs(px[i + 1] - rgb[1]) < 40 &&
                Math.abs(px[i + 2] - rgb[2]) < 40) k++;
          }
          done(k);
        };
        img.src = url;
      });
    });
  }
  var shown;
  return count().then(function (k) { shown = k; return Plotly.restyle(gd, {visible: false}, [n]); })
    .then(count).then(function (hidden) {
      return Plotly.restyle(gd, {visible: true}, [n]).then(function () { return [n, shown, hidden]; });
    });
})(%r, %r, %s)
"""


def drawn(page, chart, trace, rgb):
    """How many more pixels of the colour the chart has with the trace than without it."""
    n, shown, hidden = page.evaluate(TRACE_PIXELS % (chart, trace, rgb), wait=True)
    assert n >= 0, "no trace named %s" % trace
    return shown - hidden


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    out = tmp_path_factory.mktemp("browser")
    result = qs.Runner(Script(ORDERS), market(), mode="paper", cash=100000.0, fees=FEES,
                       live=qs.LiveSettings(expire_at_close=False), handlebar_calls_per_bar=1).run()
    report.write_report(result, str(out), market=market(), fees=FEES, codes=[A, B])
    with browser.Browser() as chromium:
        opened = chromium.open("file://" + os.path.join(str(out), "report.html"))
        yield opened


def _charts(page):
    return page.evaluate("Array.from(document.querySelectorAll('.qv-chart')).map(function (d) {"
                         "return {id: d.id, label: d.getAttribute('aria-label'), traces: (d._fullData || []).length,"
                         "drawn: !!d._fullLayout}; })")


def test_the_page_asks_nothing_of_the_outside(page):
    asked = [url for url in page.requests if not url.startswith(("file:", "data:", "blob:"))]
    assert asked == []
    assert page.failed_requests == []
    assert page.errors == []


def test_every_chart_draws(page):
    charts = _charts(page)
    assert [c["label"] for c in charts] == ["equity against both buy-and-holds", "returns by month",
                                            "%s price, grid and trades" % A, "%s price, grid and trades" % B]
    assert all(c["drawn"] and c["traces"] > 0 for c in charts)
    # The equity line, the price line and the sale marker of A (green) are drawn.
    assert drawn(page, "qv-chart-1", "grid strategy", "[31, 78, 121]") > 200
    assert drawn(page, "qv-chart-3", "price (close)", "[58, 58, 58]") > 100
    assert drawn(page, "qv-chart-3", "fallback sell", "[26, 150, 65]") > 20


def test_hovering_a_trade_shows_its_row(page):
    text = page.evaluate("""(function () {
        var gd = document.getElementById('qv-chart-3');
        var n = gd._fullData.findIndex(function (t) { return t.name.indexOf('fallback sell') === 0; });
        Plotly.Fx.hover(gd, [{curveNumber: n, pointNumber: 0}]);
        return gd.querySelector('.hoverlayer').textContent;
    })()""")
    for part in ("2023-03-03 09:31:00", "回落卖出", "fallback sell", "10,000 shares at 1.200", "profit +2,478.50"):
        assert part in text, text


def test_hovering_the_equity_shows_every_line(page):
    text = page.evaluate("""(function () {
        var gd = document.getElementById('qv-chart-1');
        Plotly.Fx.hover(gd, {xval: 4}, 'xy');
        return gd.querySelector('.hoverlayer').textContent;
    })()""")
    for part in ("2023-03-02 09:32", "grid 99,470.50 CNY", "buy-and-hold of the whole cash",
                 "buy-and-hold of the capital used"):
        assert part in text, text


def test_zooming_keeps_the_bars_in_order(page):
    ticks = page.evaluate("""(function () {
        var gd = document.getElementById('qv-chart-3');
        return Plotly.relayout(gd, {'xaxis.range': [2.5, 5.5]}).then(function () {
            return Array.from(gd.querySelectorAll('.xtick text')).map(function (t) { return t.textContent; });
        });
    })()""", wait=True)
    assert ticks and ticks == sorted(ticks) and all(t.startswith("2023-03-0") for t in ticks)


# ---- a Chinese page: the toolbar speaks Chinese and sends nothing anywhere; the pointer on a trade shows it ----

MARKER_AT = """
(function (id, curve, point) {
  var gd = document.getElementById(id);
  gd.scrollIntoView({block: 'center'});
  var trace = gd._fullData[curve], layout = gd._fullLayout;
  var xa = layout['xaxis' + trace.xaxis.slice(1)], ya = layout['yaxis' + trace.yaxis.slice(1)];
  var at = gd.calcdata[curve][point], box = gd.getBoundingClientRect();
  return [box.left + xa._offset + xa.c2p(at.x), box.top + ya._offset + ya.c2p(at.y)];
})(%r, %d, %d)
"""

# The hover label of a chart once it is there (empty: none is), waiting for the state the page shows: at most
# `frames` frames drawn, so that a label that never comes fails the test instead of hanging it.
LABEL = """
(function (id, wanted, frames) {
  var gd = document.getElementById(id);
  return new Promise(function (done) {
    (function look(left) {
      var text = gd.querySelector('.hoverlayer').textContent;
      if ((text !== '') === wanted || left === 0) { done(text); return; }
      requestAnimationFrame(function () { look(left - 1); });
    })(frames);
  });
})(%r, %s, 600)
"""


def _chinese_page(tmp_path_factory, mode, chinese):
    out = tmp_path_factory.mktemp("browser-zh-" + mode)
    runner = dict(live=qs.LiveSettings(expire_at_close=False), handlebar_calls_per_bar=1) if mode == "paper" else {}
    result = qs.Runner(Script(ORDERS), market(), mode=mode, cash=100000.0, fees=FEES, **runner).run()
    written = report.write_report(result, str(out), market=market(), fees=FEES, codes=[A, B])
    return written, "file://" + os.path.join(str(out), "report.html")


@pytest.fixture(scope="module", params=["backtest", "paper"])
def chinese_page(request, tmp_path_factory):
    from quorvane_sim import i18n
    i18n.use("zh")
    try:
        written, url = _chinese_page(tmp_path_factory, request.param, True)
    finally:
        i18n.use("en")
    with browser.Browser() as chromium:
        yield written, chromium.open(url)


def test_the_toolbar_speaks_chinese_and_offers_nothing_outside_the_page(chinese_page):
    written, page = chinese_page
    found = page.evaluate("""Array.from(document.querySelectorAll('.qv-chart')).map(function (gd) {
        return {title: gd.getAttribute('aria-label'), file: gd._context.toImageButtonOptions.filename,
                tips: Array.from(gd.querySelectorAll('.modebar-btn')).map(function (b) {
                    return b.getAttribute('data-title'); }),
                logo: gd.querySelectorAll('.modebar-btn--logo, a[href]').length};
    })""")
    assert len(found) == 4
    # the heatmap of the months does not zoom: its toolbar has the camera alone
    assert [set(("缩放", "平移", "重置坐标轴")) <= set(chart["tips"]) for chart in found] == [True, False, True, True]
    for chart in found:
        assert chart["file"] == chart["title"] and "价格" in found[2]["title"]
        assert chart["logo"] == 0
        assert "下载图表为 PNG 图片" in chart["tips"]
        assert chart["tips"] and all(tip and not re.search("[A-Za-z]{2,}", tip.replace("PNG", "").replace("JSON", ""))
                                     for tip in chart["tips"]), chart["tips"]
    assert page.errors == []


def test_no_element_of_the_page_links_or_posts_outside_it(chinese_page):
    _written, page = chinese_page
    assert outside_links(page) == []


OUTSIDE = """
(function () {
  var found = [];
  document.querySelectorAll('*').forEach(function (e) {
    ['href', 'src', 'action', 'formaction', 'xlink:href', 'data', 'poster', 'srcset', 'background'].forEach(function (a) {
      var v = e.getAttribute(a);
      if (v && !/^(#|data:|blob:|javascript:void)/.test(v) && /^(https?:|\\/\\/|ftp:|mailto:|file:)/i.test(v.trim())) {
        found.push(e.tagName + ' ' + a + '=' + v);
      }
    });
    if (e.tagName === 'FORM') { found.push('FORM ' + (e.getAttribute('action') || '(this page)')); }
  });
  return found;
})()
"""


def outside_links(page):
    """Every element that links, loads from or posts to a place outside the page (a form of any kind)."""
    return page.evaluate(OUTSIDE)


def test_the_pointer_on_each_trade_shows_that_trade_once(chinese_page):
    written, page = chinese_page
    trades = written.trades
    charts = {A: "qv-chart-3", B: "qv-chart-4"}
    seen = 0
    for code, chart in charts.items():
        traces = page.evaluate("document.getElementById(%r)._fullData.map(function (t) { return [t.mode, "
                               "t.x.length]; })" % chart)
        markers = [n for n, (mode, _count) in enumerate(traces) if mode == "markers"]
        mine = trades[trades["代码"] == code]
        shown = []
        for curve in markers:
            for point in range(traces[curve][1]):
                page.move(2, 2)
                assert page.evaluate(LABEL % (chart, "false"), wait=True) == ""
                x, y = page.evaluate(MARKER_AT % (chart, curve, point))
                page.move(x, y)
                shown.append(page.evaluate(LABEL % (chart, "true"), wait=True))
        assert len(shown) == len(mine)
        for (_n, row), label in zip(mine.sort_values("交易时间", kind="stable").iterrows(),
                                    sorted(shown, key=lambda text: text[:19])):
            assert label.startswith(row["交易时间"]), label
            assert label.count(row["交易类别"]) == 1, label
            for part in ("{:,.0f} 股，价格 {:.3f} 元".format(row["交易份额"], row["交易价格"]),
                         "成交金额 {:,.2f} 元，手续费 {:,.2f} 元".format(row["交易金额（元）"], row["手续费（元）"])):
                assert part in label, label
            if row["side"] == "sell":
                assert "本笔盈亏 {:+,.2f} 元".format(row["本笔盈亏"]) in label, label
            seen += 1
    assert seen == len(trades) == 5
