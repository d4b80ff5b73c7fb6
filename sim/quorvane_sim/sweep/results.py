"""The table of a sweep (one row per point, the figures of each range), its ranking by the
neighbour median, the walk-forward folds, and the files sweep.csv, sweep.json, best_config.txt."""
import collections
import csv
import io
import json
import statistics

from . import grid, work

# Figures a sweep can rank by; for every one of them more is better (a drawdown is a negative depth).
RANK_FIGURES = ("total_return", "annualised_return", "excess_return", "max_drawdown", "win_rate", "final_equity")
RANKINGS = ("robust", "raw")
MEDIAN_SUFFIX = "_neighbour_median"
CSV_ENCODING = "utf-8-sig"


def neighbour_medians(values, shape):
    """{point: median of the figure over the point and its neighbours (one step along each key)}.
    values: {point (index tuple): figure or None}; a point without a figure gets None, and a
    neighbour without one is left out of its neighbours' medians."""
    found = {}
    for point, value in values.items():
        if value is None:
            found[point] = None
            continue
        around = [values.get(other) for other in grid.neighbours(point, shape)]
        found[point] = statistics.median([value] + [v for v in around if v is not None])
    return found


def order(values, medians, ranking):
    """Points with a figure, best first: by the neighbour median (robust) or the figure itself (raw);
    ties go to the higher figure, then to the earlier point."""
    ranked = [p for p, v in values.items() if v is not None]
    if ranking == "robust":
        key = lambda p: (-medians[p], -values[p], p)  # noqa: E731
    else:
        key = lambda p: (-values[p], p)  # noqa: E731
    return sorted(ranked, key=key)


class Table(object):
    """The outcome of a sweep. rows: one OrderedDict per point (columns of sweep.csv); points: the
    index tuples in the same order; windows; ranked: {window name: [row positions, best first]} of
    the ranking windows; best: the row position of the chosen point (None if no point ranked)."""

    def __init__(self, varied, points, windows, outcomes, rank_by, ranking, walk):
        self.varied = varied
        self.points = points
        self.windows = windows
        self.rank_by = rank_by
        self.ranking = ranking
        self.walk = walk
        self.shape = tuple(len(v.values) for v in varied)
        self.outcomes = outcomes
        self.errors = []
        self.ranking_windows = [w for w in windows if w.name in ("", "train") or walk]
        self.rows = [self._row(n, point) for n, point in enumerate(points)]
        self.ranked = {}
        self.medians = {}
        for window in self.ranking_windows:
            self._rank(window)
        decider = self.ranking_windows[-1]
        ranked = self.ranked[decider.name]
        for place, n in enumerate(ranked):
            self.rows[n]["rank"] = place + 1
        self.decider = decider
        self.best = ranked[0] if ranked else None
        self.folds = self._folds() if walk else None

    def task_id(self, n, w):
        return n * len(self.windows) + w

    def _row(self, n, point):
        row = collections.OrderedDict()
        row["point"] = n + 1
        row.update(grid.values_of(self.varied, point))
        row["rank"] = None
        for window in self.ranking_windows:
            row[window.prefix + self.rank_by + MEDIAN_SUFFIX] = None
        errors, first = 0, None
        for w, window in enumerate(self.windows):
            outcome = self.outcomes[self.task_id(n, w)]
            got = outcome["figures"] or {}
            for name in work.FIGURES:
                row[window.prefix + name] = got.get(name)
            if outcome["error"]:
                errors += 1
                text = outcome["error"] if not window.name else "%s: %s" % (window.name, outcome["error"])
                first = first or text
                self.errors.append({"point": n + 1, "window": window.name or "range", "error": outcome["error"]})
        row["failed_runs"] = errors
        row["error"] = first
        return row

    def value(self, n, window, name=None):
        """The figure of row n on the window, None when that run failed or raised."""
        outcome = self.outcomes[self.task_id(n, self.windows.index(window))]
        if outcome["error"] or outcome["figures"] is None:
            return None
        return outcome["figures"].get(name or self.rank_by)

    def _rank(self, window):
        values = dict((point, self.value(n, window)) for n, point in enumerate(self.points))
        medians = neighbour_medians(values, self.shape)
        column = window.prefix + self.rank_by + MEDIAN_SUFFIX
        positions = dict((point, n) for n, point in enumerate(self.points))
        for n, point in enumerate(self.points):
            self.rows[n][column] = medians[point]
        self.medians[window.name] = dict((positions[p], m) for p, m in medians.items())
        self.ranked[window.name] = [positions[p] for p in order(values, medians, self.ranking)]

    def _folds(self):
        """Fold i chooses on window i and is judged on window i+1; the out-of-sample returns chained."""
        folds = []
        chained, held = 1.0, 1.0
        for i in range(len(self.windows) - 1):
            train, test = self.windows[i], self.windows[i + 1]
            ranked = self.ranked[train.name]
            chosen = ranked[0] if ranked else None
            fold = collections.OrderedDict([
                ("fold", i + 1), ("choose_on", train.span), ("judge_on", test.span),
                ("point", chosen + 1 if chosen is not None else None),
                ("values", grid.values_of(self.varied, self.points[chosen]) if chosen is not None else None),
                ("in_sample", self.value(chosen, train) if chosen is not None else None),
                ("in_sample_median", self.medians[train.name][chosen] if chosen is not None else None),
                ("out_of_sample", self.value(chosen, test) if chosen is not None else None),
                ("out_of_sample_return", self.value(chosen, test, "total_return") if chosen is not None else None),
                ("buy_and_hold_return", self.value(chosen, test, "buy_and_hold") if chosen is not None else None),
            ])
            folds.append(fold)
            if chained is not None and fold["out_of_sample_return"] is not None:
                chained *= 1.0 + fold["out_of_sample_return"]
            else:
                chained = None
            if held is not None and fold["buy_and_hold_return"] is not None:
                held *= 1.0 + fold["buy_and_hold_return"]
            else:
                held = None
        return {"folds": folds, "chained_return": chained - 1.0 if chained is not None else None,
                "chained_buy_and_hold": held - 1.0 if held is not None else None}

    def columns(self):
        return list(self.rows[0]) if self.rows else []


def write_csv(path, table):
    columns = table.columns()
    with io.open(path, "w", encoding=CSV_ENCODING, newline="") as handle:
        out = csv.writer(handle)
        out.writerow(columns)
        for row in table.rows:
            out.writerow(["" if row[c] is None else row[c] for c in columns])


def write_json(path, document):
    with io.open(path, "w", encoding="utf-8") as handle:
        handle.write(json.dumps(document, ensure_ascii=False, indent=2, default=_json_default))
        handle.write("\n")


def _json_default(value):
    if hasattr(value, "item"):
        return value.item()
    raise TypeError("cannot write %r as JSON" % (value,))
