"""The odds that a sweep's choice is overfit (overfit.assess, on what the sweep ran): the daily returns
of every candidate point on the ranking range (the equity at each day's close, sent back by the
workers), split by combinatorially symmetric cross-validation and chosen on as the sweep chooses (by
its figure, through the neighbour median when it ranks by that, among the points that meet the
constraints); the deflated Sharpe ratio of the chosen point given every point tried; the rank
correlation between the train and the test figures, or each walk-forward fold's out-of-sample rank of
its choice; and the verdict, in one sentence."""
import collections
import gzip
import io
import warnings

import numpy as np
import pandas as pd

from ..report import risk
from . import grid, overfit
from .figure_table import FIGURES, RANK_FIGURES
from ..i18n import N_, Text

RANK_BINS = 20   # bins of the relative out-of-sample rank of the in-sample winners, from worst to best

# The figure the splits rank by, for each figure a sweep ranks by (the table of figures' proxy): the figure
# itself where the daily returns give it on any set of days; else the one that orders the points as it does on
# the same days.
SAME_ORDER = dict((name, tuple(FIGURES[name].proxy)) for name in RANK_FIGURES)


class DrawdownFigure(object):
    """The maximum drawdown, or the Calmar ratio, of the compounded daily returns of a set of blocks, from
    four summaries of each block: its growth, the lowest and the highest of its path (from 1 at its start)
    and its own maximum drawdown. Within block b, reached at the level L after the blocks before it whose
    highest level was P, the depth is the lower of L x (its lowest) / P - 1 and its own drawdown; so the
    whole set's is the lowest over its blocks, and the splits cost a few array operations per block
    instead of the path of every day. Called on a (days x points) array: the figure on those days
    (report.risk's columns_max_drawdown or columns_calmar)."""

    def __init__(self, name):
        self.name = name
        self.__name__ = name
        self.loss = 0.0 if name == "calmar" else None

    def __call__(self, returns):
        if self.name == "calmar":
            return risk.columns_calmar(returns)
        return risk.columns_max_drawdown(returns)

    def of_blocks(self, used, blocks, length):
        stacked = np.asarray(used, dtype=float).reshape(blocks, length, -1)
        path = np.cumprod(1.0 + stacked, axis=1)
        growth = path[:, -1, :]
        lowest = np.minimum(path.min(axis=1), 1.0)
        highest = np.maximum(path.max(axis=1), 1.0)
        own = np.min(path / np.maximum(np.maximum.accumulate(path, axis=1), 1.0) - 1.0, axis=1)
        own = np.minimum(own, 0.0)
        days = length * (blocks // 2)
        calmar = self.name == "calmar"

        def of(sets):
            level = np.ones((sets.shape[0], growth.shape[1]))
            peak = np.ones_like(level)
            depth = np.zeros_like(level)
            for j in range(sets.shape[1]):
                b = sets[:, j]
                depth = np.minimum(depth, np.minimum(level * lowest[b] / peak - 1.0, own[b]))
                peak = np.maximum(peak, level * highest[b])
                level = level * growth[b]
            if not calmar:
                return depth
            with np.errstate(divide="ignore", invalid="ignore"):
                yearly = np.where(level > 0, np.power(np.maximum(level, 0.0), risk.TRADING_DAYS / float(days)) - 1.0,
                                  np.nan)
                return np.where(depth < 0, yearly / np.abs(depth), np.nan)

        return of


def _sortino_parts(data):
    return data.sum(axis=0), (np.minimum(data, 0.0) ** 2).sum(axis=0)


def _sortino_value(parts, days, centre):
    total, shortfall = parts
    with np.errstate(divide="ignore", invalid="ignore"):
        downside = np.sqrt(shortfall / days) * np.sqrt(risk.TRADING_DAYS)
        return np.where(downside > 0, total / days * risk.TRADING_DAYS / downside, np.nan)


def _figure(name, scale=None):
    """The overfit figure (a name of overfit.FIGURES, a BlockFigure or a figure of blocks) for a name."""
    if name in ("total_return", "sharpe"):
        return name
    if name in ("calmar", "max_drawdown"):
        return DrawdownFigure(name)
    if name == "sortino":
        # the mean and the downside deviation add up over days: risk.sortino with no required return
        return overfit.BlockFigure("sortino", _sortino_parts, _sortino_value)
    if name == "return_on_peak_capital":
        return overfit.BlockFigure("return_on_peak_capital", lambda data: (np.log1p(data).sum(axis=0),),
                                   lambda parts, days, centre: np.expm1(parts[0]) * scale)
    raise ValueError("no split figure %r" % name)


def ranking_choice(points, shape, ranking, competing=None):
    """choose(inside) for overfit.pbo: the choice of the sweep's ranking (results_table.order) replayed on
    each split's in-sample figures (array splits x columns; NaN: the point has no figure there).

    points: the columns' index tuples, in grid order: every point with the figure on the ranking range,
    since each counts in its neighbours' medians whether or not it may be chosen. ranking: 'robust' (the
    median of the figure over each point and its neighbours among the columns, a neighbour without a
    figure left out) or 'raw' (the figure). competing: the columns (indexes) that may be chosen, those
    that met the constraints (None: all). Best median (or figure), then the better figure, then the
    earlier point; a point without a figure is not chosen; a split where no competing point has one
    chooses the first competing point."""
    column = dict((p, j) for j, p in enumerate(points))
    allowed = np.zeros(len(points), dtype=bool)
    allowed[np.arange(len(points)) if competing is None else np.asarray(competing, dtype=np.intp)] = True
    first = int(np.argmax(allowed))
    groups = collections.defaultdict(list)
    for j, p in enumerate(points):
        around = [column[q] for q in grid.neighbours(p, shape) if q in column]
        groups[len(around)].append([j] + around)

    def choose(inside):
        inside = np.asarray(inside, dtype=float)
        ok = allowed[None, :] & ~np.isnan(inside)
        if ranking == "robust":
            medians = np.full_like(inside, np.nan)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)     # a point whose neighbours all lack a figure
                for _count, rows in groups.items():
                    index = np.array(rows)
                    medians[:, index[:, 0]] = np.nanmedian(inside[:, index], axis=2)
            key = np.where(ok, medians, -np.inf)
            top = key.max(axis=1, keepdims=True)
            tied = ok & (key == top)
        else:
            tied = ok
        value = np.where(tied, inside, -np.inf)
        best = value.max(axis=1, keepdims=True)
        picked = tied & (value == best)
        winners = np.argmax(picked, axis=1)
        return np.where(picked.any(axis=1), winners, first)

    return choose


DAILY_FILE = "daily_returns.csv.gz"
DAILY_COLUMNS = ("range", "point", "day", "previous_equity", "equity", "daily_return")


def daily_bytes(table):
    """The bytes of daily_returns.csv.gz: every run's equity at the close of each trading day, one row a day, gzip-compressed
    CSV (UTF-8, a header line): range (as sweep.json names it), point (its number in the grid), day
    (YYYY-MM-DD), previous_equity (the close of the day before; the run's starting cash on its first day),
    equity, daily_return (equity / previous_equity - 1, the return the odds of overfitting take). Numbers
    are written in full (Python's shortest round-trip form); the runs that failed or in which the strategy
    raised, and those that sent back no closes, have no rows: the points of the ranking range here are the
    trials of the deflated Sharpe ratio. The bytes depend on the table only (no time stamp in the gzip header)."""
    lines = [",".join(DAILY_COLUMNS)]
    for w, window in enumerate(table.windows):
        for n, row in enumerate(table.rows):
            outcome = table.outcomes[table.task_id(n, w)]
            closes = outcome.get("closes")
            if outcome["error"] or outcome["figures"] is None or not closes or not closes[0] \
                    or not outcome.get("initial_cash"):
                continue
            previous = float(outcome["initial_cash"])
            for day, equity in zip(*closes):
                equity = float(equity)
                lines.append("%s,%d,%04d-%02d-%02d,%r,%r,%r" % (window.key, row["point"], day // 10000,
                                                                day // 100 % 100, day % 100, previous, equity,
                                                                equity / previous - 1.0))
                previous = equity
    packed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, mtime=0) as handle:
        handle.write(("\n".join(lines) + "\n").encode("utf-8"))
    return packed.getvalue()


def _series(closes):
    days, values = closes
    index = pd.DatetimeIndex(pd.to_datetime([str(d) for d in days], format="%Y%m%d"))
    return pd.Series(values, index=index)


def assess(table, blocks, tried=None):
    """The odds for sweep.json: overfit.assess's numbers with what they were computed on.

    The sets: the trials are the points whose run on the ranking range finished and sent back its daily
    closes (the deflated Sharpe ratio's number of trials and the variance of their Sharpe ratios); the
    PBO's splits are made of those with the ranking figure there (each counts in its neighbours' medians,
    as in the ranking), and choose among the points the ranking ranked (the constraints met; for nsga2,
    on the Pareto front). tried: the points the sweep ran, for the page (None: not said)."""
    window = table.decider
    w = table.windows.index(window)
    order = sorted(range(len(table.points)), key=lambda n: table.points[n])
    figure_name, note = SAME_ORDER[table.rank_by]
    ranked = set(table.chosen_from())
    equities, initial, scale = [], None, {}
    for n in order:
        outcome = table.outcomes[table.task_id(n, w)]
        if outcome["error"] or outcome["figures"] is None:
            continue          # a failed run: no trial with a Sharpe ratio
        number = table.rows[n]["point"]
        if not outcome.get("closes") or not outcome["closes"][0]:
            equities.append((number, "its run sent back no daily closes"))
            continue
        initial = outcome.get("initial_cash") or initial
        equities.append((number, _series(outcome["closes"])))
        peak = (outcome["figures"] or {}).get("peak_capital")
        scale[number] = float(initial) / peak if peak else np.nan
    out = collections.OrderedDict()
    out["range"] = window.key
    out["span"] = window.span
    out["figure"] = figure_name
    if note:
        out["figure_note"] = note
    out["choice"] = N_("the median over each point and its neighbours") if table.ranking == "robust" else \
        N_("the figure")
    returns = overfit.returns_matrix(equities, initial or 1.0)
    kept = dict((number, j) for j, number in enumerate(returns.points))
    rows = dict((table.rows[n]["point"], n) for n in order)
    pool = [j for j, number in enumerate(returns.points) if table.value(rows[number], window) is not None]
    competing = [j for j in pool if rows[returns.points[j]] in ranked]
    out["trials"] = len(returns.points)
    out["trials_set"] = N_("the points whose run on the ranking range finished and sent back its daily closes")
    out["points_run"] = tried
    out["pool"] = len(pool)
    out["candidates"] = len(competing)
    out["blocks"] = blocks
    if table.best is None:
        out["verdict"] = collections.OrderedDict([("key", "unknown"), ("text", Text(N_("no point was chosen")))])
        return out
    points = [table.points[rows[returns.points[j]]] for j in pool]
    place = dict((j, k) for k, j in enumerate(pool))
    choose = ranking_choice(points, table.shape, table.ranking, [place[j] for j in competing])
    figure = _figure(figure_name, np.array([scale[returns.points[j]] for j in pool]))
    in_sample = out_of_sample = folds = None
    if table.walk:
        folds = []
        for i in range(len(table.windows) - 1):
            train, test = table.windows[i], table.windows[i + 1]
            chosen = table.ranked[train.name]
            folds.append(([table.value(n, train) for n in range(len(table.points))],
                          [table.value(n, test) for n in range(len(table.points))], chosen[0] if chosen else None))
            if folds[-1][2] is None:
                folds[-1] = folds[-1][:2]
    elif len(table.windows) == 2:
        test = table.windows[1]
        in_sample = [table.value(n, window) for n in range(len(table.points))]
        out_of_sample = [table.value(n, test) for n in range(len(table.points))]
    found = overfit.assess(returns, table.rows[table.best]["point"], blocks=blocks, figure=figure,
                           in_sample=in_sample, out_of_sample=out_of_sample, folds=folds, choose=choose, pool=pool,
                           competing=competing)
    pbo = found.get("pbo") or {}
    if pbo.get("relative_ranks") is not None:
        # sweep.json keeps the spread of the winners' out-of-sample ranks, not every split's numbers
        share = np.asarray(pbo["relative_ranks"], dtype=float)
        counts, _ = np.histogram(share, bins=RANK_BINS, range=(0.0, 1.0))
        pbo["relative_rank_bins"] = [int(c) for c in counts]
        for key in ("winners", "oos_ranks", "relative_ranks", "logits", "is_figures", "oos_figures"):
            pbo.pop(key, None)
    if table.walk and found.get("folds"):
        for fold in found["folds"]:
            chosen = fold.get("chosen")
            fold["point"] = table.rows[chosen]["point"] if chosen is not None else None
    out.update(found)
    return out
