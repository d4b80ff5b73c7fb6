"""The odds of a sweep's own choice (sweep/odds.py): the drawdown and Calmar of a set of blocks from the
blocks' summaries equal those of the path of its days; the robust choice of the splits is the sweep's
ranking; the sweep's table with a real edge among noise gives a PBO near 0, and the numbers are ready for
sweep.json."""
import collections
import json
import math

import numpy as np
import pandas as pd
import pytest

from quorvane_sim.report import risk
from quorvane_sim.sweep import grid, odds, overfit, ranges, results_table, sweep_page

BASE = collections.OrderedDict([("510880.SH", {"upGridRate": 0.015, "firstBuyGrids": 10})])


@pytest.mark.parametrize("name", ["calmar", "max_drawdown"])
def test_a_drawdown_from_the_blocks_summaries_is_that_of_the_days(name):
    returns = np.random.RandomState(7).normal(0.0005, 0.012, size=(96, 6))
    returns[:, 5] = 0.001                                        # a column that never falls
    figure = odds._figure(name)
    fast = overfit.pbo(returns, blocks=8, figure=figure)
    slow = overfit.pbo(returns, blocks=8, figure=lambda days: figure(days))   # the path of each set's days
    assert fast.winners == slow.winners and fast.oos_ranks == slow.oos_ranks and fast.pbo == slow.pbo
    for a, b in zip(fast.is_figures + fast.oos_figures, slow.is_figures + slow.oos_figures):
        assert (a is None and b is None) or a == pytest.approx(b, rel=1e-9, abs=1e-15)


def test_the_column_figures_are_the_reports():
    returns = np.random.RandomState(3).normal(0.0004, 0.01, size=(60, 4))
    for j in range(4):
        series = pd.Series(returns[:, j])
        assert risk.columns_calmar(returns)[j] == pytest.approx(risk.calmar(series), rel=1e-12)
        assert risk.columns_max_drawdown(returns)[j] == pytest.approx(risk.max_drawdown(series), rel=1e-12)
        assert risk.columns_sortino(returns)[j] == pytest.approx(risk.sortino(series), rel=1e-12)
        assert odds._figure("sortino")(returns)[j] == pytest.approx(risk.sortino(series), rel=1e-12)
    flat = np.full((10, 1), 0.001)
    assert math.isnan(risk.columns_calmar(flat)[0]) and risk.calmar(pd.Series(flat[:, 0])) is None


@pytest.mark.parametrize("ranking", ["robust", "raw"])
def test_the_splits_choose_as_the_sweep_ranks(ranking):
    """On every row of figures, ranking_choice picks what results_table.order picks: the points without a figure
    (NaN) left out of the medians, the points that fail a constraint counted in their neighbours' medians but
    never chosen."""
    shape = (3, 4)
    points = [(a, b) for a in range(3) for b in range(4) if (a, b) != (1, 1)]   # one point not tried
    dropped = {(0, 1), (1, 2), (2, 3)}                                             # fail a --require
    competing = [j for j, p in enumerate(points) if p not in dropped]
    choose = odds.ranking_choice(points, shape, ranking, competing)
    rng = np.random.RandomState(5)
    inside = rng.randint(0, 4, size=(400, len(points))).astype(float)        # small integers: many ties
    inside[rng.rand(*inside.shape) < 0.2] = np.nan                            # no figure on those days
    chosen = choose(inside)
    for row, column in zip(inside, chosen):
        values = dict((p, None if math.isnan(v) else v) for p, v in zip(points, row))
        medians = results_table.neighbour_medians(values, shape)
        eligible = set(points) - dropped
        expected = results_table.order(values, medians, ranking, eligible)
        assert points[column] == (expected[0] if expected else points[competing[0]])
    # the dropped points change the choice through the medians: left out, the replay chooses otherwise
    alone = odds.ranking_choice([points[j] for j in competing], shape, ranking)(inside[:, competing])
    if ranking == "robust":
        assert any(points[c] != points[competing[a]] for c, a in zip(chosen, alone))
    else:
        assert all(points[c] == points[competing[a]] for c, a in zip(chosen, alone))


def _table(returns, days, ranking="raw", tried=None):
    """A one-range table of a 3 x 3 grid whose runs sent back these daily returns (days x 9); tried: the points
    a search ran (default: every one)."""
    varied = grid.parse(["upGridRate=0.01,0.02,0.03", "firstBuyGrids=5,10,15"], BASE, 5000)
    points = [p for p in grid.points(varied) if tried is None or p in tried]
    window = ranges.Window("", None, None)
    window.first_day, window.last_day = str(days[0].date()), str(days[-1].date())
    keys = [int(d.strftime("%Y%m%d")) for d in days]
    outcomes = {}
    for n in range(len(points)):
        equity = 100000.0 * np.cumprod(1.0 + returns[:, n])
        series = pd.Series(returns[:, n])
        outcomes[n] = {"figures": {"calmar": risk.calmar(series), "sharpe": risk.sharpe(series),
                                   "peak_capital": 50000.0},
                       "reasons": {}, "error": None, "errors": 0, "seconds": {}, "initial_cash": 100000.0,
                       "closes": (keys, equity.tolist())}
    return results_table.Table(varied, points, [window], outcomes, "calmar", ranking, False)


@pytest.mark.parametrize("tried, fell_back", [
    ([(0, 0), (1, 1), (2, 2), (0, 2)], True),        # a search that ran no two neighbouring points
    ([(0, 0), (0, 1), (2, 2)], False),               # two neighbours: their medians are theirs together
    (None, False),
])
def test_a_neighbour_ranking_without_neighbours_says_it_fell_back_to_the_raw_figure(tried, fell_back):
    days = pd.bdate_range("2022-01-03", periods=60)
    table = _table(np.random.RandomState(2).normal(0.0, 0.01, size=(60, 9)), days, "robust", tried)
    assert table.fell_back() == fell_back
    text = sweep_page._ranking_text(table)
    assert ("the neighbour ranking fell back to the raw figure" in text) == fell_back
    if fell_back:
        assert table.neighbours_with_figures(table.best) == 0
        assert [table.rows[n]["point"] for n in table.ranked[""]] == [
            table.rows[n]["point"] for n in sorted(range(len(table.points)), key=lambda n: (
                -table.value(n, table.windows[0]), table.points[n]))]     # the raw figure's order


def test_a_real_edge_among_noise_has_low_odds_of_overfitting_and_the_numbers_fit_in_json():
    days = pd.bdate_range("2022-01-03", periods=320)
    returns = np.random.RandomState(11).normal(0.0, 0.01, size=(320, 9))
    returns[:, 4] += 0.004                                     # the middle point has a real edge
    table = _table(returns, days)
    assert table.best == 4
    found = odds.assess(table, 16, 9)
    assert found["figure"] == "calmar" and found["candidates"] == 9 and found["trials"] == 9
    assert found["pbo"]["pbo"] < 0.05
    assert sum(found["pbo"]["relative_rank_bins"]) == found["pbo"]["splits"] == 12870
    assert "winners" not in found["pbo"] and "logits" not in found["pbo"]   # the splits' lists stay out
    assert found["deflated_sharpe"]["trials"] == 9 and found["deflated_sharpe"]["deflated_sharpe"] > 0.95
    assert found["verdict"]["key"] == "sound"
    json.dumps(found, allow_nan=False)


def test_points_of_pure_noise_are_a_coin_toss():
    days = pd.bdate_range("2022-01-03", periods=320)
    returns = np.random.RandomState(2).normal(0.0, 0.01, size=(320, 9))
    found = odds.assess(_table(returns, days), 16, 9)
    assert 0.2 < found["pbo"]["pbo"] < 0.8
    assert found["deflated_sharpe"]["deflated_sharpe"] < 0.95
