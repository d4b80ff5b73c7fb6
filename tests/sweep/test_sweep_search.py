"""Searches (--search tpe, nsga2) against the grid of the same small space, on two local workers: the
search finds a point among the grid's best in fewer runs, every trial's figures are those of a separate
back-test of its configuration, the same seed gives the same trials and table whatever the workers,
nsga2's front holds no beaten point; and constraints that drop every point."""
import io
import os

import pytest

from tests.support.cli import read_json, read_text, write_config
from tests.support.sweep import NO_DASK, backtests, finish, have_dask, rows_of, sweep_command

try:
    import optuna  # noqa: F401
    HAVE_OPTUNA = True
except ImportError:
    HAVE_OPTUNA = False

pytestmark = [pytest.mark.skipif(not have_dask(), reason=NO_DASK),
              pytest.mark.skipif(not HAVE_OPTUNA, reason="a search needs optuna, which only the development "
                                                         "environment has")]

START, END = "2022-03-01", "2022-03-18"
# 6 x 4 x 2 = 48 points
SPACE = ["--vary", "upGridRate=0.004:0.014:0.002", "--vary", "firstBuyGrids=3,5,7,9",
         "--vary", "downGridRate=0.006,0.01"]
KEYS = ("upGridRate", "firstBuyGrids", "downGridRate")
FIGURES = ("total_return", "annualised_return", "max_drawdown", "buy_and_hold", "excess_return", "fees",
           "round_trips", "win_rate", "final_equity", "calmar", "sharpe", "sortino", "return_on_peak_capital",
           "buy_and_hold_capital_used", "excess_return_capital_used", "peak_capital")
TRIALS = "20"


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("searches")


@pytest.fixture(scope="module")
def base(folder):
    return write_config(folder / "grid.txt")


def _sweep(folder, base, name, extra, workers="2"):
    child = sweep_command(["--config", base, "--out", str(folder / name), "--workers", workers, "--no-charts",
                           "--start", START, "--end", END] + SPACE + list(extra), folder)
    status, out, err = finish(child)
    return status, out, err, folder / name


@pytest.fixture(scope="module")
def whole_grid(folder, base):
    status, _, err, out = _sweep(folder, base, "grid", ["--ranking", "raw"])
    assert status == 0, err
    return rows_of(out)


@pytest.fixture(scope="module")
def tpe(folder, base):
    status, out, err, where = _sweep(folder, base, "tpe", ["--search", "tpe", "--trials", TRIALS, "--seed", "11",
                                                           "--batch", "4"])
    assert status == 0, err
    return {"out": out, "err": err, "folder": where}


def _key(row):
    return tuple(row[k] for k in KEYS)


def test_tpe_finds_a_point_among_the_grids_best_five_in_fewer_runs(whole_grid, tpe):
    grid_document, grid_rows = whole_grid
    document, rows = rows_of(tpe["folder"])
    best_five = sorted(grid_rows, key=lambda r: -r["calmar"])[:5]
    found = max(rows, key=lambda r: r["calmar"])
    assert _key(found) in [_key(r) for r in best_five]
    assert document["runs"] < grid_document["runs"] == 48
    assert document["search"]["sampler"] == "tpe" and document["search"]["trials"] == int(TRIALS)
    assert len(document["search"]["trial_list"]) == int(TRIALS)
    assert document["points"] == len(rows) == len(set(r["point"] for r in rows)) <= int(TRIALS)
    # the table of a search is the grid's table for the points it tried: the same point numbers and figures
    by_point = dict((r["point"], r) for r in grid_rows)
    for row in rows:
        assert _key(by_point[row["point"]]) == _key(row)
        assert dict((f, row[f]) for f in FIGURES) == dict((f, by_point[row["point"]][f]) for f in FIGURES)
    assert "tpe search: %s trials, %d of the 48 points tried" % (TRIALS, len(rows)) in tpe["out"]


def test_every_trial_gives_the_figures_of_a_separate_backtest_of_its_configuration(folder, tpe):
    document, rows = rows_of(tpe["folder"])
    picked = [rows[0], rows[len(rows) // 2], rows[-1]]
    configs = []
    for row in picked:
        configs.append(write_config(folder / ("trial-%d.txt" % row["point"]), upGridRate=row["upGridRate"],
                                    firstBuyGrids=row["firstBuyGrids"], downGridRate=row["downGridRate"]))
    for row, (summary, _) in zip(picked, backtests(configs, START, END, folder)):
        expected = {"total_return": summary.result.total_return,
                    "max_drawdown": summary.result.max_drawdown.depth,
                    "calmar": summary.risk.grid.calmar, "sharpe": summary.risk.grid.sharpe,
                    "return_on_peak_capital": summary.capital.return_on_peak_capital,
                    "excess_return_capital_used": summary.buy_and_hold_capital_used.excess_return,
                    "round_trips": summary.round_trips.count, "final_equity": summary.result.final_equity}
        assert dict((k, row[k]) for k in expected) == expected, row["point"]


def test_the_same_seed_gives_the_same_trials_and_table_on_other_workers(folder, base, tpe):
    status, _, err, again = _sweep(folder, base, "tpe-again", ["--search", "tpe", "--trials", TRIALS, "--seed", "11",
                                                               "--batch", "4"], workers="1")
    assert status == 0, err
    with io.open(str(tpe["folder"] / "sweep.csv"), "rb") as first, io.open(str(again / "sweep.csv"), "rb") as second:
        assert first.read() == second.read()
    assert read_json(again / "sweep.json")["search"]["trial_list"] == \
        read_json(tpe["folder"] / "sweep.json")["search"]["trial_list"]


def test_nsga2s_front_holds_no_beaten_point_and_every_other_is_beaten(folder, base):
    status, out, err, where = _sweep(folder, base, "nsga2", ["--search", "nsga2", "--objectives",
                                                             "calmar,max_drawdown", "--trials", TRIALS, "--seed", "4"])
    assert status == 0, err
    document, rows = rows_of(where)
    front = set(document["search"]["pareto_front"])
    done = [r for r in rows if r["calmar"] is not None]

    def beats(a, b):
        return a["calmar"] >= b["calmar"] and a["max_drawdown"] >= b["max_drawdown"] and (
            a["calmar"] > b["calmar"] or a["max_drawdown"] > b["max_drawdown"])

    assert front
    for row in done:
        beaten = any(beats(other, row) for other in done)
        assert beaten == (row["point"] not in front), row["point"]
    # the chosen point is on the front, the best of it by the ranking figure; each front point links to its figures
    assert document["best"]["point"] in front
    html = read_text(where / "sweep.html")
    for point in front:
        assert 'href="#front-%d"' % point in html and 'id="front-%d"' % point in html
    assert "Pareto front of Calmar ratio and max drawdown: %d point(s)" % len(front) in out


def test_constraints_that_drop_every_point_still_write_the_table(folder, base):
    status, out, err, where = _sweep(folder, base, "none-met", ["--require", "round_trips>=100000", "--vary",
                                                                "sellOnlyOneAtLoss=是,否", "--max-runs", "200"])
    assert status == 3, err
    assert err.splitlines()[-1].startswith("python -m quorvane_sim: error: no point met the constraints "
                                           "(--require round_trips>=100000); the table is written: ")
    document, rows = rows_of(where)
    assert len(rows) == 96 and all(r["rank"] is None for r in rows)
    assert document["best"] is None and document["constraints"]["met_by_none"] is True
    assert document["constraints"]["dropped"]["range"] == {"round_trips>=100000": 96}
    assert (where / "sweep.csv").is_file() and not (where / "best_config.txt").exists()
    assert "No point met the constraints" in read_text(where / "sweep.html")
    assert "no point met the constraints: nothing was ranked" in out
    assert not os.path.exists(str(where / "best"))
