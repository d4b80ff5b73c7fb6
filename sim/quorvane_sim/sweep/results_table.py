"""The table of a sweep (one row per point, the figures of each range), the constraints that drop
points before ranking (--require), its ranking by the neighbour median, the walk-forward folds, and
the files sweep.csv, sweep.json, best_config.txt."""
import collections
import csv
import json
import re
import statistics

from .. import clean_text, safe_files
from . import grid
from .figure_table import FIGURES
from ..i18n import N_, Text, _

RANKINGS = ("robust", "raw")
MEDIAN_SUFFIX = "_neighbour_median"
CSV_ENCODING = "utf-8-sig"

# --require FIGURE OP NUMBER: the operators, longest first so that ">=" is not read as ">".
OPERATORS = collections.OrderedDict([
    (">=", lambda a, b: a >= b), ("<=", lambda a, b: a <= b), ("==", lambda a, b: a == b),
    (">", lambda a, b: a > b), ("<", lambda a, b: a < b), ("=", lambda a, b: a == b),
])
_REQUIRE = re.compile(r"^\s*([A-Za-z_][A-Za-z0-9_]*)\s*(>=|<=|==|>|<|=)\s*([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)"
                      r"\s*(%?)\s*$")


class RequireError(ValueError):
    """A --require that cannot be used; the message names it."""


class Constraint(object):
    """One --require: the figure, its operator and bound; ``text`` as given."""

    def __init__(self, text, figure, operator, bound):
        self.text = text
        self.figure = figure
        self.operator = operator
        self.bound = bound

    def holds(self, figures):
        """Whether a run's figures meet it; a run without the figure does not."""
        value = (figures or {}).get(self.figure)
        return value is not None and OPERATORS[self.operator](value, self.bound)

    def as_dict(self):
        return collections.OrderedDict([("require", self.text), ("figure", self.figure),
                                        ("operator", self.operator), ("bound", self.bound)])


def parse_require(texts):
    """The Constraints of the --require options (FIGURE>=NUMBER, <=, >, <, ==; a number may end in %)."""
    found = []
    for text in texts or ():
        match = _REQUIRE.match(text)
        if not match:
            raise RequireError(_("--require %r: expected FIGURE>=NUMBER (or <=, >, <, ==), e.g. "
                               "\"max_drawdown>=-0.15\" or \"round_trips>=10\"") % text)
        figure, operator, number, percent = match.groups()
        if figure not in FIGURES:
            raise RequireError(_("--require %r: %s is not a figure of a sweep (the figures: %s)")
                               % (text, figure, ", ".join(FIGURES)))
        bound = float(number) / (100.0 if percent else 1.0)
        found.append(Constraint(text.strip(), figure, operator, bound))
    return found


def neighbour_medians(values, shape):
    """{point: median of the figure over the point and its neighbours (one step along each key)}.
    values: {point (index tuple): figure or None}; a point without a figure gets None, and a
    neighbour without one (or not tried, in a search) is left out of its neighbours' medians."""
    found = {}
    for point, value in values.items():
        if value is None:
            found[point] = None
            continue
        around = [values.get(other) for other in grid.neighbours(point, shape)]
        found[point] = statistics.median([value] + [v for v in around if v is not None])
    return found


def order(values, medians, ranking, eligible=None):
    """Points with a figure (and in ``eligible``, when given), best first: by the neighbour median
    (robust) or the figure itself (raw); ties go to the higher figure, then to the earlier point."""
    ranked = [p for p, v in values.items() if v is not None and (eligible is None or p in eligible)]
    if ranking == "robust":
        key = lambda p: (-medians[p], -values[p], p)  # noqa: E731
    else:
        key = lambda p: (-values[p], p)  # noqa: E731
    return sorted(ranked, key=key)


def point_number(point, shape):
    """The number of a point in the grid (1 for the first), its position in grid.points()."""
    number = 0
    for index, size in zip(point, shape):
        number = number * size + index
    return number + 1


class Table(object):
    """The outcome of a sweep. rows: one OrderedDict per point (columns of sweep.csv); points: the
    index tuples in the same order (every point of the grid, or those a search tried); windows;
    ranked: {window name: [row positions, best first]} of the ranking windows, among the points that
    meet the constraints; best: the row position of the chosen point (None if no point ranked);
    dropped: {window name: [(constraint, points it dropped)]}; trials: {row position: the first trial
    that tried it} for a search (None for a grid)."""

    def __init__(self, varied, points, windows, outcomes, rank_by, ranking, walk, constraints=(), trials=None,
                 chooser=None):
        self.varied = varied
        self.points = points
        self.windows = windows
        self.rank_by = rank_by
        self.ranking = ranking
        self.walk = walk
        self.constraints = list(constraints)
        self.trials = trials
        self.shape = tuple(len(v.values) for v in varied)
        self.outcomes = outcomes
        self.position = dict((point, n) for n, point in enumerate(points))
        self.errors = []
        self.ranking_windows = [w for w in windows if w.name in ("", "train") or walk]
        self.rows = [self._row(n, point) for n, point in enumerate(points)]
        self.ranked = {}
        self.medians = {}
        self.dropped = collections.OrderedDict()
        self.not_ranked = {}
        for window in self.ranking_windows:
            self._rank(window)
        decider = self.ranking_windows[-1]
        ranked = self.ranked[decider.name]
        for place, n in enumerate(ranked):
            self.rows[n]["rank"] = place + 1
        for n, row in enumerate(self.rows):
            row["not_ranked"] = self.not_ranked.get((decider.name, n))
        self.decider = decider
        self.chooser = chooser
        candidates = self.chosen_from()
        self.best = candidates[0] if candidates else None
        self.folds = self._folds() if walk else None

    def chosen_from(self):
        """The row positions the best point is chosen among, best first: those ranked on the deciding
        range (the constraints met), and for a search with a Pareto front those on it."""
        return [n for n in self.ranked[self.decider.name] if self.chooser is None or self.chooser(n)]

    def task_id(self, n, w):
        return n * len(self.windows) + w

    def _row(self, n, point):
        row = collections.OrderedDict()
        row["point"] = point_number(point, self.shape)
        if self.trials is not None:
            row["trial"] = self.trials[n]
        row.update(grid.values_of(self.varied, point))
        row["rank"] = None
        for window in self.ranking_windows:
            row[window.prefix + self.rank_by + MEDIAN_SUFFIX] = None
        errors, first = 0, None
        for w, window in enumerate(self.windows):
            outcome = self.outcomes[self.task_id(n, w)]
            got = outcome["figures"] or {}
            for name in FIGURES:
                row[window.prefix + name] = got.get(name)
            if outcome["error"]:
                errors += 1
                text = outcome["error"] if not window.name else "%s: %s" % (window.name, outcome["error"])
                first = first or text
                self.errors.append({"point": row["point"], "window": window.key,
                                    "error": outcome["error"]})
        row["failed_runs"] = errors
        row["error"] = first
        return row

    def outcome(self, n, window):
        return self.outcomes[self.task_id(n, self.windows.index(window))]

    def value(self, n, window, name=None):
        """The figure of row n on the window, None when that run failed or raised."""
        outcome = self.outcome(n, window)
        if outcome["error"] or outcome["figures"] is None:
            return None
        return outcome["figures"].get(name or self.rank_by)

    def at(self, point):
        """The row position of a point (an index tuple), None when a search did not try it."""
        return self.position.get(tuple(point))

    def _rank(self, window):
        values = dict((point, self.value(n, window)) for n, point in enumerate(self.points))
        medians = neighbour_medians(values, self.shape)
        column = window.prefix + self.rank_by + MEDIAN_SUFFIX
        for n, point in enumerate(self.points):
            self.rows[n][column] = medians[point]
        self.medians[window.name] = dict((self.position[p], m) for p, m in medians.items())
        eligible = set()
        counts = collections.OrderedDict((c.text, 0) for c in self.constraints)
        for n, point in enumerate(self.points):
            outcome = self.outcome(n, window)
            failed = [c for c in self.constraints if not c.holds(outcome["figures"])]
            for c in failed:
                counts[c.text] += 1
            reason = self._why_not(outcome, values[point], failed)
            if reason is None:
                eligible.add(point)
            else:
                self.not_ranked[(window.name, n)] = reason
        self.dropped[window.name] = list(counts.items())
        self.ranked[window.name] = [self.position[p] for p in order(values, medians, self.ranking, eligible)]

    def _why_not(self, outcome, value, failed):
        if outcome["error"] or outcome["figures"] is None:
            return "its run failed"
        if value is None:
            why = (outcome.get("reasons") or {}).get(self.rank_by)
            return "no %s%s" % (self.rank_by, ": " + why if why else "")
        if failed:
            return "fails --require %s" % failed[0].text
        return None

    def neighbours_with_figures(self, n, window=None):
        """How many of row n's neighbours in the grid have the figure on the window (the deciding one by
        default): the others are not in its median."""
        window = window or self.decider
        return len([q for q in grid.neighbours(self.points[n], self.shape)
                    if self.at(q) is not None and self.value(self.at(q), window) is not None])

    def fell_back(self):
        """The neighbour ranking fell back to the raw figure: it ranks by the median, and no ranked point has
        a neighbour with the figure, so every median is the point's own figure (a search that tried no two
        neighbouring points)."""
        ranked = self.ranked[self.decider.name]
        return self.ranking == "robust" and bool(ranked) and not any(
            self.neighbours_with_figures(n) for n in ranked)

    def met_by_none(self):
        """The constraints left no point to rank, though some runs gave the figure."""
        return bool(self.constraints) and self.best is None and any(
            self.value(n, self.decider) is not None for n in range(len(self.points)))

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
                ("point", self.rows[chosen]["point"] if chosen is not None else None),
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
    """The table as a CSV file for spreadsheets: a text cell a spreadsheet would evaluate as a formula
    gets a leading apostrophe, numbers stay numbers."""
    columns = table.columns()
    with safe_files.replacing(path, "w", encoding=CSV_ENCODING, newline="") as handle:
        out = csv.writer(handle)
        out.writerow([clean_text.spreadsheet_cell(c) for c in columns])
        for row in table.rows:
            out.writerow(["" if row[c] is None else clean_text.spreadsheet_cell(row[c]) for c in columns])


def write_json(path, document):
    safe_files.write_json(path, document, default=_json_default)


def write_bytes(path, data):
    """A file of the sweep's folder that is made whole in memory (best_config.txt, daily_returns.csv.gz)."""
    safe_files.write_bytes(path, data)


def _json_default(value):
    if hasattr(value, "item"):
        return value.item()
    raise TypeError("cannot write %r as JSON" % (value,))


def edges(table):
    """Where the chosen point lies on an edge of the searched range: for each key of two or more numbers
    whose chosen value is the lowest or the highest searched, {key, side ("lowest" or "highest"), value,
    low, high}."""
    if table.best is None:
        return []
    found = []
    point = table.points[table.best]
    for v, index in zip(table.varied, point):
        numbers = [x for x in v.values if isinstance(x, (int, float)) and not isinstance(x, bool)]
        if len(v.values) < 2 or len(numbers) != len(v.values):
            continue
        side = "lowest" if index == 0 else "highest" if index == len(v.values) - 1 else None
        if side is not None:
            found.append(collections.OrderedDict([("key", v.label), ("side", side), ("value", v.values[index]),
                                                  ("low", v.values[0]), ("high", v.values[-1])]))
    return found


def edge_text(found):
    """The warning about edges, in one sentence ('' when the chosen point lies inside the range)."""
    if not found:
        return ""
    parts = [Text(EDGE_SIDES[e["side"]], (e["key"], _number(e["value"]), _number(e["low"]), _number(e["high"])))
             for e in found]
    return Text(N_("the best point lies on an edge of the searched range: %s; the best grid may lie beyond it, so "
                   "widen the range there"), (_joined(parts),))


EDGE_SIDES = {"lowest": N_("%s at its lowest value %s (searched %s to %s)"),
              "highest": N_("%s at its highest value %s (searched %s to %s)")}


def _joined(parts):
    """Texts joined by '; ' (each shown in the reader's language)."""
    return Text("; ".join(["%s"] * len(parts)), tuple(parts))


def _number(value):
    return json.dumps(value)
