"""The Chinese pages as a reader sees them, read in headless Chromium with the network off: every visible
text, every tooltip (title attributes, the SVG charts' hover titles, the charts' toolbar) and every text of
the interactive charts as plotly.js drew them (legends, axis and panel titles, cells, hover labels) of a
back-test report, a status page and the pages of a grid sweep (charts on), a TPE search and a walk-forward
sweep holds no run of English words. The texts the strategy writes itself, codes, file names and units
pass (tests/support/readers_language.py)."""
import os

import pytest

from quorvane_sim import cli
from quorvane_sim.report import interactive

from tests.support.cli import write_config
from tests.support.readers_language import english_words
from tests.support.sweep import finish, have_dask, sweep_command

from . import browser

pytestmark = [
    pytest.mark.skipif(browser.find() is None, reason="no Chromium on this machine (Debian's chromium: "
                                                      "scripts/report_tools.sh installs it as root)"),
    pytest.mark.skipif(not interactive.available(), reason="this Python has no plotly: the pages have no "
                                                           "interactive charts"),
]

# What a reader can read on the page: its rendered text, its tooltips, the toolbar's tooltips, and what the
# charts drew and show on hover (their resolved traces and layout, after plotly.js filled them in).
READ = r"""
(function () {
  var found = [document.title, document.body.innerText];
  document.querySelectorAll('[title],[alt],[aria-label],[data-title]').forEach(function (e) {
    ['title', 'alt', 'aria-label', 'data-title'].forEach(function (a) {
      if (e.hasAttribute(a)) found.push(e.getAttribute(a));
    });
  });
  document.querySelectorAll('svg title').forEach(function (e) { found.push(e.textContent); });
  document.querySelectorAll('.qv-chart svg text').forEach(function (e) { found.push(e.textContent); });
  function strings(v) {
    if (typeof v === 'string') found.push(v.replace(/<extra>.*?<\/extra>/g, '').replace(/<[^>]*>/g, ' '));
    else if (Array.isArray(v)) v.forEach(strings);
  }
  document.querySelectorAll('.qv-chart').forEach(function (gd) {
    (gd._fullData || []).forEach(function (t) {
      // a trace's name shows in the legend, or beside its hover label unless the label leaves it out
      if (t.showlegend || (t.hovertemplate || '').indexOf('<extra></extra>') < 0) strings(t.name);
      ['text', 'hovertext', 'hovertemplate', 'customdata', 'texttemplate'].forEach(function (k) {
        strings(t[k]);
      });
    });
  });
  return found;
})()
"""


def _english(page):
    texts = page.evaluate(READ)
    lines = [line.strip() for text in texts if text for line in text.split("\n") if line.strip()]
    return sorted(set((line, tuple(english_words(line))) for line in lines if english_words(line)))


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    """The pages, each made in Chinese: {name: path}."""
    folder = tmp_path_factory.mktemp("chinese-pages")
    config = write_config(folder / "grid.txt", firstBuyFlag="自动买入")
    pages = {}
    old = os.getcwd()
    os.chdir(str(folder))
    try:
        assert cli.main(["backtest", "--lang", "zh", "--config", config, "--out", "r1", "--no-t-plus-one", "--quiet",
                         "--start", "2022-03-14", "--end", "2022-03-18"]) == 0
        pages["report"] = folder / "r1" / "report.html"
        assert cli.main(["status", "--lang", "zh", "--dir", "r1", "--backtest", "--price", "510880.SH=2.86",
                         "--html", str(folder / "status.html")]) == 0
        pages["status"] = folder / "status.html"
    finally:
        os.chdir(old)
    if have_dask():
        sweeps = {
            "grid": ["--train", "2022-03-01..2022-03-11", "--test", "2022-03-14..2022-03-18",
                     "--vary", "upGridRate=0.006,0.01", "--vary", "firstBuyGrids=5,10"],
            "tpe": ["--start", "2022-03-01", "--end", "2022-03-11", "--search", "tpe", "--trials", "4", "--seed", "3",
                    "--vary", "upGridRate=0.004:0.012:0.002", "--vary", "firstBuyGrids=3,5,7"],
            "walk": ["--start", "2022-03-01", "--end", "2022-03-18", "--walk-forward", "2",
                     "--vary", "upGridRate=0.004:0.015:0.001"],   # 12 cells a panel, 3 panels: too narrow for text
        }
        children = dict((name, sweep_command(["--lang", "zh", "--config", config, "--out", str(folder / name),
                                              "--workers", "2"] + args, folder)) for name, args in sweeps.items())
        for name, child in children.items():
            status, _out, err = finish(child)
            if name == "tpe" and status != 0 and "optuna" in err:
                continue
            assert status == 0, err
            pages[name] = folder / name / "sweep.html"
    return pages


@pytest.fixture(scope="module")
def chromium():
    with browser.Browser(width=1400, height=1000) as opened:
        yield opened


@pytest.mark.parametrize("name", ["report", "status", "grid", "tpe", "walk"])
def test_a_chinese_page_shows_no_english_word(made, chromium, name):
    if name not in made:
        pytest.skip("sweeps run on Dask (and a search on optuna), which only the development environment has")
    page = chromium.open("file://" + str(made[name]))
    assert page.evaluate("document.documentElement.lang") == "zh-CN"
    assert page.errors == []
    assert [u for u in page.requests if not u.startswith(("file:", "data:", "about:"))] == []
    assert _english(page) == []
    charts = page.evaluate("Array.from(document.querySelectorAll('.qv-chart')).map(function (d) {"
                           "return !!d._fullLayout; })")
    assert all(charts)
    if name in ("report", "grid", "tpe", "walk"):
        assert charts, "no interactive chart on the page"


CELL_AT = """
(function (curve, i, j) {
  var gd = document.querySelector('.qv-chart');
  gd.scrollIntoView({block: 'center'});
  var trace = gd._fullData[curve], layout = gd._fullLayout;
  var xa = layout['xaxis' + trace.xaxis.slice(1)], ya = layout['yaxis' + trace.yaxis.slice(1)];
  var box = gd.getBoundingClientRect();
  return [box.left + xa._offset + xa.c2p(j), box.top + ya._offset + ya.c2p(i)];
})(%d, %d, %d)
"""


@pytest.mark.parametrize("name", ["grid", "tpe", "walk"])
def test_the_heatmaps_cells_read_at_11_pixels_and_say_what_was_not_tried(made, chromium, name):
    """A cell's text is drawn at 11 px or more, or left out where it does not fit; the pointer on any cell shows its range, its
    keys' values and its figure, or that the point was not tried."""
    if name not in made:
        pytest.skip("sweeps run on Dask (and a search on optuna), which only the development environment has")
    page = chromium.open("file://" + str(made[name]))
    assert page.evaluate("document.querySelectorAll('.qv-chart').length") >= 1
    sizes = page.evaluate("Array.from(document.querySelectorAll('.qv-chart .heatmap-label')).filter(function (t) {"
                          "return t.textContent !== ''; }).map(function (t) {"
                          "return [t.textContent, parseFloat(getComputedStyle(t).fontSize)]; })")
    assert all(size >= 11 for _text, size in sizes), sizes
    # the walk-forward strip's cells are too narrow for their texts: left out, the values on hover
    assert (sizes == []) == (name == "walk"), sizes
    traces = page.evaluate("document.querySelector('.qv-chart')._fullData.map(function (t) {"
                           "return {z: t.z, text: t.text || null}; })")
    untried = 0
    for curve, trace in enumerate(traces):
        for i, line in enumerate(trace["z"]):
            for j, value in enumerate(line):
                page.move(2, 2)
                page.evaluate(LABEL_OF_FIRST % "false", wait=True)
                page.move(*page.evaluate(CELL_AT % (curve, i, j)))
                label = page.evaluate(LABEL_OF_FIRST % "true", wait=True)
                assert [line for line in label.split("\n") if english_words(line)] == [], label
                if value is None:
                    untried += 1
                    assert "未尝试" in label or "运行失败" in label, label
                    assert trace["text"] is None or trace["text"][i][j] == "", trace["text"]
                else:
                    assert "卡玛比率" in label and ("%.2f" % value) in label, (label, value)
                    if trace["text"] is not None:
                        assert trace["text"][i][j] == "%.2f" % value
    if name == "tpe":   # 4 trials of a 5 x 3 space: most cells were not tried
        assert untried >= len(traces[0]["z"]) * len(traces[0]["z"][0]) - 4
    else:
        assert untried == 0


LABEL_OF_FIRST = """
(function (wanted, frames) {
  var gd = document.querySelector('.qv-chart');
  return new Promise(function (done) {
    (function look(left) {
      var text = gd.querySelector('.hoverlayer').textContent;
      if ((text !== '') === wanted || left === 0) {
        var lines = gd.querySelectorAll('.hoverlayer tspan.line');
        done(lines.length ? Array.from(lines).map(function (l) { return l.textContent; }).join('\\n') : text);
        return;
      }
      requestAnimationFrame(function () { look(left - 1); });
    })(frames);
  });
})(%s, 600)
"""


TOP_TABLE = """
(function () {
  var boxes = document.querySelectorAll('[data-qv-table]'), box = boxes[boxes.length - 1];
  var table = box.querySelector('table'), heads = table.tHead.rows[1].cells;
  var seen = function () { return Array.from(heads).filter(function (h) { return h.offsetWidth > 0; }).length; };
  var found = {width: table.offsetWidth, room: box.querySelector('.scroll').clientWidth, shown: seen(),
               all: heads.length};
  var column = Array.from(heads).findIndex(function (h) { return h.textContent === %r; });
  heads[column].click();
  found.sorted = Array.from(table.tBodies[0].rows).map(function (r) { return parseFloat(r.cells[column].dataset.v); });
  box.querySelector('input[data-more]').click();
  found.shown_all = seen();
  found.width_all = table.offsetWidth;
  return found;
})()
"""


def test_the_sweep_s_top_table_fits_1280_pixels_and_sorts(made, chromium):
    """The top table fits the page's 1,280 pixels with the ranking figure, its median, the return and the
    drawdown of each range; the rest of its columns a click away; a click on a title sorts the rows."""
    if "grid" not in made:
        pytest.skip("sweeps run on Dask, which only the development environment has")
    page = chromium.open("file://" + str(made["grid"]))
    found = page.evaluate(TOP_TABLE % "总收益率（检验）")
    assert found["width"] <= found["room"] <= 1280, found
    assert found["shown"] == 4 + 4 + 3 and found["shown_all"] == found["all"] > found["shown"], found
    assert found["width_all"] > found["width"]
    assert len(found["sorted"]) == 4 and found["sorted"] == sorted(found["sorted"]), found
