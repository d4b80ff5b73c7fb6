"""What the page does without its libraries, and with figures a run is too short for."""
import io
import json
import os
import re

import pytest

import quorvane_sim as qs
from quorvane_sim import report
from quorvane_sim.report import interactive, summary_shape

from tests.support.cli import have_matplotlib, outside_references, without_scripts
from .test_figures_by_hand import A, B, FEES, ORDERS, Script, market

BUY_ONLY = dict((t, o) for t, o in ORDERS.items() if t.startswith("2023-03-01"))


def _report(tmp_path, orders=ORDERS, **kw):
    result = qs.Runner(Script(orders), market(), mode="paper", cash=100000.0, fees=FEES,
                       live=qs.LiveSettings(expire_at_close=False), handlebar_calls_per_bar=1, **kw).run()
    written = report.write_report(result, str(tmp_path), market=market(), fees=FEES, codes=[A, B])
    with io.open(os.path.join(str(tmp_path), "report.html"), encoding="utf-8") as handle:
        return written, handle.read()


def test_without_plotly_the_page_names_the_charts_it_left_out(tmp_path, monkeypatch):
    monkeypatch.setattr(interactive, "available", lambda: False)
    written, html = _report(tmp_path)
    note = ("No interactive charts: this Python has no plotly (pip install plotly, or use the development "
            "environment). Left out: the equity against both buy-and-holds, the returns by month, the price chart "
            "of 510880.SH, the price chart of 510300.SH")
    assert note in html and written.interactive_note.startswith(note)
    # no chart script: the page's one script is the trade table's filters and sorting
    assert html.count("<script") == 1 and "data-qv-table" in html and outside_references(html) == []
    if have_matplotlib():
        assert "; the page shows the PNG charts instead." in html
        assert html.count('src="data:image/png;base64,') == 3
    else:
        assert "No charts: this Python has no matplotlib" in html
    # Without the heatmap the months are a table.
    assert '<table class="months">' in html


def test_the_interactive_page_holds_its_script_once_and_its_bars_once(tmp_path):
    if not interactive.available():
        pytest.skip("this Python has no plotly")
    _, html = _report(tmp_path)
    from plotly.offline import get_plotlyjs
    assert html.count(get_plotlyjs()) == 1
    assert len(re.findall(r"var QV_BARS=", html)) == 1
    assert without_scripts(html).count('class="qv-chart"') == 4
    assert outside_references(html) == []


def test_a_run_too_short_for_a_figure_shows_a_dash_and_the_reason(tmp_path):
    # One day, two buys and no sale.
    written, html = _report(tmp_path, orders=BUY_ONLY, end="2023-03-01")
    s = summary_shape.view(written.summary)
    assert s.run.trading_days == 1
    grid = s.risk.grid
    assert grid.sharpe is None and grid.reasons["sharpe"] == "needs at least two trading days"
    stats = s.trade_statistics.all
    assert stats.round_trips == 0 and stats.reasons["win_rate"] == "no sale closed a buy"
    shown = without_scripts(html)
    assert '<span class="na" title="needs at least two trading days">—</span>' in shown
    assert '<span class="na" title="no sale closed a buy">—</span>' in shown
    assert not re.search(r"\bnan\b|\binf\b|NaN|Infinity", shown)
    # summary.json has no NaN either: every number is one JSON reads.
    with io.open(os.path.join(str(tmp_path), "summary.json"), encoding="utf-8") as handle:
        json.loads(handle.read(), parse_constant=lambda name: pytest.fail("summary.json holds %s" % name))
