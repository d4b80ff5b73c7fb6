"""The odds that a sweep's choice is overfit (overfit.assess, on what the sweep ran): the daily returns
of every candidate point on the ranking range (the equity at each day's close, sent back by the
workers), split by combinatorially symmetric cross-validation and chosen on as the sweep chooses (by
its figure, through the neighbour median when it ranks by that, among the points that meet the
constraints); the deflated Sharpe ratio of the chosen point given every point tried; the rank
correlation between the train and the test figures, or each walk-forward fold's out-of-sample rank of
its choice; and the verdict, in one sentence."""
import collections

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


def robust_choice(points, shape):
    """choose(inside) for overfit.pbo: the sweep's robust choice among the columns (index tuples
    ``points``, in grid order): the best median over each point and its neighbours among the columns,
    then the better figure, then the earlier point."""
    column = dict((p, j) for j, p in enumerate(points))
    groups = collections.defaultdict(list)
    for j, p in enumerate(points):
        around = [column[q] for q in grid.neighbours(p, shape) if q in column]
        groups[len(around)].append([j] + around)

    def choose(inside):
        medians = np.empty_like(inside)
        for _, rows in groups.items():
            index = np.array(rows)
            medians[:, index[:, 0]] = np.median(inside[:, index], axis=2)
        top = medians.max(axis=1, keepdims=True)
        tied = medians == top
        best = np.where(tied, inside, -np.inf).max(axis=1, keepdims=True)
        return np.argmax(tied & (inside == best), axis=1)

    return choose


def _series(closes):
    days, values = closes
    index = pd.DatetimeIndex(pd.to_datetime([str(d) for d in days], format="%Y%m%d"))
    return pd.Series(values, index=index)


def assess(table, blocks, tried):
    """The odds for sweep.json: overfit.assess's numbers with what they were computed on."""
    window = table.decider
    w = table.windows.index(window)
    candidates = sorted(table.ranked[window.name], key=lambda n: table.points[n])
    figure_name, note = SAME_ORDER[table.rank_by]
    equities, initial, scale = [], None, {}
    for n in candidates:
        outcome = table.outcomes[table.task_id(n, w)]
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
    out["candidates"] = len(candidates)
    out["trials"] = tried
    out["blocks"] = blocks
    if table.best is None:
        out["verdict"] = collections.OrderedDict([("key", "unknown"), ("text", Text(N_("no point was chosen")))])
        return out
    returns = overfit.returns_matrix(equities, initial or 1.0)
    kept = dict((number, j) for j, number in enumerate(returns.points))
    columns = [n for n in candidates if table.rows[n]["point"] in kept]
    points = [table.points[n] for n in columns]
    choose = robust_choice(points, table.shape) if table.ranking == "robust" else None
    figure = _figure(figure_name, np.array([scale[number] for number in returns.points]))
    in_sample = out_of_sample = folds = None
    if table.walk:
        folds = []
        for i in range(len(table.windows) - 1):
            train, test = table.windows[i], table.windows[i + 1]
            ranked = table.ranked[train.name]
            folds.append(([table.value(n, train) for n in range(len(table.points))],
                          [table.value(n, test) for n in range(len(table.points))], ranked[0] if ranked else None))
            if folds[-1][2] is None:
                folds[-1] = folds[-1][:2]
    elif len(table.windows) == 2:
        test = table.windows[1]
        in_sample = [table.value(n, window) for n in range(len(table.points))]
        out_of_sample = [table.value(n, test) for n in range(len(table.points))]
    found = overfit.assess(returns, table.rows[table.best]["point"], blocks=blocks, figure=figure, trials=tried,
                           in_sample=in_sample, out_of_sample=out_of_sample, folds=folds, choose=choose)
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
