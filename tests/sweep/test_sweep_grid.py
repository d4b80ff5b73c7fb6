"""The sweep's own logic, without a cluster: the --vary grammar, the neighbour median and the
ranking it gives, the walk-forward windows and the chaining of the folds."""
import collections
import json

import pytest

from quorvane_sim import app
from quorvane_sim.terminal.market import Market
from quorvane_sim.config import reader, rewrite
from quorvane_sim.config.layout import Layout
from quorvane_sim.sweep import grid, ranges, results_table, tomorrow

NO_OPTUNA = "a search needs optuna, which only the development environment has"


def have_optuna():
    try:
        import optuna  # noqa: F401
    except ImportError:
        return False
    return True

BASE = collections.OrderedDict([
    ("510880.SH", {"name": "红利ETF", "upGridRate": 0.015, "firstBuyGrids": 10, "sellOnlyOneAtLoss": "否"}),
    ("510300.SH", {"name": "沪深300ETF", "upGridRate": 0.02, "firstBuyGrids": 10}),
])


@pytest.mark.parametrize("options, expected", [
    (["upGridRate=0.01:0.03:0.005"], [("upGridRate", [0.01, 0.015, 0.02, 0.025, 0.03])]),
    (["firstBuyGrids=5:20:5"], [("firstBuyGrids", [5, 10, 15, 20])]),
    (["oneGridAmount=1000:2000:300"], [("oneGridAmount", [1000, 1300, 1600, 1900])]),   # the stop need not be hit
    (["upGridRate=0.02:0.02:0.01"], [("upGridRate", [0.02])]),
    (["firstBuyGrids=20,5,10"], [("firstBuyGrids", [5, 10, 20])]),    # numbers in order: neighbours are next values
    (["sellOnlyOneAtLoss=是,否"], [("sellOnlyOneAtLoss", ["是", "否"])]),  # texts keep the order given
    (["sellOnlyOneAtLoss=是，否"], [("sellOnlyOneAtLoss", ["是", "否"])]),  # a full-width comma
    (["510880.SH:upGridRate=0.01,0.02", "510300.SH:upGridRate=0.03"],
     [("510880.SH:upGridRate", [0.01, 0.02]), ("510300.SH:upGridRate", [0.03])]),
    (["planTotalShares=0,1e4"], [("planTotalShares", [0, 10000.0])]),
])
def test_vary_values(options, expected):
    varied = grid.parse(options, BASE, 5000)
    assert [(v.label, v.values) for v in varied] == expected
    for v, (_, values) in zip(varied, expected):
        assert [type(x) for x in v.values] == [type(x) for x in values]


@pytest.mark.parametrize("options, message", [
    (["upGridRat=0.01"], "unknown key upGridRat"),
    (["600000.SH:upGridRate=0.01"], "the configuration does not list 600000.SH"),
    (["upGridRate=0.03:0.01:0.005"], "the range is empty (STOP 0.01 is below START 0.03)"),
    (["upGridRate=0.01:0.03:0"], "the step of a range cannot be 0"),
    (["upGridRate=0.01:0.03:-0.01"], "the step of a range must be above 0"),
    (["upGridRate=0.01:x:0.01"], "is not a range START:STOP:STEP of numbers"),
    (["upGridRate=0.01:0.03"], "is not a range START:STOP:STEP of numbers"),
    (["upGridRate=0.01,,0.02"], "an empty value in the list"),
    (["firstBuyGrids=5,5"], "the list gives 5 twice"),
    (["upGridRate="], "no values after '='"),
    (["upGridRate"], "expected KEY=VALUES"),
    (["upGridRate=0.01", "510880.SH:upGridRate=0.02"], "upGridRate is varied twice"),
    (["upGridRate=0:1000:0.0001"], "the range has 10000001 values, more than the limit of 5000 runs"),
    ([], "give at least one --vary"),
])
def test_vary_refusals(options, message):
    with pytest.raises(grid.GridError) as caught:
        grid.parse(options, BASE, 5000)
    assert message in str(caught.value)


def test_a_point_sets_its_values_in_the_file_and_reads_back_as_a_configuration():
    varied = grid.parse(["upGridRate=0.01,0.015", "510300.SH:firstBuyGrids=5,10.0"], BASE, 5000)
    points = grid.points(varied)
    assert points == [(0, 0), (0, 1), (1, 0), (1, 1)]
    lines = ["%s: %s," % (json.dumps(code), json.dumps(params, ensure_ascii=False)) for code, params in BASE.items()]
    text = "\n".join(lines) + "\n// the user's note\n"
    # point (1, 1): 510880.SH's rate is the file's already; 10.0 is not the file's integer 10
    changes = tomorrow.point_changes(BASE, varied, points[3])
    assert changes == {"510300.SH": {"upGridRate": 0.015, "firstBuyGrids": 10.0}}
    written = rewrite.rewritten(Layout(text), changes)
    assert written == "\n".join([lines[0], lines[1].replace('"upGridRate": 0.02', '"upGridRate": 0.015').replace(
        '"firstBuyGrids": 10}', '"firstBuyGrids": 10.0}')]) + "\n// the user's note\n"
    members = reader.parse(written)
    assert list(members) == ["510880.SH", "510300.SH"]
    assert members["510880.SH"] == BASE["510880.SH"]
    assert members["510300.SH"] == dict(BASE["510300.SH"], upGridRate=0.015, firstBuyGrids=10.0)
    assert isinstance(members["510300.SH"]["firstBuyGrids"], float)
    assert BASE["510300.SH"]["upGridRate"] == 0.02                                     # the base is untouched


# A 3 x 3 grid: a lone spike at (0, 0) among poor neighbours, a plateau around (2, 2).
HAND_MADE = [[9, 0, 1],
             [0, 3, 5],
             [1, 5, 6]]
# The median over each point and its neighbours along the two keys, worked out by hand.
HAND_MEDIANS = [[0, 2.0, 1],
                [2.0, 3, 4.0],
                [1, 4.0, 5]]


def _values(table):
    return dict(((a, b), table[a][b]) for a in range(3) for b in range(3))


def test_the_neighbour_median_ranks_a_plateau_above_a_lone_spike():
    values = _values(HAND_MADE)
    medians = results_table.neighbour_medians(values, (3, 3))
    assert medians == _values(HAND_MEDIANS)
    robust = results_table.order(values, medians, "robust")
    assert robust[:3] == [(2, 2), (1, 2), (2, 1)]      # (1, 2) and (2, 1) tie on median and figure: earlier first
    assert results_table.order(values, medians, "raw")[0] == (0, 0)


def test_a_point_without_a_figure_is_not_ranked_nor_counted_by_its_neighbours():
    values = _values(HAND_MADE)
    values[(1, 1)] = None
    medians = results_table.neighbour_medians(values, (3, 3))
    assert medians[(1, 1)] is None
    assert medians[(1, 2)] == 5          # 5 with 1 and 6: the missing centre is left out
    assert medians[(0, 1)] == 1          # 0 with 9 and 1
    assert (1, 1) not in results_table.order(values, medians, "robust")


def _market(days):
    """Three 5-minute bars on each day, daily bars from the day before the first."""
    intraday, daily = [], [("2022-02-28", 1, 1, 1, 1)]
    for day in days:
        for time in ("09:35", "09:40", "09:45"):
            intraday.append(("%s %s" % (day, time), 1, 1, 1, 1))
        daily.append((day, 1, 1, 1, 1))
    return Market.from_frames({"510880.SH": intraday}, daily={"510880.SH": daily})


DAYS = ["2022-03-01", "2022-03-02", "2022-03-03", "2022-03-04", "2022-03-07", "2022-03-08", "2022-03-09"]


@pytest.mark.parametrize("start, end, k, expected", [
    (None, None, 2, [("2022-03-01", "2022-03-03"), ("2022-03-04", "2022-03-07"), ("2022-03-08", "2022-03-09")]),
    (None, None, 6, [(d, d) for d in DAYS]),
    ("2022-03-02", "2022-03-08", 1, [("2022-03-02", "2022-03-04"), ("2022-03-07", "2022-03-08")]),
    ("2022-03-05", None, 1, [("2022-03-07", "2022-03-08"), ("2022-03-09", "2022-03-09")]),   # a weekend start
])
def test_walk_forward_windows_are_consecutive_trading_days(start, end, k, expected):
    market = _market(DAYS)
    found = ranges.walk_forward(market, k, start, end)
    assert [(w.start, w.end) for w in found] == expected
    assert [w.name for w in found] == ["w%d" % (i + 1) for i in range(k + 1)]
    checked = ranges.check(market, ["510880.SH"], found, walk=True)
    assert sum(w.bars for w in checked) == 3 * len([d for d in DAYS if (start or "") <= d <= (end or "9")])


def test_walk_forward_refuses_windows_without_bars():
    with pytest.raises(app.AppError) as caught:
        ranges.walk_forward(_market(DAYS), 2, "2022-03-08", None)
    assert caught.value.status == 2
    assert str(caught.value) == ("--walk-forward 2 needs 3 windows of at least one trading day each, and the range "
                                 "from 2022-03-08 to the last bar holds 2 trading day(s)")


def _outcome(task_id, **figures):
    return {"id": task_id, "figures": figures or None, "reasons": {}, "errors": 0,
            "error": None if figures else "boom", "console": None, "seconds": {}, "worker": None}


def test_walk_forward_folds_choose_on_one_window_and_chain_the_next():
    varied = grid.parse(["upGridRate=0.01,0.02,0.03"], BASE, 5000)
    points = grid.points(varied)
    windows = [ranges.Window("w%d" % i, None, None) for i in (1, 2, 3)]
    for w, (first, last) in zip(windows, [("a", "b"), ("c", "d"), ("e", "f")]):
        w.first_day, w.last_day = first, last
    # total return by point (rows) and window (columns); buy-and-hold the same for every point of a window.
    returns = [[0.05, 0.01, -0.02],
               [0.02, 0.04, 0.03],
               [None, 0.00, 0.06]]      # point 3 failed on the first window
    held = [0.10, -0.05, 0.02]
    outcomes = {}
    for n in range(3):
        for w in range(3):
            task = n * 3 + w
            r = returns[n][w]
            outcomes[task] = _outcome(task, total_return=r, buy_and_hold=held[w]) if r is not None else _outcome(task)
    table = results_table.Table(varied, points, windows, outcomes, "total_return", "raw", walk=True)
    folds = table.folds["folds"]
    # fold 1 chooses point 1 (0.05 on w1) and is judged on w2; fold 2 chooses point 2 (0.04 on w2), judged on w3.
    assert [(f["point"], f["in_sample"], f["out_of_sample_return"], f["buy_and_hold_return"]) for f in folds] == [
        (1, 0.05, 0.01, -0.05), (2, 0.04, 0.03, 0.02)]
    assert table.folds["chained_return"] == pytest.approx(1.01 * 1.03 - 1)
    assert table.folds["chained_buy_and_hold"] == pytest.approx(0.95 * 1.02 - 1)
    # the best configuration is the choice on the latest window; the failed run is listed and not ranked
    assert table.rows[table.best]["point"] == 3
    assert [row["rank"] for row in table.rows] == [3, 2, 1]
    assert table.errors == [{"point": 3, "window": "w1", "error": "boom"}]
    assert table.rows[2]["failed_runs"] == 1 and table.rows[2]["error"] == "w1: boom"
    assert table.rows[2]["w1_total_return"] is None and table.rows[2]["w1_total_return_neighbour_median"] is None


class _Lines(object):
    def __init__(self):
        self.lines = []

    def write(self, text):
        self.lines.append(text)

    def flush(self):
        pass


def test_the_time_left_comes_from_the_runs_own_times_once_a_few_have_finished(monkeypatch):
    from quorvane_sim.sweep import cluster

    monkeypatch.setattr(cluster, "PROGRESS_EVERY", 0.0)     # a line for every run, whatever the clock says
    stream = _Lines()
    progress = cluster.Progress(20, quiet=False, stream=stream, workers=4)
    # the first run of four workers ends after 30 s of start-up: its time is what counts, not the wait for it
    for done, seconds in enumerate([2.0, 2.0, 5.0, 3.0], 1):
        progress(done, seconds)
    said = "".join(stream.lines).splitlines()
    assert said[:2] == ["sweep: 1/20 runs (5%), estimating the time left", "sweep: 2/20 runs (10%), estimating the "
                                                                            "time left"]
    assert said[2] == "sweep: 3/20 runs (15%), about 13 s left"     # 17 runs of 3 s on average, 4 at a time
    assert said[3] == "sweep: 4/20 runs (20%), about 12 s left"     # 16 runs of 3 s
    assert progress.left(4) == pytest.approx(16 * 3.0 / 4)


# ---- constraints, edges, the search's space ------------------------------------------------

@pytest.mark.parametrize("text, figure, operator, bound", [
    ("max_drawdown>=-0.15", "max_drawdown", ">=", -0.15),
    (" round_trips >= 10 ", "round_trips", ">=", 10.0),
    ("max_drawdown>-15%", "max_drawdown", ">", -0.15),
    ("calmar<3", "calmar", "<", 3.0),
    ("first_buy==3", "first_buy", "==", 3.0),
    ("win_rate<=1e-1", "win_rate", "<=", 0.1),
])
def test_a_constraint_is_a_figure_an_operator_and_a_bound(text, figure, operator, bound):
    found, = results_table.parse_require([text])
    assert (found.figure, found.operator) == (figure, operator) and found.bound == pytest.approx(bound)


@pytest.mark.parametrize("text, message", [
    ("max_drawdown>=", "expected FIGURE>=NUMBER (or <=, >, <, ==)"),
    ("max_drawdown=>-0.1", "expected FIGURE>=NUMBER"),
    ("drawdown>=-0.1", "drawdown is not a figure of a sweep (the figures: total_return, "),
    ("round_trips>=ten", "expected FIGURE>=NUMBER"),
    ("", "expected FIGURE>=NUMBER"),
])
def test_a_constraint_that_does_not_parse_or_names_no_figure(text, message):
    with pytest.raises(results_table.RequireError) as caught:
        results_table.parse_require([text])
    assert message in str(caught.value) and str(caught.value).startswith("--require %r: " % text)


def _single(values, extra=None):
    """A one-range table of a 3 x 3 grid: calmar from ``values`` (None: the run failed), more figures from extra."""
    varied = grid.parse(["upGridRate=0.01,0.02,0.03", "firstBuyGrids=5,10,15"], BASE, 5000)
    points = grid.points(varied)
    window = ranges.Window("", None, None)
    window.first_day, window.last_day = "2022-03-01", "2022-03-31"
    outcomes = {}
    for n, point in enumerate(points):
        value = values[point[0]][point[1]]
        figures = dict({"calmar": value, "round_trips": 10 * n, "max_drawdown": -0.01 * n}, **(extra or {}))
        outcomes[n] = _outcome(n, **figures) if value is not None else _outcome(n)
    return varied, points, [window], outcomes


def test_constraints_drop_points_before_ranking_and_count_what_each_dropped():
    varied, points, windows, outcomes = _single(HAND_MADE)
    constraints = results_table.parse_require(["max_drawdown>=-0.05", "round_trips>=20"])
    table = results_table.Table(varied, points, windows, outcomes, "calmar", "robust", False, constraints=constraints)
    # points 0..8: drawdown -0.01 n drops 6, 7, 8; round trips 10 n drops 0, 1
    assert table.dropped[""] == [("max_drawdown>=-0.05", 3), ("round_trips>=20", 2)]
    assert sorted(table.rows[n]["point"] for n in table.ranked[""]) == [3, 4, 5, 6]
    assert table.rows[0]["not_ranked"] == "fails --require round_trips>=20" and table.rows[0]["rank"] is None
    assert table.rows[8]["not_ranked"] == "fails --require max_drawdown>=-0.05"
    # the medians still count every neighbour: point 6 (2, 0) has the median of 1, 0 and 5
    assert table.rows[6]["calmar_neighbour_median"] == 1
    assert table.best == 5 and not table.met_by_none()       # (1, 2): median 4.0 among the points left


def test_constraints_that_drop_every_point_leave_no_best_and_say_so():
    varied, points, windows, outcomes = _single(HAND_MADE)
    table = results_table.Table(varied, points, windows, outcomes, "calmar", "robust", False,
                          constraints=results_table.parse_require(["round_trips>=1000"]))
    assert table.best is None and table.met_by_none() and table.ranked[""] == []
    assert all(row["rank"] is None and row["not_ranked"] == "fails --require round_trips>=1000" for row in table.rows)


def test_a_point_without_the_ranking_figure_says_why_it_is_not_ranked():
    values = [row[:] for row in HAND_MADE]
    values[1][1] = None
    varied, points, windows, outcomes = _single(values)
    outcomes[0]["figures"]["calmar"] = None
    outcomes[0]["reasons"] = {"calmar": "no drawdown: the daily closes never fell below a former peak"}
    table = results_table.Table(varied, points, windows, outcomes, "calmar", "raw", False)
    assert table.rows[0]["not_ranked"] == "no calmar: no drawdown: the daily closes never fell below a former peak"
    assert table.rows[4]["not_ranked"] == "its run failed"


@pytest.mark.parametrize("best, expected", [
    ((0, 0), [("upGridRate", "lowest", 0.01), ("firstBuyGrids", "lowest", 5)]),
    ((2, 1), [("upGridRate", "highest", 0.03)]),
    ((1, 2), [("firstBuyGrids", "highest", 15)]),
    ((1, 1), []),
])
def test_the_edge_warning_names_the_key_and_the_side(best, expected):
    values = [[0] * 3 for _ in range(3)]
    values[best[0]][best[1]] = 9
    varied, points, windows, outcomes = _single(values)
    table = results_table.Table(varied, points, windows, outcomes, "calmar", "raw", False)
    found = results_table.edges(table)
    assert [(e["key"], e["side"], e["value"]) for e in found] == expected
    text = results_table.edge_text(found)
    if expected:
        key, side, value = expected[0]
        assert text.startswith("the best point lies on an edge of the searched range: %s at its %s value %s" % (
            key, side, json.dumps(value)))
    else:
        assert text == ""


def test_texts_have_no_edge():
    varied = grid.parse(["sellOnlyOneAtLoss=是,否"], BASE, 5000)
    window = ranges.Window("", None, None)
    table = results_table.Table(varied, grid.points(varied), [window], {0: _outcome(0, calmar=2), 1: _outcome(1, calmar=1)},
                          "calmar", "raw", False)
    assert table.best == 0 and results_table.edges(table) == []


def test_the_search_space_keeps_the_grids_values():
    from quorvane_sim.sweep import search

    varied = grid.parse(["upGridRate=0.005:0.03:0.005", "firstBuyGrids=5,10,20", "oneGridAmount=1000:2000:300",
                         "sellOnlyOneAtLoss=是,否"], BASE, 5000)
    keys = [search.Key(v) for v in varied]
    assert [k.kind for k in keys] == ["interval", "categories", "interval", "categories"]
    rate, grids, amount, texts = keys
    # what a sampler's float step gives, with its rounding, lands on the grid's own value
    assert rate.index(0.015000000000000001) == 2 and rate.values[2] == 0.015
    assert rate.index(0.03) == 5 and amount.index(1900) == 3
    assert grids.index(20) == 2 and texts.index("否") == 1
    assert rate.as_dict() == {"key": "upGridRate", "kind": "interval", "low": 0.005, "high": 0.03, "step": 0.005}
    assert amount.as_dict()["step"] == 300


@pytest.mark.skipif(not have_optuna(), reason=NO_OPTUNA)
def test_the_search_space_as_optuna_distributions():
    from optuna import distributions
    from quorvane_sim.sweep import search

    varied = grid.parse(["upGridRate=0.005:0.03:0.005", "firstBuyGrids=5:20:5", "sellOnlyOneAtLoss=是,否"], BASE, 5000)
    rate, grids, texts = [search.Key(v).distribution() for v in varied]
    assert rate == distributions.FloatDistribution(0.005, 0.03, step=0.005)
    assert grids == distributions.IntDistribution(5, 20, step=5)
    assert texts == distributions.CategoricalDistribution(["是", "否"])


@pytest.mark.parametrize("values, front", [
    ([(1, 1), (2, 0), (0, 2), (1, 0), (0.5, 0.5)], [1, 2, 3]),       # (1, 0) and (0.5, 0.5) are beaten
    ([(1, 1), (1, 1)], [1, 2]),                                       # equals beat nobody
    ([(3, -0.1), (2, -0.05), (2, -0.2), (1, -0.05)], [1, 2]),
])
def test_the_pareto_front_holds_the_points_no_other_beats_on_both(values, front):
    from quorvane_sim.sweep import search

    class Trial(object):
        def __init__(self, number, values):
            self.number, self.values = number, values

    class Study(object):
        trials = [Trial(n, list(v)) for n, v in enumerate(values)] + [Trial(len(values), None)]

    assert search._front(Study(), ["calmar", "max_drawdown"]) == front
