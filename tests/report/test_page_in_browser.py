"""The report page in headless Chromium with the network off: its charts draw, hovering shows the values
and a trade's row, and the page asks nothing of the outside. scripts/report_tools.sh installs Debian's
chromium (as root, when missing) before the suite runs; without it these tests are skipped."""
import os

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
