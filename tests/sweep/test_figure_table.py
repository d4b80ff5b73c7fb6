"""The sweep's table of figures holds to the summary it reads and to the code that uses it: every figure
reads from a real back-test's summary.json through its shape, with the reason and the benchmark where
the report gives them; every label is in the catalogue in Chinese; the units are those the page shows;
every figure a sweep ranks by is better higher, as the ranking and the searches take it, and has a daily
figure the odds of overfitting can compute; the README lists the figures --rank-by takes, in order."""
import collections
import io
import os
import re

import pytest

from quorvane_sim import app, i18n
from quorvane_sim.report import summary_shape
from quorvane_sim.sweep import figure_table, grid, results_table
from quorvane_sim.sweep.figure_table import FIGURES, RANK_FIGURES, TABLE

from tests.support import BUILD, ROOT
from tests.support.cli import read_json, write_config


@pytest.fixture(scope="module")
def summary(tmp_path_factory):
    """summary.json of a back-test with round trips and both benchmarks, as `backtest` writes it."""
    folder = tmp_path_factory.mktemp("figures")
    spec = app.RunSpec(mode="backtest", config=app.read_config(write_config(folder / "grid.txt")),
                       market=app.MarketChoice(), start="2022-03-01", end="2022-03-18", module=BUILD,
                       out=str(folder / "run"), report=app.ReportOptions(charts=False))
    app.run_backtest(spec)
    found = read_json(folder / "run" / "summary.json")
    assert summary_shape.differences(found) == []
    return found


def _number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def test_every_figure_reads_from_a_real_summary_through_its_shape(summary):
    figures = figure_table.figures(summary)
    assert list(figures) == [f.name for f in TABLE]
    assert [name for name, value in figures.items() if not _number(value)] == []
    assert figures["round_trips"] > 0 and figures["first_buy"] > 0
    view = summary_shape.view(summary)
    for f in TABLE:                 # the readers of why a figure is missing and of its benchmark, on the same file
        if f.missing is not None:
            said = f.missing(view)
            assert said is None or isinstance(said, str), f.name
        if f.benchmark is not None:
            assert _number(f.benchmark(view)), f.name
    assert figure_table.reasons(summary, figures) == {}
    assert sorted(figure_table.benchmark(summary)) == sorted(f.name for f in TABLE if f.benchmark is not None)


def test_a_missing_figure_says_why_in_the_reports_words(summary):
    changed = dict(summary, risk=dict(summary["risk"], grid=dict(summary["risk"]["grid"], sharpe=None,
                                                                  reasons={"sharpe": "needs two days"})))
    changed["round_trips"] = dict(summary["round_trips"], win_rate=None)
    found = figure_table.figures(changed)
    assert (found["sharpe"], found["win_rate"]) == (None, None)
    assert figure_table.reasons(changed, found) == {"sharpe": "needs two days", "win_rate": figure_table.NO_ROUND_TRIP}
    without = dict((k, v) for k, v in summary.items() if k != "buy_and_hold")
    found = figure_table.figures(without)
    assert (found["buy_and_hold"], found["excess_return"]) == (None, None)
    assert figure_table.reasons(without, found) == {"buy_and_hold": figure_table.NO_BENCHMARK,
                                                    "excess_return": figure_table.NO_BENCHMARK}
    assert figure_table.benchmark(without) == {"excess_return": 0.0, "calmar": summary["risk"]["buy_and_hold"]["calmar"],
                                               "sharpe": summary["risk"]["buy_and_hold"]["sharpe"],
                                               "sortino": summary["risk"]["buy_and_hold"]["sortino"]}


def _labels():
    for f in TABLE:
        yield f.name, f.label
        if f.short:
            yield f.name + " (short)", f.short
        if f.proxy is not None and f.proxy.note:
            yield f.name + " (proxy)", f.proxy.note


@pytest.mark.parametrize("name, text", list(_labels()), ids=[n for n, _t in _labels()])
def test_every_label_is_in_the_catalogue_in_chinese(name, text, chinese):
    shown = i18n._(text)
    assert shown != text and re.search(u"[\u4e00-\u9fff]", shown), (name, shown)


def test_the_units_are_what_the_page_shows():
    from quorvane_sim.sweep import sweep_page

    shown = {figure_table.PERCENT: (-0.0123, "-1.23%"), figure_table.AMOUNT: (12345.5, "12,345.50"),
             figure_table.RATIO: (1.234, "1.23"), figure_table.COUNT: (7, "7")}
    for f in TABLE:
        assert f.unit in figure_table.UNITS and f.direction in (figure_table.HIGHER, figure_table.LOWER, None)
        assert not f.gain_or_loss or f.unit in (figure_table.PERCENT, figure_table.RATIO), f.name
        value, text = shown[f.unit]
        if f.unit == figure_table.PERCENT and not f.gain_or_loss:
            text = text.lstrip("-+")      # a share (the win rate, the volatility) has no sign to show
            value = abs(value)
        assert sweep_page.show(f.name, value) == text, f.name
    assert sweep_page.show("total_return", 0.05) == "+5.00%" and sweep_page.show("win_rate", 0.5) == "50.00%"
    assert set(sweep_page.TRAIN_ONLY) <= set(FIGURES)     # the page's own layout names only figures of the table


def test_every_figure_a_sweep_ranks_by_is_better_higher_and_has_a_daily_figure_for_the_odds():
    from quorvane_sim.sweep import odds

    ranking = [f for f in TABLE if f.ranks is not None]
    assert sorted(f.ranks for f in ranking) == list(range(1, len(ranking) + 1))
    assert RANK_FIGURES[0] == figure_table.DEFAULT_RANK == "calmar"
    for f in TABLE:
        assert (f.proxy is not None) == (f.ranks is not None), f.name
    for f in ranking:
        assert f.direction == figure_table.HIGHER, f.name   # the ranking sorts and the searches maximise
        assert f.proxy.figure in FIGURES and FIGURES[f.proxy.figure].ranks is not None
        odds._figure(f.proxy.figure, scale=1.0)             # a figure the splits can compute (else ValueError)
        assert f.proxy.figure == f.name or f.proxy.note, f.name   # a figure that stands in says why
    assert odds.SAME_ORDER == dict((f.name, (f.proxy.figure, f.proxy.note)) for f in ranking)


def _windows():
    from quorvane_sim.sweep import ranges

    return [ranges.Window("", None, None)]


@pytest.mark.parametrize("name", RANK_FIGURES)
def test_the_ranking_puts_the_better_value_first(name):
    varied = grid.parse(["upGridRate=0.01,0.02,0.03"], {"510880.SH": {"upGridRate": 0.01}}, 5000)
    points = grid.points(varied)
    values = (0.2, 0.1, 0.3)    # the last point is the best, the middle one the worst
    outcomes = dict((n, {"figures": collections.OrderedDict([(name, v)]), "error": None, "reasons": {}})
                    for n, v in enumerate(values))
    table = results_table.Table(varied, points, _windows(), outcomes, name, "raw", walk=False)
    assert [table.rows[n]["point"] for n in table.ranked[""]] == [3, 1, 2]
    assert table.best == 2


def test_the_readme_lists_the_figures_rank_by_takes_in_their_order():
    with io.open(os.path.join(ROOT, "README.md"), encoding="utf-8") as handle:
        text = handle.read()
    part = text.split("* Ranking, `--rank-by`:", 1)[1].split("; the figures and both", 1)[0]
    assert re.findall(r"`([a-z_]+)`", part) == list(RANK_FIGURES)
